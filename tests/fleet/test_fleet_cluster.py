"""dupfind-fleet on a real cluster on loopback: a `dask scheduler` and four
`dask worker` processes, each in a mount namespace of its own (as root), so
that every machine sees its own tree at the same path, as real machines do."""

from __future__ import annotations

import json
import os
import shutil
import signal
import subprocess
import time
from collections.abc import Iterator
from dataclasses import dataclass
from pathlib import Path

import pytest

from conftest import MACHINES, local_search, make_trees, mapped, read_results, run_fleet

pytestmark = pytest.mark.skipif(
    os.geteuid() != 0 or shutil.which("unshare") is None or shutil.which("dask") is None,
    reason="a worker per mount namespace needs root, unshare and Dask's dask command",
)


@dataclass(frozen=True)
class Cluster:
    address: str
    mount: Path  # where every machine sees its tree
    trees: list[Path]


def _stop(process: subprocess.Popen[bytes]) -> None:
    if process.poll() is None:
        os.killpg(process.pid, signal.SIGTERM)
        try:
            process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            os.killpg(process.pid, signal.SIGKILL)
            process.wait()


@pytest.fixture
def cluster(tmp_path: Path) -> Iterator[Cluster]:
    trees = make_trees(tmp_path / "trees")
    mount = tmp_path / "data"
    mount.mkdir()
    scheduler_file = tmp_path / "scheduler.json"
    # The workers get no copy of dupfind-fleet: what they run is sent to them.
    environment = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    environment["DASK_LOGGING__DISTRIBUTED"] = "error"
    started: list[subprocess.Popen[bytes]] = []
    try:
        started.append(subprocess.Popen(
            ["dask", "scheduler", "--host", "127.0.0.1", "--port", "0", "--no-dashboard",
             "--scheduler-file", str(scheduler_file)],
            env=environment, start_new_session=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        deadline = time.monotonic() + 60
        while not scheduler_file.exists() or not scheduler_file.read_text().strip():
            assert time.monotonic() < deadline, "the scheduler did not start"
            time.sleep(0.1)
        time.sleep(0.2)
        address = json.loads(scheduler_file.read_text())["address"]
        for name, tree in zip(MACHINES, trees):
            started.append(subprocess.Popen(
                ["unshare", "-m", "--propagation", "private", "sh", "-c",
                 'mount --bind "$1" "$2" && exec dask worker "$3" --name "$4" --nthreads 1 --no-dashboard',
                 "sh", str(tree), str(mount), address, name],
                env=environment, start_new_session=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        yield Cluster(address, mount, trees)
    finally:
        for process in reversed(started):
            _stop(process)


def machines(cluster: Cluster) -> list[str]:
    return [f"{name}:{cluster.mount}" for name in MACHINES]


@pytest.mark.parametrize("threads", [["-j", "1"], []], ids=["one thread", "every core"])
def test_the_clusters_groups_are_those_of_one_dupfind_over_the_four_trees_side_by_side(
    cluster: Cluster, threads: list[str]
) -> None:
    run = run_fleet(["--scheduler", cluster.address, "--format", "json", *threads, *machines(cluster)])
    assert run.returncode == 0, run.stderr
    fleet = read_results(run.stdout)
    local = local_search(cluster.trees, threads)
    places = {name: (str(cluster.mount), str(tree)) for name, tree in zip(MACHINES, cluster.trees)}
    assert mapped(fleet.groups, places) == local.groups
    assert fleet.summary == local.summary
    # Each machine saw its own tree at the one path: the parent's stays empty.
    assert os.listdir(cluster.mount) == []


def test_the_local_cluster_gives_the_same_groups_as_the_real_one(cluster: Cluster) -> None:
    real = run_fleet(["--scheduler", cluster.address, "--format", "json", *machines(cluster)])
    local = run_fleet(["--local", "--format", "json", *(f"{n}={t}" for n, t in zip(MACHINES, cluster.trees))])
    assert real.returncode == 0 and local.returncode == 0, (real.stderr, local.stderr)
    places = {name: (str(cluster.mount), str(tree)) for name, tree in zip(MACHINES, cluster.trees)}
    same = {name: (str(tree), str(tree)) for name, tree in zip(MACHINES, cluster.trees)}
    assert sorted(mapped(read_results(real.stdout).groups, places)) == sorted(
        mapped(read_results(local.stdout).groups, same))


def test_a_machine_whose_worker_never_joins_is_named(cluster: Cluster) -> None:
    run = run_fleet(["--scheduler", cluster.address, "--wait", "5", *machines(cluster), f"m9:{cluster.mount}"])
    assert run.returncode == 1
    assert run.stderr.decode() == (
        "dupfind-fleet: m9: no worker of this name joined the scheduler within 5 seconds; no results were written.\n")


def test_removing_across_machines_takes_each_copy_on_its_own_machine_and_keeps_every_kept_file(
    cluster: Cluster, tmp_path: Path
) -> None:
    search = run_fleet(["--scheduler", cluster.address, "--format", "json", *machines(cluster)])
    assert search.returncode == 0, search.stderr
    report = tmp_path / "fleet.json"
    report.write_bytes(search.stdout)
    m0, m1, m2 = cluster.trees[:3]
    kept = [m0 / "photos" / "beach.jpg", m2 / "b.jpg", m0 / "notes.txt"]
    contents = {path.read_bytes() for path in kept}
    run = run_fleet(["--scheduler", cluster.address, "--from", str(report), "--remove", "--across-machines"])
    assert run.returncode == 0, run.stderr
    # Every machine named its copies by the one path they all see.
    assert f"  m1: rm -f -- '{cluster.mount}/backup/beach copy.jpg'\n".encode() in run.stdout
    assert f"  m2: rm -f -- {cluster.mount}/c.jpg\n".encode() in run.stdout
    assert run.stderr.decode().startswith("Removed 4 copies of 4, 586.0 KiB, on 3 machines in ")
    def files(tree: Path) -> list[str]:
        return sorted(str(p.relative_to(tree)) for p in tree.rglob("*") if p.is_file())

    assert files(m1) == ["other.txt"]
    assert files(m2) == [".hidden/notes.txt", "b.jpg"]
    assert {path.read_bytes() for path in kept} == contents

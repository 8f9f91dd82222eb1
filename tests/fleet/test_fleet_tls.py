"""dupfind-fleet on a cluster that speaks TLS only (Dask's own TLS settings),
with certificates made by openssl for the test: a client with a certificate
of the cluster's CA searches; one without a certificate, or with one of
another CA, is refused."""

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

from conftest import MACHINES, local_search, make_trees, read_results, run_fleet

pytestmark = pytest.mark.skipif(
    shutil.which("openssl") is None or shutil.which("dask") is None, reason="needs openssl and Dask's dask command"
)


@dataclass(frozen=True)
class Certificate:
    ca: Path
    cert: Path
    key: Path

    def options(self) -> list[str]:
        return ["--tls-ca-file", str(self.ca), "--tls-cert", str(self.cert), "--tls-key", str(self.key)]


def make_certificate(directory: Path) -> Certificate:
    """A CA of its own and a certificate it signed."""
    directory.mkdir()

    def openssl(*arguments: str) -> None:
        subprocess.run(["openssl", *arguments], cwd=directory, check=True, capture_output=True)

    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out", "ca.pem", "-days", "2",
            "-subj", "/CN=dupfind-fleet test CA")
    openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", "node.key", "-out", "node.csr", "-subj", "/CN=node")
    openssl("x509", "-req", "-in", "node.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
            "-out", "node.pem", "-days", "2")
    return Certificate(directory / "ca.pem", directory / "node.pem", directory / "node.key")


@dataclass(frozen=True)
class TlsCluster:
    address: str
    trees: list[Path]
    certificate: Certificate
    stranger: Certificate  # of another CA


@pytest.fixture
def tls_cluster(tmp_path: Path) -> Iterator[TlsCluster]:
    trees = make_trees(tmp_path / "trees")[:2]
    certificate = make_certificate(tmp_path / "certificates")
    stranger = make_certificate(tmp_path / "stranger")
    scheduler_file = tmp_path / "scheduler.json"
    environment = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    environment["DASK_LOGGING__DISTRIBUTED"] = "error"
    tls = certificate.options()
    started: list[subprocess.Popen[bytes]] = []
    try:
        started.append(subprocess.Popen(
            ["dask", "scheduler", "--protocol", "tls", "--host", "127.0.0.1", "--port", "0", "--no-dashboard",
             "--scheduler-file", str(scheduler_file), *tls],
            env=environment, start_new_session=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        deadline = time.monotonic() + 60
        while not scheduler_file.exists() or not scheduler_file.read_text().strip():
            assert time.monotonic() < deadline, "the scheduler did not start"
            time.sleep(0.1)
        time.sleep(0.2)
        address = json.loads(scheduler_file.read_text())["address"]
        assert address.startswith("tls://")
        for name in MACHINES[:2]:
            started.append(subprocess.Popen(
                ["dask", "worker", address, "--name", name, "--nthreads", "1", "--no-dashboard", *tls],
                env=environment, start_new_session=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        yield TlsCluster(address, trees, certificate, stranger)
    finally:
        for process in reversed(started):
            if process.poll() is None:
                os.killpg(process.pid, signal.SIGTERM)
                process.wait(timeout=20)


def machines(cluster: TlsCluster) -> list[str]:
    return [f"{name}:{tree}" for name, tree in zip(MACHINES, cluster.trees)]


def test_a_client_with_a_certificate_of_the_clusters_ca_searches_over_tls(tls_cluster: TlsCluster) -> None:
    run = run_fleet(["--scheduler", tls_cluster.address, "--format", "json", *tls_cluster.certificate.options(),
                     *machines(tls_cluster)])
    assert run.returncode == 0, run.stderr
    fleet = read_results(run.stdout)
    local = local_search(tls_cluster.trees, [])
    assert sorted((size, sorted(p.partition(":")[2] for p in paths)) for size, paths in fleet.groups) == sorted(
        (size, sorted(paths)) for size, paths in local.groups)


@pytest.mark.parametrize("credentials", ["none", "another CA's"])
def test_a_client_without_a_certificate_of_the_clusters_ca_is_refused(
    tls_cluster: TlsCluster, credentials: str
) -> None:
    options = [] if credentials == "none" else tls_cluster.stranger.options()
    run = run_fleet(["--scheduler", tls_cluster.address, "--wait", "5", *options, *machines(tls_cluster)])
    assert run.returncode == 1
    stderr = run.stderr.decode()
    assert stderr.startswith("dupfind-fleet: the scheduler could not be reached: "), stderr
    assert stderr.endswith("; no results were written.\n"), stderr
    assert stderr.count("\n") == 1, stderr
    assert run.stdout == b""


def test_a_worker_with_another_cas_certificate_never_joins(tls_cluster: TlsCluster, tmp_path: Path) -> None:
    environment = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    stranger = subprocess.Popen(
        ["dask", "worker", tls_cluster.address, "--name", "m9", "--nthreads", "1", "--no-dashboard",
         *tls_cluster.stranger.options()],
        env=environment, start_new_session=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        run = run_fleet(["--scheduler", tls_cluster.address, "--wait", "8", *tls_cluster.certificate.options(),
                         *machines(tls_cluster), f"m9:{tmp_path}"])
    finally:
        os.killpg(stranger.pid, signal.SIGTERM)
        stranger.wait(timeout=20)
    assert run.returncode == 1
    assert run.stderr.decode() == (
        "dupfind-fleet: m9: no worker of this name joined the scheduler within 8 seconds; no results were written.\n")

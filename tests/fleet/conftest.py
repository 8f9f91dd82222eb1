"""What the fleet's tests share: the programs as a user starts them, the four
trees of a fleet, and the groups of one dupfind over them side by side."""

from __future__ import annotations

import json
import os
import subprocess
import sys
from dataclasses import dataclass
from pathlib import Path

import pytest

SOURCE = Path(__file__).resolve().parents[2]
DUPFIND = os.environ.get("DUPFIND_PROGRAM", str(SOURCE / "build" / "native" / "cli" / "dupfind"))
MACHINES = ["m0", "m1", "m2", "m3"]


def fleet_environment() -> dict[str, str]:
    environment = dict(os.environ)
    environment["PYTHONPATH"] = str(SOURCE / "fleet")
    return environment


def run_fleet(
    arguments: list[str | bytes], cwd: Path | None = None, timeout: float = 180, environment: dict[str, str] | None = None
) -> subprocess.CompletedProcess[bytes]:
    """dupfind-fleet as a user runs it, with this build's dupfind on every machine."""
    return subprocess.run(
        [sys.executable, "-m", "dupfind_fleet", "--dupfind", DUPFIND, *arguments],
        capture_output=True,
        env=fleet_environment() | (environment or {}),
        cwd=cwd,
        timeout=timeout,
        check=False,
    )


def write(path: Path, data: bytes) -> None:
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_bytes(data)


def make_trees(root: Path) -> list[Path]:
    """Four machines' trees: copies across machines and within one, under
    other names, a hard link, sizes that collide with other bytes, large
    files that share their first part, a name that is not UTF-8, and a
    machine with no files."""
    trees = [root / name for name in MACHINES]
    for tree in trees:
        tree.mkdir(parents=True)
    large = os.urandom(300_000)
    other_middle = bytearray(large)
    other_middle[150_000] ^= 1
    write(trees[0] / "photos" / "beach.jpg", large)
    write(trees[1] / "backup" / "beach copy.jpg", large)
    write(trees[2] / "b.jpg", bytes(other_middle))  # the same first part and last block
    write(trees[2] / "c.jpg", bytes(other_middle))
    write(trees[0] / "notes.txt", b"twelve bytes")
    write(trees[1] / "notes-old.txt", b"twelve bytes")
    write(trees[1] / "other.txt", b"twelve BYTES")  # the same size, other bytes
    write(trees[1] / b"caf\xe9 \xff.txt".decode("utf-8", "surrogateescape"), b"twelve bytes")
    os.link(trees[0] / "notes.txt", trees[0] / "notes-link.txt")  # one file, counted once
    write(trees[0] / "unique.bin", b"only here")
    write(trees[2] / ".hidden" / "notes.txt", b"twelve bytes")  # passed over without --hidden
    # trees[3] holds no files.
    (trees[3] / "empty").mkdir()
    return trees


Groups = list[tuple[int, list[str]]]


@dataclass(frozen=True)
class Results:
    groups: Groups
    summary: dict[str, int]


def read_results(document: bytes) -> Results:
    data = json.loads(document)
    return Results([(g["size"], g["paths"]) for g in data["groups"]], data["summary"])


def as_sets(groups: Groups) -> list[tuple[int, list[str]]]:
    return sorted((size, sorted(paths)) for size, paths in groups)


def local_search(trees: list[Path], options: list[str]) -> Results:
    """One dupfind over the trees side by side."""
    run = subprocess.run(
        [DUPFIND, "-q", "--match", "content", "--format", "json", *options, *map(str, trees)],
        capture_output=True,
        check=False,
    )
    assert run.returncode == 0, run.stderr
    return read_results(run.stdout)


def mapped(groups: Groups, places: dict[str, tuple[str, str]]) -> Groups:
    """Fleet paths NAME:PATH as the local search names them: each machine's
    directory (the first of the pair) replaced by its tree (the second)."""
    result = []
    for size, paths in groups:
        local = []
        for path in paths:
            name, _, rest = path.partition(":")
            directory, tree = places[name]
            assert rest.startswith(directory), path
            local.append(tree + rest[len(directory):])
        result.append((size, local))
    return result


@pytest.fixture
def trees(tmp_path: Path) -> list[Path]:
    return make_trees(tmp_path / "trees")

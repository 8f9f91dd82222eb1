"""The fleet search on a Dask cluster: each phase runs dupfind on every machine
that has work in it, as a task restricted to that machine's worker, while
the coordinator watches that every machine stays."""

from __future__ import annotations

import time
from collections.abc import Callable, Mapping
from dataclasses import dataclass, field
from typing import Any

import cloudpickle
from distributed import Client, Future

from dupfind_fleet import machine as machine_module
from dupfind_fleet.grouping import FIRST_PART_SIZE, Group, Place, colliding, distinct_files, final_groups, size_candidates
from dupfind_fleet.records import Listed, RecordError, listing_records, read_hashes, read_listing

# The workers need dupfind, not this package: the code they run goes by value.
cloudpickle.register_pickle_by_value(machine_module)


@dataclass(frozen=True)
class Machine:
    name: str
    directories: list[bytes]


@dataclass(frozen=True)
class SearchOptions:
    program: str = "dupfind"
    min_size: str = "1"
    excludes: list[bytes] = field(default_factory=list)
    filters: list[bytes] = field(default_factory=list)
    hidden: bool = False
    cache: bool = False
    threads: int | None = None


@dataclass
class FleetReport:
    names: list[str]
    listings: list[list[Listed]]
    groups: list[Group]
    files: int = 0
    skipped: int = 0
    hidden: int = 0
    read: int = 0
    answered: int = 0
    seconds: float = 0.0
    warnings: list[str] = field(default_factory=list)

    def path_of(self, place: Place) -> bytes:
        return self.listings[place.machine][place.entry].path


class FleetError(Exception):
    """A machine that failed or was lost: the job ends without a report."""

    def __init__(self, name: str, message: str) -> None:
        super().__init__(f"{name}: {message}")
        self.name = name


def _search_arguments(options: SearchOptions) -> list[bytes]:
    arguments = [b"--min-size", options.min_size.encode()]
    for pattern in options.excludes:
        arguments += [b"-x", pattern]
    for pattern in options.filters:
        arguments += [b"-f", pattern]
    if options.hidden:
        arguments.append(b"--hidden")
    return arguments


def _reading_arguments(options: SearchOptions) -> list[bytes]:
    arguments = [b"--cache"] if options.cache else []
    if options.threads is not None:
        arguments += [b"-j", str(options.threads).encode()]
    return arguments


def _addresses(client: Client) -> dict[str, str]:
    """The address of each named worker now."""
    return {str(worker.get("name")): address for address, worker in client.scheduler_info()["workers"].items()}


def wait_for_machines(client: Client, names: list[str], seconds: float) -> None:
    deadline = time.monotonic() + seconds
    while True:
        missing = [name for name in names if name not in _addresses(client)]
        if not missing:
            return
        if time.monotonic() >= deadline:
            raise FleetError(missing[0], f"no worker of this name joined the scheduler within {seconds:g} seconds")
        time.sleep(0.1)


def run_on_machines(
    client: Client,
    calls: Mapping[str, tuple[Callable[..., Any], tuple[Any, ...]]],
    lost_after: float,
) -> dict[str, Any]:
    """Runs each call on the worker of its machine's name and returns the
    results; a machine whose worker fails the call, or is away for longer
    than `lost_after` seconds while its call runs, ends the job. A task is
    bound to the worker's address (as Dask binds a name), so a worker that
    restarts, at another address, is a machine lost."""
    addresses = _addresses(client)
    for name in calls:
        if name not in addresses:
            raise FleetError(name, "the machine was lost: its worker left the scheduler")
    futures: dict[str, Future] = {
        name: client.submit(function, *arguments, workers=[addresses[name]], allow_other_workers=False, pure=False)
        for name, (function, arguments) in calls.items()
    }
    away_since: dict[str, float] = {}
    try:
        while True:
            for name, future in futures.items():
                if future.status == "error":
                    error = future.exception()
                    raise FleetError(name, str(error) or type(error).__name__)
                if future.status == "cancelled":
                    raise FleetError(name, "its work was cancelled (the scheduler may have stopped)")
            waiting = [name for name, future in futures.items() if future.status != "finished"]
            if not waiting:
                break
            present = set(_addresses(client).values())
            now = time.monotonic()
            for name in waiting:
                if addresses[name] in present:
                    away_since.pop(name, None)
                elif now - away_since.setdefault(name, now) > lost_after:
                    raise FleetError(name, "the machine was lost: its worker left while it had work")
            time.sleep(0.05)
        return {name: future.result() for name, future in futures.items()}
    finally:
        for future in futures.values():
            future.cancel()


def _warnings(name: str, stderr: bytes) -> list[str]:
    return [f"{name}: {line}" for line in stderr.decode(errors="backslashreplace").splitlines() if line]


def _hash_phase(
    client: Client,
    machines: list[Machine],
    options: SearchOptions,
    report: FleetReport,
    places: list[Place],
    part: bytes,
    lost_after: float,
) -> dict[Place, bytes]:
    """The hashes of `places`, each machine hashing its own; files left out are counted as skipped."""
    asked: dict[int, list[Place]] = {}
    for place in places:
        asked.setdefault(place.machine, []).append(place)
    calls = {}
    for index, own in asked.items():
        files = [report.listings[index][p.entry] for p in own]
        arguments = [b"--hash-files", part, *_reading_arguments(options), b"--", *machines[index].directories]
        calls[machines[index].name] = (machine_module.run_dupfind, (options.program, arguments, listing_records(files)))
    results = run_on_machines(client, calls, lost_after)
    hashes: dict[Place, bytes] = {}
    for index, own in asked.items():
        name = machines[index].name
        stdout, stderr = results[name]
        report.warnings += _warnings(name, stderr)
        try:
            read = read_hashes(stdout, [report.listings[index][p.entry] for p in own])
        except RecordError as error:
            raise FleetError(name, str(error)) from None
        report.skipped += read.left_out
        report.read += read.read
        report.answered += read.answered
        for place, hash_ in zip(own, read.hashes):
            if hash_ is not None:
                hashes[place] = hash_
    return hashes


def search(client: Client, machines: list[Machine], options: SearchOptions, lost_after: float = 10.0) -> FleetReport:
    started = time.monotonic()
    report = FleetReport([m.name for m in machines], [], [])
    list_calls = {
        m.name: (
            machine_module.run_dupfind,
            (options.program, [b"--list-files", *_search_arguments(options), b"--", *m.directories], None),
        )
        for m in machines
    }
    listed = run_on_machines(client, list_calls, lost_after)
    for m in machines:
        stdout, stderr = listed[m.name]
        report.warnings += _warnings(m.name, stderr)
        try:
            listing = read_listing(stdout)
        except RecordError as error:
            raise FleetError(m.name, str(error)) from None
        report.listings.append(listing.files)
        report.files += len(listing.files)
        report.skipped += listing.skipped
        report.hidden += listing.hidden

    def size_of(place: Place) -> int:
        return report.listings[place.machine][place.entry].size

    candidates = size_candidates(distinct_files(report.listings), report.listings)
    first = _hash_phase(client, machines, options, report, candidates, b"first", lost_after)
    runs = colliding(candidates, {p: (size_of(p), h) for p, h in first.items()})
    # A file no larger than its first part was hashed whole already.
    small = [run for run in runs if size_of(run[0]) <= FIRST_PART_SIZE]
    large = [p for run in runs if size_of(run[0]) > FIRST_PART_SIZE for p in run]
    whole = _hash_phase(client, machines, options, report, large, b"whole", lost_after)
    runs = small + colliding(large, {p: (size_of(p), h) for p, h in whole.items()})
    report.groups = final_groups(runs, report.listings, [m.directories for m in machines])
    report.seconds = time.monotonic() - started
    return report

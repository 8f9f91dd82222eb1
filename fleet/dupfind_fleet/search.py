"""The fleet search on a Dask cluster: each phase runs dupfind on every machine
that has work in it, as a task bound to that machine's worker, while the
coordinator watches that every machine stays. A machine's listing stays on
its worker; the coordinator gets the counts of sizes, the hashes of
candidates and, at the end, the paths of the duplicates."""

from __future__ import annotations

import re
import threading
import time
import warnings
from array import array
from collections.abc import Callable, Iterable, Iterator, Mapping
from collections import Counter
from contextlib import contextmanager
from dataclasses import dataclass, field
from typing import Any

import cloudpickle
import dask.config
from distributed import Client, Future

from dupfind_fleet import machine, records
from dupfind_fleet.grouping import FIRST_PART_SIZE, Group, Place, final_groups

# The workers need dupfind, not this package: the code they run goes by value.
cloudpickle.register_pickle_by_value(machine)
cloudpickle.register_pickle_by_value(records)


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
    groups: list[Group]
    paths: dict[Place, bytes] = field(default_factory=dict)  # of the duplicates
    sizes: dict[Place, int] = field(default_factory=dict)  # of the files that collide
    # Of the duplicates: device, inode and, while the path led to that file
    # once the groups were final, its modification time in nanoseconds.
    seen: dict[Place, tuple[int, int, int | None]] = field(default_factory=dict)
    files: int = 0
    skipped: int = 0
    hidden: int = 0
    read: int = 0
    answered: int = 0
    seconds: float = 0.0
    warnings: list[str] = field(default_factory=list)

    def path_of(self, place: Place) -> bytes:
        return self.paths[place]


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
        time.sleep(0.02)


_IGNORED = "distributed.diagnostics.computations.ignore-modules"
_OWN_MODULES = ["dupfind_fleet", "__main__", "runpy"]


class Fleet:
    """The machines' workers, each task bound to its machine's worker by
    address (as Dask binds a name when a task is given), so that a worker
    that restarts, at another address, is a machine lost."""

    def __init__(self, client: Client, names: list[str], lost_after: float) -> None:
        self.client = client
        self.lost_after = lost_after
        now = _addresses(client)
        for name in names:
            if name not in now:
                raise FleetError(name, "the machine was lost: its worker left the scheduler")
        self.addresses = {name: now[name] for name in names}

    def submit(self, name: str, function: Callable[..., Any], *arguments: Any) -> Future:
        # Dask reads the source of the code that submits, for its dashboard,
        # unless that code's module is one it ignores: 6 ms a task.
        # A machine's candidates are its task's own arguments: Dask's advice
        # to scatter them ahead when over a MiB would print on every search.
        with dask.config.set({_IGNORED: [*dask.config.get(_IGNORED), *_OWN_MODULES]}), warnings.catch_warnings():
            warnings.filterwarnings("ignore", "Large object of size", UserWarning)
            future: Future = self.client.submit(
                function, *arguments, workers=[self.addresses[name]], allow_other_workers=False, pure=False
            )
        return future

    def gather(self, futures: Mapping[str, Future]) -> dict[str, Any]:
        """The results, once every one is there; a machine whose worker fails
        its task, or is away for longer than `lost_after` seconds while it
        has one, ends the job."""
        away_since: dict[str, float] = {}
        # Woken as each task ends, or four times a second to look for machines gone.
        ended = threading.Event()
        for future in futures.values():
            future.add_done_callback(lambda _: ended.set())
        while True:
            ended.clear()
            for name, future in futures.items():
                if future.status == "error":
                    error = future.exception()
                    raise FleetError(name, str(error) or type(error).__name__)
                if future.status == "cancelled":
                    raise FleetError(name, "its work was cancelled (the scheduler may have stopped)")
            waiting = [name for name, future in futures.items() if future.status != "finished"]
            if not waiting:
                return {name: future.result() for name, future in futures.items()}
            present = set(_addresses(self.client).values())
            now = time.monotonic()
            for name in waiting:
                if self.addresses[name] in present:
                    away_since.pop(name, None)
                elif now - away_since.setdefault(name, now) > self.lost_after:
                    raise FleetError(name, "the machine was lost: its worker left while it had work")
            ended.wait(0.25)

    def run(self, calls: Mapping[str, tuple[Callable[..., Any], tuple[Any, ...]]]) -> dict[str, Any]:
        futures = {name: self.submit(name, function, *arguments) for name, (function, arguments) in calls.items()}
        with self.cancelled_on_error(futures.values()):
            return self.gather(futures)

    @contextmanager
    def cancelled_on_error(self, futures: Iterable[Future]) -> Iterator[None]:
        """Work that would go on after the job failed is cancelled, all at
        once; finished work is let go with its futures, since Dask's cancel
        of a key waits up to a second for it."""
        try:
            yield
        except BaseException:
            self.client.cancel(list(futures))
            raise


# A machine's hashes, ENTRY TAB SIZE TAB HASH NUL each: the keys (SIZE TAB
# HASH) and the entries, each list read whole by the regular expression's own
# loop, since the coordinator reads every candidate of the fleet.
_KEYS = re.compile(rb"[0-9]+\t([0-9]+\t[^\0]*)\0")
_ENTRIES = re.compile(rb"([0-9]+)\t[0-9]+\t[^\0]*\0")


def _runs(report: FleetReport, machines: list[Machine], results: dict[str, machine.MachineHashes]) -> list[list[Place]]:
    """The files of equal size and hash, two or more, in fleet order; the
    phase's figures and warnings go to the report."""
    keys: list[tuple[int, list[bytes], bytes]] = []
    counted: Counter[bytes] = Counter()
    for index, m in enumerate(machines):
        if m.name not in results:
            continue
        hashed, left_out, read, answered, warnings = results[m.name]
        report.warnings += [f"{m.name}: {line}" for line in warnings]
        report.skipped += left_out
        report.read += read
        report.answered += answered
        keys.append((index, _KEYS.findall(hashed), hashed))
        counted.update(keys[-1][1])
    # Most candidates' hashes are the fleet's only ones: only those that
    # are not need their entries.
    shared = {key for key, count in counted.items() if count >= 2}
    keyed: dict[bytes, list[Place]] = {}
    for index, own, hashed in keys:
        for key, entry in zip(own, _ENTRIES.findall(hashed)):
            if key in shared:
                keyed.setdefault(key, []).append(Place(index, int(entry)))
    runs = list(keyed.values())
    for key, run in keyed.items():
        size = int(key.partition(b"\t")[0])
        report.sizes.update(dict.fromkeys(run, size))
    return runs


def _seen_files(seen: bytes) -> list[tuple[int, int, int | None]]:
    files = []
    for record in seen.split(b"\0")[:-1]:
        device, inode, mtime = record.split(b"\t")
        files.append((int(device), int(inode), int(mtime) if mtime else None))
    return files


def _by_machine(places: list[Place]) -> dict[int, array[int]]:
    """The entries of each machine's places, as arrays: Dask looks into every
    element of a list it is given for futures, but not into an array."""
    entries: dict[int, array[int]] = {}
    for place in places:
        entries.setdefault(place.machine, array("q")).append(place.entry)
    return entries


def search(client: Client, machines: list[Machine], options: SearchOptions, lost_after: float = 10.0) -> FleetReport:
    started = time.monotonic()
    report = FleetReport([m.name for m in machines], [])
    fleet = Fleet(client, report.names, lost_after)
    searching = _search_arguments(options)
    # The listings stay on their workers until the search ends.
    listings = {
        m.name: fleet.submit(m.name, machine.list_files, options.program, [*searching, b"--", *m.directories])
        for m in machines
    }
    with fleet.cancelled_on_error(listings.values()):
        counts: dict[str, machine.SizeCounts] = fleet.gather(
            {name: fleet.submit(name, machine.count_sizes, listing) for name, listing in listings.items()}
        )
        fleet_sizes: Counter[int] = Counter()
        for m in machines:
            sizes, files, skipped, hidden, warnings = counts[m.name]
            report.warnings += [f"{m.name}: {line}" for line in warnings]
            report.files += files
            report.skipped += skipped
            report.hidden += hidden
            fleet_sizes.update(sizes)

        def reading(part: bytes, m: Machine) -> list[bytes]:
            return [b"--hash-files", part, *_reading_arguments(options), b"--", *m.directories]

        # Sizes another file of the fleet has: the rest are unique unread.
        first_calls = {}
        for m in machines:
            candidates = array("q", (size for size in counts[m.name][0] if fleet_sizes[size] >= 2))
            if candidates:
                first_calls[m.name] = (machine.hash_sizes,
                                       (options.program, reading(b"first", m), listings[m.name], candidates))
        runs = _runs(report, machines, fleet.run(first_calls))
        # A file no larger than its first part was hashed whole already.
        small = [run for run in runs if report.sizes[run[0]] <= FIRST_PART_SIZE]
        large = [p for run in runs if report.sizes[run[0]] > FIRST_PART_SIZE for p in run]
        whole_calls = {
            machines[index].name: (machine.hash_files,
                                   (options.program, reading(b"whole", machines[index]), listings[machines[index].name], entries))
            for index, entries in _by_machine(large).items()
        }
        runs = small + _runs(report, machines, fleet.run(whole_calls))
        # The paths of the duplicates, and only those, come to the coordinator.
        members = _by_machine([p for run in runs for p in run])
        found = fleet.run({
            machines[index].name: (machine.members_of, (listings[machines[index].name], entries))
            for index, entries in members.items()
        })
        for index, entries in members.items():
            paths, seen = found[machines[index].name]
            places = [Place(index, e) for e in entries]
            report.paths.update(zip(places, paths.split(b"\0")))
            report.seen.update(zip(places, _seen_files(seen)))
        report.groups = final_groups(runs, report.sizes, report.paths, [m.directories for m in machines])
    report.seconds = time.monotonic() - started
    return report

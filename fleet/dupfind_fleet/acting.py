"""Acting on a fleet report across machines, in one Dask job. A group's
kept file (its first) and its copies may lie on different machines, where
no byte comparison reaches both: the kept file's machine reads its SHA-256
(dupfind --sha256-files), then each copy's machine reads the copy's right
before acting and removes or moves it only when both are equal and the copy
is still the file the report saw (dupfind --kept-elsewhere). Only paths,
identities, digests and outcomes cross the network."""

from __future__ import annotations

import json
import os
import time
from collections.abc import Callable, Mapping
from dataclasses import dataclass, field
from typing import Any

from distributed import Client, wait

from dupfind_fleet import machine
from dupfind_fleet.search import Fleet, FleetError, _addresses

# What a copy's machine answers, as dupfind words it (and two of our own).
DONE, REFUSED, FAILED, UNKNOWN = "done", "refused", "failed", "unknown"


class ReportError(Exception):
    """The file is not a fleet report that can be acted on."""


@dataclass(frozen=True)
class Member:
    machine: str
    path: bytes
    # As the search saw the file: none when the report does not say.
    device: int | None = None
    inode: int | None = None
    mtime: int | None = None  # nanoseconds since 1970

    def named(self) -> bytes:
        return self.machine.encode("utf-8", "surrogateescape") + b":" + self.path

    def seen(self) -> bool:
        return self.device is not None and self.inode is not None and self.mtime is not None

    def record(self, size: int) -> bytes:
        """SIZE TAB DEVICE TAB INODE TAB MTIME TAB PATH, as dupfind reads it."""
        return b"%d\t%d\t%d\t%d\t%s" % (size, self.device or 0, self.inode or 0, self.mtime or 0, self.path)


@dataclass(frozen=True)
class ActingGroup:
    size: int
    kept: Member
    copies: list[Member]


@dataclass(frozen=True)
class ActingOptions:
    program: str = "dupfind"
    move_to: bytes | None = None  # else the copies are removed
    dry_run: bool = False


@dataclass
class GroupOutcome:
    group: ActingGroup
    kept_digest: str | None = None
    kept_problem: str = ""  # why the kept file was not read
    copies: list[tuple[str, str]] = field(default_factory=list)  # (outcome, words) for each copy


@dataclass
class ActingReport:
    groups: list[GroupOutcome]
    machines: list[str]
    lost: dict[str, str] = field(default_factory=dict)  # machines lost or failed while they acted
    seconds: float = 0.0


def _member(text: object, files: Mapping[str, Any]) -> Member:
    if not isinstance(text, str) or ":" not in text or text.startswith(":"):
        raise ReportError(f"the path {text!r} is not NAME:PATH, as dupfind-fleet writes them")
    name, _, path = text.partition(":")
    seen = files.get(text)
    if not isinstance(seen, dict):
        return Member(name, os.fsencode(path))
    numbers = {k: v for k, v in seen.items() if isinstance(v, int) and not isinstance(v, bool) and v >= 0}
    mtime = None
    if "mtime" in numbers and "mtime_nsec" in numbers:
        mtime = numbers["mtime"] * 1_000_000_000 + numbers["mtime_nsec"]
    return Member(name, os.fsencode(path), numbers.get("device"), numbers.get("inode"), mtime)


def read_fleet_report(data: bytes) -> list[ActingGroup]:
    """The groups of dupfind-fleet --format json, each one's first path the
    file kept; a group of fewer than two paths is passed over."""
    try:
        document = json.loads(data.decode("utf-8", "surrogateescape").lstrip("\ufeff"))
    except ValueError:
        raise ReportError("it is not JSON") from None
    groups = document.get("groups") if isinstance(document, dict) else None
    if not isinstance(groups, list):
        raise ReportError("it has no list of groups")
    taken = []
    for number, group in enumerate(groups, 1):
        size = group.get("size") if isinstance(group, dict) else None
        paths = group.get("paths") if isinstance(group, dict) else None
        if not isinstance(size, int) or size < 0 or not isinstance(paths, list):
            raise ReportError(f"group {number} lacks its size or its paths")
        files = group.get("files")
        members = [_member(path, files if isinstance(files, dict) else {}) for path in paths]
        if len(members) >= 2:
            taken.append(ActingGroup(size, members[0], members[1:]))
    return taken


def machines_of(groups: list[ActingGroup]) -> list[str]:
    """Every machine a group has a file on, in the order first met."""
    names: dict[str, None] = {}
    for group in groups:
        for member in [group.kept, *group.copies]:
            names.setdefault(member.machine, None)
    return list(names)


LOST = "the machine was lost: its worker left while it had work"


def settle(
    fleet: Fleet, calls: Mapping[str, tuple[Callable[..., Any], tuple[Any, ...]]]
) -> tuple[dict[str, Any], dict[str, str]]:
    """Every machine's result, or why there is none: its task failed (its
    dupfind's message), or its worker was away for longer than the fleet's
    `lost_after` seconds (LOST). Unlike a search's, the others' results
    still count: their files were acted on."""
    futures = {name: fleet.submit(name, function, *arguments) for name, (function, arguments) in calls.items()}
    results: dict[str, Any] = {}
    failed: dict[str, str] = {}
    away_since: dict[str, float] = {}
    try:
        while len(results) + len(failed) < len(futures):
            waiting = [name for name in futures if name not in results and name not in failed]
            for name in waiting:
                future = futures[name]
                if future.status == "finished":
                    results[name] = future.result()
                elif future.status == "error":
                    error = future.exception()
                    failed[name] = str(error) or type(error).__name__
                elif future.status == "cancelled":
                    failed[name] = "its work was cancelled (the scheduler may have stopped)"
            present = set(_addresses(fleet.client).values())
            now = time.monotonic()
            for name in waiting:
                if name in results or name in failed:
                    continue
                if fleet.addresses[name] in present:
                    away_since.pop(name, None)
                elif now - away_since.setdefault(name, now) > fleet.lost_after:
                    failed[name] = LOST
            pending = [futures[name] for name in waiting if name not in results and name not in failed]
            if pending:
                # Until a task ends, or a while to look for machines gone.
                try:
                    wait(pending, timeout=0.25, return_when="FIRST_COMPLETED")
                except TimeoutError:
                    pass
    finally:
        # Finished work is let go with its futures (Dask's cancel of a key waits for it).
        unfinished = [future for future in futures.values() if future.status != "finished"]
        if unfinished:
            fleet.client.cancel(unfinished)
    return results, failed


def _answers(output: bytes, count: int, what: str) -> list[bytes]:
    """The records before dupfind's end record, one for each file asked about."""
    records = output[:-1].split(b"\0") if output.endswith(b"\0") else []
    if not records or not records[-1].startswith(b"end\t") or len(records) - 1 != count:
        raise RuntimeError(f"dupfind's {what} records are not one for each file asked about")
    return records[:-1]


def act(client: Client, groups: list[ActingGroup], options: ActingOptions, lost_after: float = 10.0) -> ActingReport:
    started = time.monotonic()
    report = ActingReport([GroupOutcome(g) for g in groups], machines_of(groups))
    fleet = Fleet(client, report.machines, lost_after)

    # The kept files, each read on its own machine.
    kept: dict[str, list[GroupOutcome]] = {}
    for outcome in report.groups:
        if outcome.group.kept.seen():
            kept.setdefault(outcome.group.kept.machine, []).append(outcome)
        else:
            outcome.kept_problem = "the report does not say which file the search saw"
    reading = [b"--sha256-files"]
    results, failed = settle(fleet, {
        name: (machine.records_of, (options.program, reading, b"".join(o.group.kept.record(o.group.size) + b"\0" for o in own)))
        for name, own in kept.items()
    })
    if failed:
        name = next(iter(failed))
        raise FleetError(name, f"{failed[name]}; nothing was acted on")
    for name, mine in kept.items():
        stdout, _ = results[name]
        for outcome, record in zip(mine, _answers(stdout, len(mine), "SHA-256")):
            digest, _, _ = record.partition(b"\t")
            if digest == b"changed":
                outcome.kept_problem = "the kept file changed since the search"
            elif digest == b"unreadable":
                outcome.kept_problem = "the kept file could not be read"
            else:
                outcome.kept_digest = digest.decode()

    # Each copy on its own machine, against its kept file's digest.
    copies: dict[str, list[tuple[GroupOutcome, int]]] = {}
    for outcome in report.groups:
        outcome.copies = [(REFUSED, outcome.kept_problem)] * len(outcome.group.copies)
        if outcome.kept_digest is None:
            continue
        for index, copy in enumerate(outcome.group.copies):
            if copy.seen():
                copies.setdefault(copy.machine, []).append((outcome, index))
            else:
                outcome.copies[index] = (REFUSED, "the report does not say which file the search saw")
    acting = [b"--kept-elsewhere", *([b"--move-to", options.move_to] if options.move_to is not None else [b"--remove"])]
    acting += [b"-n"] if options.dry_run else []

    def records(own: list[tuple[GroupOutcome, int]]) -> bytes:
        return b"".join(
            o.kept_digest.encode() + b"\t" + o.group.copies[k].record(o.group.size) + b"\0"
            for o, k in own if o.kept_digest is not None
        )

    results, failed = settle(fleet, {
        name: (machine.records_of, (options.program, acting, records(own))) for name, own in copies.items()
    })
    for name, own in copies.items():
        if name in failed:
            # A dupfind that failed acted on nothing; one whose worker was
            # lost may have acted on some, each whole.
            report.lost[name] = failed[name]
            for outcome, index in own:
                outcome.copies[index] = (UNKNOWN if failed[name] == LOST else FAILED, failed[name])
            continue
        stdout, _ = results[name]
        for (outcome, index), record in zip(own, _answers(stdout, len(own), "action")):
            state, _, words = record.decode("utf-8", "surrogateescape").partition("\t")
            outcome.copies[index] = (state, words)
    report.seconds = time.monotonic() - started
    return report


# ---------------------------------------------------------------- words

def _verb(options: ActingOptions) -> str:
    return "moved" if options.move_to is not None else "removed"


def acting_lines(report: ActingReport, options: ActingOptions) -> bytes:
    """For each group, its kept file and what became of each copy: the
    command its machine's dupfind ran (or, with --dry-run, would run), or
    why not. The groups as the report has them, an empty line after each."""
    verb = _verb(options)
    blocks = []
    for number, outcome in enumerate(report.groups, 1):
        group = outcome.group
        head = b"group %d, %d bytes: kept %s" % (number, group.size, group.kept.named())
        head += b", SHA-256 " + outcome.kept_digest.encode() if outcome.kept_digest else b": not read"
        lines = [head]
        for copy, (state, words) in zip(group.copies, outcome.copies):
            said = words.encode("utf-8", "surrogateescape")
            if state == DONE:
                lines.append(b"  " + copy.machine.encode("utf-8", "surrogateescape") + b": " + said)
            elif state == UNKNOWN:
                lines.append(b"  " + copy.named() + b": not known whether " + verb.encode() + b": " + said)
            else:
                lines.append(b"  " + copy.named() + b": not " + verb.encode() + b": " + said)
        blocks.append(b"\n".join(lines) + b"\n")
    return b"\n".join(blocks)


def acting_summary(report: ActingReport, options: ActingOptions) -> str:
    from dupfind_fleet.report import count_text, seconds_text, size_text

    verb = _verb(options)
    done = [(o.group.size, s) for o in report.groups for s, _ in o.copies if s == DONE]
    copies = sum(len(o.copies) for o in report.groups)
    acted = (f"Would have {verb}" if options.dry_run else verb.capitalize()) + " "
    lines = (f"{acted}{count_text(len(done), 'copy', 'copies')} of {copies:,}, {size_text(sum(size for size, _ in done))}, "
             f"on {count_text(len(report.machines), 'machine', 'machines')} in {seconds_text(report.seconds)}.\n")
    reasons: dict[str, int] = {}
    for outcome in report.groups:
        for state, words in outcome.copies:
            if state in (REFUSED, FAILED):
                reasons[words] = reasons.get(words, 0) + 1
    if reasons:
        lines += f"Not {verb}: " + "; ".join(f"{words} ({count:,})" for words, count in reasons.items()) + ".\n"
    for name, why in report.lost.items():
        if why == LOST:
            unknown = sum(1 for o in report.groups for c, (s, _) in zip(o.group.copies, o.copies)
                          if c.machine == name and s == UNKNOWN)
            lines += (f"Not known on {name}: {count_text(unknown, 'copy', 'copies')}, each still where it was or "
                      f"{verb} whole ({why}).\n")
    return lines

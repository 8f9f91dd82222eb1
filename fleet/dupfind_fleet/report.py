"""The fleet's results in dupfind's layouts, each path as NAME:PATH: the JSON
document (the same figures, paths kept as exact bytes with the surrogate
escapes of os.fsdecode), the text layout, and the summary's lines."""

from __future__ import annotations

import os
import re
import subprocess
import tempfile
from dataclasses import dataclass

from dupfind_fleet.grouping import Group
from dupfind_fleet.search import FleetReport


@dataclass(frozen=True)
class Figures:
    files: int
    duplicates: int
    duplicate_bytes: int
    reclaimable_bytes: int
    groups: int
    skipped: int


def figures_of(report: FleetReport) -> Figures:
    return Figures(
        files=report.files,
        duplicates=sum(len(g.members) for g in report.groups),
        duplicate_bytes=sum(g.size * len(g.members) for g in report.groups),
        reclaimable_bytes=sum(g.size * (len(g.members) - 1) for g in report.groups),
        groups=len(report.groups),
        skipped=report.skipped,
    )


def fleet_paths(report: FleetReport) -> list[tuple[int, list[bytes]]]:
    """Each group's size and its members as NAME:PATH bytes."""
    names = [name.encode("utf-8", "surrogateescape") for name in report.names]
    return [(g.size, [names[p.machine] + b":" + report.path_of(p) for p in g.members]) for g in report.groups]


# What a JSON string cannot hold as it is: quotes, backslashes, control
# characters, and the lone surrogates that stand for bytes that are not UTF-8.
_ESCAPED = re.compile(r'["\\\x00-\x1f\udc80-\udcff]')
_SHORT = {'"': '\\"', "\\": "\\\\", "\n": "\\n", "\r": "\\r", "\t": "\\t"}


def _escape(match: re.Match[str]) -> str:
    char = match.group()
    return _SHORT.get(char) or f"\\u{ord(char):04x}"


def json_string(path: bytes) -> str:
    """A path as dupfind's JSON writes it: valid UTF-8 as it is (", \\ and
    control characters escaped), every other byte as \\udcXX."""
    return '"' + _ESCAPED.sub(_escape, path.decode("utf-8", "surrogateescape")) + '"'


def _files(report: FleetReport, group: Group, paths: list[bytes]) -> str:
    """dupfind's "files" of a group: each path's device, inode and time as
    the search saw them, which acting on the report checks."""
    files = []
    for place, path in zip(group.members, paths):
        if place not in report.seen:
            continue
        device, inode, mtime = report.seen[place]
        text = f'{json_string(path)}:{{"device":{device},"inode":{inode}'
        if mtime is not None and mtime >= 0:
            text += f',"mtime":{mtime // 1_000_000_000},"mtime_nsec":{mtime % 1_000_000_000}'
        files.append(text + "}")
    return ',"files":{' + ",".join(files) + "}" if files else ""


def json_document(report: FleetReport, machines: bool = False) -> bytes:
    """dupfind's JSON report; with `machines`, led by the list of the machines
    its paths begin with, for dupfind's page of a saved report."""
    groups = [
        '{"size":%d,"paths":[%s]%s}' % (size, ",".join(json_string(p) for p in paths), _files(report, group, paths))
        for group, (size, paths) in zip(report.groups, fleet_paths(report))
    ]
    f = figures_of(report)
    names = ",".join(json_string(name.encode("utf-8", "surrogateescape")) for name in report.names)
    text = ('{"machines":[' + names + "]," if machines else "{") + '"groups":['
    text += "\n" + ",\n".join(groups) + "\n" if groups else ""
    text += (
        f'],"summary":{{"files":{f.files},"duplicates":{f.duplicates},"duplicate_bytes":{f.duplicate_bytes},'
        f'"reclaimable_bytes":{f.reclaimable_bytes},"groups":{f.groups},"skipped":{f.skipped}}}}}\n'
    )
    return text.encode("utf-8")


def html_page(report: FleetReport, program: str) -> bytes | str:
    """dupfind's HTML report of the fleet's JSON, the machines at the top of
    its map, as dupfind --from REPORT --format html writes it; or why not."""
    with tempfile.TemporaryDirectory(prefix="dupfind-fleet-") as directory:
        saved = os.path.join(directory, "fleet.json")
        with open(saved, "wb") as file:
            file.write(json_document(report, machines=True))
        try:
            page = subprocess.run([program, "--from", saved, "--format", "html"], capture_output=True, check=False)
        except OSError as error:
            return f"{program}: {error.strerror}"
    if page.returncode != 0:
        return page.stderr.decode("utf-8", "replace").strip() or f"{program} exited with {page.returncode}"
    return page.stdout


def text_layout(report: FleetReport) -> tuple[bytes, int]:
    """dupfind's text results, and how many paths were left out of them: a
    name with a line break would forge lines."""
    blocks = []
    left_out = 0
    for size, paths in fleet_paths(report):
        shown = [p for p in paths if b"\n" not in p and b"\r" not in p]
        left_out += len(paths) - len(shown)
        if len(shown) >= 2:
            blocks.append(b"".join(b"%10d  %s\n" % (size, p) for p in shown))
    return b"\n".join(blocks), left_out


def size_text(count: int) -> str:
    if count < 1024:
        return f"{count:,} byte" + ("" if count == 1 else "s")
    value = count / 1024.0
    units = ["KiB", "MiB", "GiB", "TiB", "PiB", "EiB"]
    unit = 0
    while value >= 1023.95 and unit + 1 < len(units):
        value /= 1024.0
        unit += 1
    return f"{value:.1f} {units[unit]}"


def seconds_text(seconds: float) -> str:
    if seconds < 0.005:
        return "less than 0.01 seconds"
    decimals = 2 if seconds < 9.995 else 1 if seconds < 99.95 else 0
    return f"{seconds:.{decimals}f} seconds"


def count_text(count: int, singular: str, plural: str) -> str:
    return f"{count:,} {singular if count == 1 else plural}"


def cache_line(report: FleetReport) -> str:
    """With --cache, dupfind's words for what the machines' caches answered."""
    return f"Files answered by the hash cache: {report.answered:,}; files read for their hashes: {report.read:,}.\n"


def summary_lines(report: FleetReport) -> str:
    f = figures_of(report)
    machines = count_text(len(report.names), "machine", "machines")
    lines = f"Checked {count_text(f.files, 'file', 'files')} on {machines} in {seconds_text(report.seconds)}.\n"
    if f.groups == 0:
        return lines + "Found no duplicates.\n"
    lines += (
        f"Found {count_text(f.duplicates, 'duplicate', 'duplicates')} in {count_text(f.groups, 'group', 'groups')}, "
        f"{size_text(f.duplicate_bytes)} in all.\n"
    )
    return lines + f"Keeping one file of each group would free {size_text(f.reclaimable_bytes)}.\n"

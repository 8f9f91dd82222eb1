"""The fleet's grouping, as the content rule groups on one machine: sizes held
by two distinct files are candidates, first parts split them, and whole
contents only where size and first part still collide."""

from __future__ import annotations

from collections import Counter, defaultdict
from dataclasses import dataclass
from typing import NamedTuple

from dupfind_fleet.records import Listed

# dupfind's first part: a file no larger is hashed whole by it.
FIRST_PART_SIZE = 64 * 1024


class Place(NamedTuple):
    """A file of the fleet: its machine's position and its entry in that machine's listing."""

    machine: int
    entry: int


@dataclass(frozen=True)
class Group:
    size: int
    members: list[Place]


def distinct_files(listings: list[list[Listed]]) -> list[Place]:
    """One path per file in fleet order: the first path the walk met of a file
    reached through several on one machine."""
    places = []
    for machine, files in enumerate(listings):
        seen: set[tuple[int, int]] = set()
        for index, listed in enumerate(files):
            if listed.inode != 0 or listed.device != 0:
                identity = (listed.device, listed.inode)
                if identity in seen:
                    continue
                seen.add(identity)
            places.append(Place(machine, index))
    return places


def size_candidates(places: list[Place], listings: list[list[Listed]]) -> list[Place]:
    """The files whose size another file of the fleet has; the rest are unique unread."""
    sizes = Counter(listings[m][i].size for m, i in places)
    return [p for p in places if sizes[listings[p[0]][p[1]].size] >= 2]


def colliding(places: list[Place], keys: dict[Place, tuple[int, bytes]]) -> list[list[Place]]:
    """The runs of two or more files with equal keys, in fleet order."""
    runs: dict[tuple[int, bytes], list[Place]] = defaultdict(list)
    for place in places:
        if place in keys:
            runs[keys[place]].append(place)
    return [run for run in runs.values() if len(run) >= 2]


def final_groups(runs: list[list[Place]], listings: list[list[Listed]], directories: list[list[bytes]]) -> list[Group]:
    """As dupfind orders its content groups: each group's members in the order
    of the machines, then of each machine's DIRs, then by path, so that the
    first is the file a keep rule of "first" keeps; the groups largest first,
    ties by their first members in that order."""
    starts = [[d if d.endswith(b"/") else d + b"/" for d in own] for own in directories]

    def place_key(place: Place) -> tuple[int, int, bytes]:
        path = listings[place.machine][place.entry].path
        own = starts[place.machine]
        start = next((k for k, d in enumerate(own) if path.startswith(d)), len(own))
        return (place.machine, start, path)

    groups = [Group(listings[run[0].machine][run[0].entry].size, sorted(run, key=place_key)) for run in runs]
    groups.sort(key=lambda g: (-g.size, place_key(g.members[0])))
    return groups

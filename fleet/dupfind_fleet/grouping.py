"""The fleet's grouping, as the content rule groups on one machine: sizes held
by two distinct files are candidates, first parts split them, and whole
contents only where size and first part still collide."""

from __future__ import annotations

from dataclasses import dataclass
from typing import NamedTuple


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


def final_groups(
    runs: list[list[Place]], sizes: dict[Place, int], paths: dict[Place, bytes], directories: list[list[bytes]]
) -> list[Group]:
    """As dupfind orders its content groups: each group's members in the order
    of the machines, then of each machine's DIRs, then by path, so that the
    first is the file a keep rule of "first" keeps; the groups largest first,
    ties by their first members in that order."""
    starts = [[d if d.endswith(b"/") else d + b"/" for d in own] for own in directories]

    def place_key(place: Place) -> tuple[int, int, bytes]:
        path = paths[place]
        own = starts[place.machine]
        start = next((k for k, d in enumerate(own) if path.startswith(d)), len(own))
        return (place.machine, start, path)

    keys = {place: place_key(place) for run in runs for place in run}
    groups = [Group(sizes[run[0]], sorted(run, key=keys.__getitem__)) for run in runs]
    groups.sort(key=lambda g: (-g.size, keys[g.members[0]]))
    return groups

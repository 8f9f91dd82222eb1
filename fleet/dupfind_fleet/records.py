"""The records dupfind prints for a fleet search, read (and written back)
as its manual page gives them: NUL-ended, TAB-separated, the path last.

    listing:  SIZE TAB DEVICE TAB INODE TAB PATH NUL ... end TAB FILES TAB SKIPPED TAB HIDDEN NUL
    hashes:   HASH TAB PATH NUL ...                     end TAB READ TAB ANSWERED NUL
"""

from __future__ import annotations

import re

END = b"end"
CHANGED = b"changed"
UNREADABLE = b"unreadable"


class RecordError(Exception):
    """Output that is not dupfind's records, or ends before its end record."""


# A listed file: size, device, inode, path. Plain tuples, since this module
# goes to the workers by value, where no class of its own need be made.
Listed = tuple[int, int, int, bytes]


# A listing read: its files, the entries skipped, the hidden directories passed over.
Listing = tuple[list[Listed], int, int]
# Hashes read: one per file asked about (None: left out, changed or
# unreadable), how many were left out, read, and answered by the cache.
Hashes = tuple[list[bytes | None], int, int, int]


def _records(output: bytes) -> tuple[list[bytes], list[bytes]]:
    """The records before the end record, and the end record's fields."""
    if not output.endswith(b"\0"):
        raise RecordError("the records end before their end record")
    records = output[:-1].split(b"\0")
    end = records.pop().split(b"\t")
    if end[0] != END:
        raise RecordError("the records end before their end record")
    return records, end[1:]


_LISTED = re.compile(rb"([0-9]+)\t([0-9]+)\t([0-9]+)\t([^\0]*)\0")


def read_listing(output: bytes) -> Listing:
    records, end = _records(output)
    body = output[: len(output) - len(b"\t".join([END, *end])) - 1]
    files = [(int(size), int(device), int(inode), path) for size, device, inode, path in _LISTED.findall(body)]
    if len(files) != len(records):
        raise RecordError("not every record is SIZE TAB DEVICE TAB INODE TAB PATH")
    if len(end) != 3 or int(end[0]) != len(files):
        raise RecordError("the listing's end record does not count its files")
    return (files, int(end[1]), int(end[2]))


def listing_records(files: list[Listed]) -> bytes:
    return b"".join(b"%d\t%d\t%d\t%s\0" % f for f in files)


def read_hashes(output: bytes, asked: list[Listed]) -> Hashes:
    records, end = _records(output)
    if len(records) != len(asked) or len(end) != 2:
        raise RecordError("not one hash for each file asked about")
    hashes: list[bytes | None] = []
    for record, listed in zip(records, asked):
        hash_, _, path = record.partition(b"\t")
        if path != listed[3]:
            raise RecordError(f"a hash of another file: {path!r}")
        hashes.append(None if hash_ in (CHANGED, UNREADABLE) else hash_)
    return (hashes, hashes.count(None), int(end[0]), int(end[1]))

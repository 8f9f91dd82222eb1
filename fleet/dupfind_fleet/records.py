"""The records dupfind prints for a fleet search, read (and written back)
as its manual page gives them: NUL-ended, TAB-separated, the path last.

    listing:  SIZE TAB DEVICE TAB INODE TAB PATH NUL ... end TAB FILES TAB SKIPPED TAB HIDDEN NUL
    hashes:   HASH TAB PATH NUL ...                     end TAB READ TAB ANSWERED NUL
"""

from __future__ import annotations

import re
from collections.abc import Sequence

END = b"end"
CHANGED = b"changed"
UNREADABLE = b"unreadable"


class RecordError(Exception):
    """Output that is not dupfind's records, or ends before its end record."""


# A listing read: its records as dupfind wrote them (SIZE TAB DEVICE TAB
# INODE TAB PATH), each one's size and identity (DEVICE TAB INODE) as their
# digits, the entries skipped, the hidden directories passed over. Plain
# tuples of bytes, since this module goes to the workers by value, where no
# class of its own need be made; and a machine reads every file's record, so
# each list is made by one regular expression's or split's own loop.
Listing = tuple[list[bytes], Sequence[bytes], Sequence[bytes], int, int]
# Hashes read: one per file asked about (None: left out, changed or
# unreadable), how many were left out, read, and answered by the cache.
Hashes = tuple[list[bytes | None], int, int, int]


def _records(output: bytes) -> tuple[list[bytes], list[bytes], bytes]:
    """The records before the end record, the end record's fields, and the
    records' bytes, each still ended by NUL."""
    if not output.endswith(b"\0"):
        raise RecordError("the records end before their end record")
    records = output[:-1].split(b"\0")
    end = records.pop().split(b"\t")
    if end[0] != END:
        raise RecordError("the records end before their end record")
    return records, end[1:], output[: len(output) - len(b"\t".join(end)) - 1]


# A listed record matches at its start only, so that one not of its form
# leaves the count short rather than matching inside its path; the records
# of a listing read already need no such care.
_LISTED = re.compile(rb"(?:^|(?<=\0))([0-9]+)\t([0-9]+\t[0-9]+)\t[^\0]*\0")
_LISTED_PATHS = re.compile(rb"[0-9]+\t[0-9]+\t[0-9]+\t([^\0]*)\0")


def read_listing(output: bytes) -> Listing:
    records, end, body = _records(output)
    fields = _LISTED.findall(body)
    if len(fields) != len(records):
        raise RecordError("not every record is SIZE TAB DEVICE TAB INODE TAB PATH")
    if len(end) != 3 or int(end[0]) != len(records):
        raise RecordError("the listing's end record does not count its files")
    sizes, identities = zip(*fields) if fields else ((), ())
    return (records, sizes, identities, int(end[1]), int(end[2]))


def listing_records(records: list[bytes]) -> bytes:
    return b"".join(record + b"\0" for record in records)


def read_hashes(output: bytes, asked: bytes) -> Hashes:
    """The hashes of the files whose records, as listed, are `asked`."""
    records, end, _ = _records(output)
    paths = _LISTED_PATHS.findall(asked)
    if len(records) != len(paths) or len(end) != 2:
        raise RecordError("not one hash for each file asked about")
    hashes: list[bytes | None] = []
    for record, path in zip(records, paths):
        hash_, _, own = record.partition(b"\t")
        if own != path:
            raise RecordError(f"a hash of another file: {own!r}")
        hashes.append(None if hash_ in (CHANGED, UNREADABLE) else hash_)
    return (hashes, hashes.count(None), int(end[0]), int(end[1]))

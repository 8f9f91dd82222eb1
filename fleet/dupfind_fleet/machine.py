"""What runs on each machine's Dask worker: its own dupfind, started with the
search's options, and the little bookkeeping around it. A machine's listing
stays in its worker's memory from phase to phase; only sizes, hashes and, at
the end, the paths of duplicates go to the coordinator. This module and the
records' are sent to the workers by value, so a machine needs dupfind and a
Dask worker, not this package."""

from __future__ import annotations

import os
import subprocess
from collections import Counter
from collections.abc import Iterable, Sequence

from dupfind_fleet.records import RecordError, listing_records, read_hashes, read_listing


# What the tasks hand on, as plain tuples (this module goes by value, and no
# class of its own need be made on a worker):
# a machine's listing, kept on its worker: its records, their sizes (as
# digits), the entries of one record per file (the first the walk met), the
# entries skipped, the hidden directories passed over, dupfind's warnings;
MachineListing = tuple[list[bytes], Sequence[bytes], list[int], int, int, list[str]]
# what the coordinator learns of a listing: the distinct files of each size,
# the files, skipped, hidden, warnings;
SizeCounts = tuple[dict[int, int], int, int, int, list[str]]
# the hashes of a phase: ENTRY TAB SIZE TAB HASH NUL for each file hashed,
# those left out, read, answered by the cache, warnings.
MachineHashes = tuple[bytes, int, int, int, list[str]]

# The identity of a file whose system gives none: each such file counts.
_NO_IDENTITY = b"0\t0"


def run_dupfind(program: str, arguments: list[bytes], records: bytes | None) -> tuple[bytes, bytes]:
    """dupfind's records and warnings; a failed run raises with its message."""
    try:
        completed = subprocess.run(
            [program.encode(), *arguments],
            input=records if records is not None else b"",
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
            check=False,
        )
    except OSError as error:
        raise RuntimeError(f"{program} could not be started: {error.strerror}") from None
    if completed.returncode != 0:
        message = completed.stderr.decode(errors="backslashreplace").strip()
        raise RuntimeError(message or f"{program} ended with status {completed.returncode}")
    return completed.stdout, completed.stderr


def _lines(stderr: bytes) -> list[str]:
    return [line for line in stderr.decode(errors="backslashreplace").splitlines() if line]


def list_files(program: str, arguments: list[bytes]) -> MachineListing:
    stdout, stderr = run_dupfind(program, [b"--list-files", *arguments], None)
    try:
        records, sizes, identities, skipped, hidden = read_listing(stdout)
    except RecordError as error:
        raise RuntimeError(str(error)) from None
    # Each identity's first entry, by the dict's own loop: later ones overwrite.
    first = dict(zip(reversed(identities), range(len(identities) - 1, -1, -1)))
    if len(first) == len(identities):
        distinct = list(range(len(identities)))
    else:
        distinct = [e for e, i in enumerate(identities) if i == _NO_IDENTITY or first[i] == e]
    return (records, sizes, distinct, skipped, hidden, _lines(stderr))


def count_sizes(listing: MachineListing) -> SizeCounts:
    records, sizes, distinct, skipped, hidden, warnings = listing
    counted = Counter(sizes) if len(distinct) == len(sizes) else Counter(sizes[e] for e in distinct)
    return ({int(size): count for size, count in counted.items()}, len(records), skipped, hidden, warnings)


def hash_files(program: str, arguments: list[bytes], listing: MachineListing, entries: Sequence[int]) -> MachineHashes:
    """dupfind --hash-files PART of the listed files at `entries`."""
    records, sizes = listing[0], listing[1]
    asked = listing_records([records[e] for e in entries])
    stdout, stderr = run_dupfind(program, arguments, asked)
    try:
        hashes, left_out, read, answered = read_hashes(stdout, asked)
    except RecordError as error:
        raise RuntimeError(str(error)) from None
    # One object to send, not one for each file: ENTRY TAB SIZE TAB HASH NUL.
    hashed = b"".join(b"%d\t%s\t%s\0" % (e, sizes[e], h) for e, h in zip(entries, hashes) if h is not None)
    return (hashed, left_out, read, answered, _lines(stderr))


def hash_sizes(program: str, arguments: list[bytes], listing: MachineListing, sizes: Iterable[int]) -> MachineHashes:
    """The hashes of the distinct files of these sizes."""
    wanted = {b"%d" % size for size in sizes}
    own = listing[1]
    return hash_files(program, arguments, listing, [e for e in listing[2] if own[e] in wanted])


def paths_of(listing: MachineListing, entries: Sequence[int]) -> bytes:
    """The paths at `entries`, each ended by NUL: one object to send, not one each."""
    records = listing[0]
    return b"".join(records[e].split(b"\t", 3)[3] + b"\0" for e in entries)


def members_of(listing: MachineListing, entries: Sequence[int]) -> tuple[bytes, bytes]:
    """The paths at `entries`, and what the search saw of each file for
    acting on it later: DEVICE TAB INODE TAB MTIME NUL, the time (in
    nanoseconds) only while its path still leads to that file, as dupfind
    reads it once its groups are final."""
    seen = []
    for entry in entries:
        _, device, inode, path = listing[0][entry].split(b"\t", 3)
        try:
            status = os.lstat(path)
            same = (b"%d" % status.st_dev, b"%d" % status.st_ino) == (device, inode)
            seen.append(b"%s\t%s\t%s\0" % (device, inode, b"%d" % status.st_mtime_ns if same else b""))
        except OSError:
            seen.append(b"%s\t%s\t\0" % (device, inode))
    return (paths_of(listing, entries), b"".join(seen))


def records_of(program: str, arguments: list[bytes], records: bytes) -> tuple[bytes, list[str]]:
    """dupfind's records for those on its standard input, and its warnings."""
    stdout, stderr = run_dupfind(program, arguments, records)
    return (stdout, _lines(stderr))

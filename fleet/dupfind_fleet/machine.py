"""What runs on each machine's Dask worker: its own dupfind, started with the
search's options, and the little bookkeeping around it. A machine's listing
stays in its worker's memory from phase to phase; only sizes, hashes and, at
the end, the paths of duplicates go to the coordinator. This module and the
records' are sent to the workers by value, so a machine needs dupfind and a
Dask worker, not this package."""

from __future__ import annotations

import subprocess
from collections import Counter

from dupfind_fleet.records import Listed, RecordError, listing_records, read_hashes, read_listing


# What the tasks hand on, as plain tuples (this module goes by value, and no
# class of its own need be made on a worker):
# a machine's listing, kept on its worker: its files, the entries of one path
# per file (the first the walk met), the entries skipped, the hidden
# directories passed over, dupfind's warnings;
MachineListing = tuple[list[Listed], list[int], int, int, list[str]]
# what the coordinator learns of a listing: the distinct files of each size,
# the files, skipped, hidden, warnings;
SizeCounts = tuple[dict[int, int], int, int, int, list[str]]
# the hashes of a phase: ENTRY TAB SIZE TAB HASH NUL for each file hashed,
# those left out, read, answered by the cache, warnings.
MachineHashes = tuple[bytes, int, int, int, list[str]]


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
        files, skipped, hidden = read_listing(stdout)
    except RecordError as error:
        raise RuntimeError(str(error)) from None
    distinct = []
    seen: set[tuple[int, int]] = set()
    for entry, (_, device, inode, _) in enumerate(files):
        if device != 0 or inode != 0:
            if (device, inode) in seen:
                continue
            seen.add((device, inode))
        distinct.append(entry)
    return (files, distinct, skipped, hidden, _lines(stderr))


def count_sizes(listing: MachineListing) -> SizeCounts:
    files, distinct, skipped, hidden, warnings = listing
    return (dict(Counter(files[e][0] for e in distinct)), len(files), skipped, hidden, warnings)


def hash_files(program: str, arguments: list[bytes], listing: MachineListing, entries: list[int]) -> MachineHashes:
    """dupfind --hash-files PART of the listed files at `entries`."""
    asked = [listing[0][e] for e in entries]
    stdout, stderr = run_dupfind(program, arguments, listing_records(asked))
    try:
        hashes, left_out, read, answered = read_hashes(stdout, asked)
    except RecordError as error:
        raise RuntimeError(str(error)) from None
    # One object to send, not one for each file: ENTRY TAB SIZE TAB HASH NUL.
    hashed = b"".join(b"%d\t%d\t%s\0" % (e, f[0], h) for e, f, h in zip(entries, asked, hashes) if h is not None)
    return (hashed, left_out, read, answered, _lines(stderr))


def hash_sizes(program: str, arguments: list[bytes], listing: MachineListing, sizes: set[int]) -> MachineHashes:
    """The hashes of the distinct files of these sizes."""
    files = listing[0]
    return hash_files(program, arguments, listing, [e for e in listing[1] if files[e][0] in sizes])


def paths_of(listing: MachineListing, entries: list[int]) -> bytes:
    """The paths at `entries`, each ended by NUL: one object to send, not one each."""
    return b"".join(listing[0][e][3] + b"\0" for e in entries)

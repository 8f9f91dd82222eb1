#!/usr/bin/python3
"""A stand-in for a machine's dupfind in the fleet's scale simulation: it
prints the records `dupfind --list-files` and `dupfind --hash-files` print,
for a generated machine instead of a walked and read one, so that millions of
files go through the real fleet (its workers, Dask and the coordinator)
without a disk to hold them.

The machine is its DIR, /generated/K (K its number); SCALE_FILES files each.
A quarter of all files are copies of a pool of contents shared by the fleet
(a tenth as many contents as files in the fleet: on average 2.5 copies each,
some alone); the rest are unique. Sizes are log-uniform from 1 byte to 1 GiB
(the median 32 KiB), a function of the content, so that small sizes collide
as on real disks. A path names its content, so that its hashes need no
table: /srv/mK/dDDD/dDD/fileNNNNNNN.CONTENT (about 45 bytes).

SCALE_MACHINES is the fleet's number of machines. With SCALE_TIMES, each run
appends its mode and seconds to that file."""

from __future__ import annotations

import os
import random
import sys
import time

MASK64 = (1 << 64) - 1
MASK128 = (1 << 128) - 1


def size_of(content: int) -> int:
    mixed = (content * 0x9E3779B97F4A7C15 + 0x632BE59BD9B4E019) & MASK64
    return max(1, int(2 ** (30 * mixed / 2**64)))


def listing(machine: int, files: int, machines: int) -> bytes:
    pool = max(1, files * machines // 10)
    rng = random.Random(machine)
    records = []
    for i in range(files):
        content = rng.randrange(pool) if rng.random() < 0.25 else pool + machine * files + i
        path = b"/srv/m%d/d%03d/d%02d/file%07d.%x" % (machine, i // 1600 % 1000, i // 40 % 40, i, content)
        records.append(b"%d\t2049\t%d\t%s\0" % (size_of(content), 12 + i, path))
    records.append(b"end\t%d\t0\t0\0" % files)
    return b"".join(records)


def hashes(part: bytes, asked: bytes) -> bytes:
    salt = 1 if part == b"first" else 2
    out = []
    records = asked.split(b"\0")[:-1]
    for record in records:
        path = record.split(b"\t", 3)[3]
        content = int(path.rpartition(b".")[2], 16)
        out.append(b"%032x\t%s\0" % (((content + 1) * 0x2545F4914F6CDD1D9E3779B97F4A7C15 + salt) & MASK128, path))
    out.append(b"end\t%d\t0\0" % len(records))
    return b"".join(out)


def main() -> int:
    start = time.monotonic()
    arguments = sys.argv[1:]
    machine = int(os.path.basename(arguments[-1].rstrip("/")))
    if arguments[0] == "--list-files":
        mode = "list"
        sys.stdout.buffer.write(listing(machine, int(os.environ["SCALE_FILES"]), int(os.environ["SCALE_MACHINES"])))
    else:
        mode = arguments[1]
        sys.stdout.buffer.write(hashes(arguments[1].encode(), sys.stdin.buffer.read()))
    sys.stdout.buffer.flush()
    if "SCALE_TIMES" in os.environ:
        with open(os.environ["SCALE_TIMES"], "a") as times:
            times.write(f"{machine} {mode} {time.monotonic() - start:.3f}\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())

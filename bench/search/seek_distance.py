#!/usr/bin/env python3
"""The total distance the disk's heads travel between the files of a reading
pass, for several orders of the same files: the distance between the
physical offsets of the first extents (FS_IOC_FIEMAP) of consecutive reads,
summed.

    seek_distance.py --tree DIR --trace NAME=STRACE_FILE ... [--label TEXT]

Each trace is `strace -f -y -e trace=read` of a search: the files of DIR in
the order their first reads were issued (a file read again later, by a later
stage, counts at its first read only). Beside the orders as issued it prints
the walk order (as `find` lists them), index-number order, largest first and
the pure physical order of the same files, each with its ratio to the
physical order. Standard library only.
"""

import argparse
import fcntl
import os
import re
import struct
import sys

FS_IOC_FIEMAP = 0xC020660B
FIEMAP_HEADER = "=QQIIII"  # start, length, flags, mapped extents, extent count, reserved
EXTENT = "=QQQQQII"        # logical, physical, length, reserved x2, flags, reserved


def first_extent(path):
    """The physical byte offset of a file's first extent, or None."""
    try:
        fd = os.open(path, os.O_RDONLY)
    except OSError:
        return None
    try:
        header = struct.calcsize(FIEMAP_HEADER)
        buffer = bytearray(header + struct.calcsize(EXTENT))
        struct.pack_into(FIEMAP_HEADER, buffer, 0, 0, 0xFFFFFFFFFFFFFFFF, 0, 0, 1, 0)
        fcntl.ioctl(fd, FS_IOC_FIEMAP, buffer)
        if struct.unpack_from("=I", buffer, 20)[0] == 0:
            return None
        return struct.unpack_from(EXTENT, buffer, header)[1]
    except OSError:
        return None
    finally:
        os.close(fd)


READ = re.compile(r'^\d+\s+read\(\d+<(.*?)>,')


def issued_order(trace, tree):
    """The files below `tree` in the order of their first reads."""
    seen, order = set(), []
    prefix = os.path.join(tree, "")
    with open(trace, errors="surrogateescape") as lines:
        for line in lines:
            match = READ.match(line)
            if not match:
                continue
            path = match.group(1)
            if path.startswith(prefix) and path not in seen:
                seen.add(path)
                order.append(path)
    return order


def distance(order, offsets):
    places = [offsets[p] for p in order if offsets.get(p) is not None]
    return sum(abs(b - a) for a, b in zip(places, places[1:]))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tree", required=True)
    parser.add_argument("--trace", action="append", default=[], help="NAME=STRACE_FILE")
    parser.add_argument("--label", default="")
    args = parser.parse_args()
    tree = os.path.abspath(args.tree)
    walk = []
    for directory, subdirectories, names in os.walk(tree):
        subdirectories.sort()
        walk.extend(os.path.join(directory, name) for name in sorted(names))
    walk_index = {path: k for k, path in enumerate(walk)}

    rows = []
    for setting in args.trace:
        name, trace = setting.split("=", 1)
        order = issued_order(trace, tree)
        if not order:
            print(f"seek_distance: no reads below {tree} in {trace}", file=sys.stderr)
            continue
        offsets = {path: first_extent(path) for path in order}
        stats = {path: os.stat(path) for path in order}
        files = sorted(order, key=lambda p: walk_index.get(p, 0))
        physical = sorted(order, key=lambda p: (offsets[p] is None, offsets[p] or 0))
        plans = [
            (f"{name}: as issued", order),
            (f"{name}: walk order", files),
            (f"{name}: index-number order", sorted(files, key=lambda p: stats[p].st_ino)),
            (f"{name}: largest first", sorted(files, key=lambda p: -stats[p].st_size)),
            (f"{name}: physical order", physical),
        ]
        floor = distance(physical, offsets) or 1
        for plan, files_in_order in plans:
            total = distance(files_in_order, offsets)
            rows.append([args.label, plan, f"{len(files_in_order):,}", f"{total / 1e12:,.3f}", f"{total / floor:,.1f}"])

    header = ["files", "plan", "files read", "seek distance TB", "× physical order"]
    widths = [max(len(str(row[i])) for row in rows + [header]) for i in range(len(header))]
    line = lambda cells: "| " + " | ".join(str(c).ljust(w) for c, w in zip(cells, widths)) + " |"
    print(line(header))
    print("|" + "|".join("-" * (w + 2) for w in widths) + "|")
    for row in rows:
        print(line(row))


if __name__ == "__main__":
    main()

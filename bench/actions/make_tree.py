#!/usr/bin/env python3
"""The action benchmark's tree: PAIRS pairs of small files (4 to 64 KiB) and
LARGE pairs of 50 MB, each pair of equal bytes, every pair different; a/ and
b/ hold one file of each pair at the same relative path. Also writes
pairs.txt (kept TAB copy per line) for the bare-calls floor.

    make_tree.py DIR [PAIRS [LARGE]]
"""
import os
import random
import sys

root = sys.argv[1]
pairs = int(sys.argv[2]) if len(sys.argv) > 2 else 10000
large = int(sys.argv[3]) if len(sys.argv) > 3 else 5
rng = random.Random(17)
lines = []
for index in range(pairs + large):
    size = 50_000_000 if index >= pairs else rng.randint(4096, 65536)
    relative = "d%03d/f%05d" % (index % 100, index)
    data = rng.randbytes(size)
    for side in ("a", "b"):
        path = os.path.join(root, side, relative)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as out:
            out.write(data)
    lines.append("a/%s\tb/%s\n" % (relative, relative))
with open(os.path.join(root, "..", "pairs.txt"), "w") as out:
    out.writelines(lines)

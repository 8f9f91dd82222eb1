#!/usr/bin/env python3
"""A tree for the benchmark of the wide calls: FILES files in 100 directories,
two by two of one name (in neighbouring directories), every fourth a copy of
the one before it: a duplicate by name and by contents. With --names ascii every name is
ASCII, which both builds can open; with --names unicode the same tree with
names beyond any code page (CJK, Greek, emoji), which only the wide calls
can open."""
import argparse
import os
import random

parser = argparse.ArgumentParser()
parser.add_argument("root")
parser.add_argument("--files", type=int, default=5000)
parser.add_argument("--names", choices=["ascii", "unicode"], default="ascii")
arguments = parser.parse_args()

stems = {"ascii": "file", "unicode": "ファイル-αβγ-😀"}
stem = stems[arguments.names]
generator = random.Random(1)
previous = b""
for i in range(arguments.files):
    directory = os.path.join(arguments.root, f"d{i % 100:02d}")
    os.makedirs(directory, exist_ok=True)
    contents = previous if i % 4 == 3 else generator.randbytes(generator.randint(1, 4096))
    previous = contents
    with open(os.path.join(directory, f"{stem}{i // 2}.bin"), "wb") as out:
        out.write(contents)

#!/usr/bin/env python3
"""The groups of `dupfind --match content` against those of `jdupes -r` on one
generated tree: equal as sets of sets of paths. The tree has copies under
other names, files that differ only at their start, their end or in between,
and equal sizes with other contents; no empty files and no hard links, which
the two programs count differently.

    compare_with_jdupes.py DUPFIND WORK_DIR
Exit status 0 when equal, 1 when not, 77 when jdupes is not installed.
"""
import os
import random
import shutil
import subprocess
import sys


def make_tree(root):
    rng = random.Random(20261222)
    contents = []
    for k in range(60):
        size = rng.choice([1, 17, 4095, 4096, 4097, 8192, 8193, 20000, 70000])
        contents.append(bytes(rng.getrandbits(8) for _ in range(size)))
    paths = []
    for i in range(400):
        directory = os.path.join(root, *[f"d{rng.randrange(6)}" for _ in range(rng.randrange(1, 4))])
        os.makedirs(directory, exist_ok=True)
        data = bytearray(rng.choice(contents))
        change = rng.randrange(6)
        if change == 0:  # a near copy: one byte changed at its start, end or middle
            data[rng.choice([0, len(data) - 1, len(data) // 2])] ^= 0xFF
        path = os.path.join(directory, f"file {i}{rng.choice(['.jpg', '.JPG', '', '.txt'])}")
        with open(path, "wb") as out:
            out.write(bytes(data))
        paths.append(path)
    return paths


def groups_of(lines, parse):
    groups, group = set(), []
    for line in lines + [""]:
        if line.strip() == "":
            if len(group) >= 2:
                groups.add(frozenset(group))
            group = []
        else:
            group.append(parse(line))
    return groups


def main():
    dupfind, work = sys.argv[1], sys.argv[2]
    jdupes = shutil.which("jdupes")
    if jdupes is None:
        print("jdupes is not installed (scripts/install-deps.sh tests)")
        return 77
    shutil.rmtree(work, ignore_errors=True)
    root = os.path.join(work, "tree")
    os.makedirs(root)
    make_tree(root)

    ours = subprocess.run([dupfind, "--match", "content", "-q", root], capture_output=True, check=True)
    # A line: the size right-aligned in 10 columns, two spaces, the path.
    dupfind_groups = groups_of(ours.stdout.decode().split("\n"), lambda line: line.rstrip("\r")[12:])

    theirs = subprocess.run([jdupes, "-r", "-q", root], capture_output=True, check=True)
    jdupes_groups = groups_of(theirs.stdout.decode().split("\n"), lambda line: line)

    if dupfind_groups == jdupes_groups:
        print(f"{len(dupfind_groups)} groups, the same in both")
        return 0
    print("only dupfind:", sorted(sorted(g) for g in dupfind_groups - jdupes_groups))
    print("only jdupes:", sorted(sorted(g) for g in jdupes_groups - dupfind_groups))
    return 1


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""Generates a deterministic file tree for the whole-search benchmark.

The tree mixes what a duplicate search meets in practice:
  - unique files (random names and sizes, some sharing common names),
  - same name and size with identical contents, in groups of 2 to 5 across
    directories (the duplicates dupfind must report),
  - same name and size with other contents (read, but no group),
  - equal contents under other names (never read by dupfind),
  - empty files, some sharing a name (a group without being read),
  - names that differ only in case, with identical contents (a group),
in directories 3 to 6 levels deep. Most files are small, a few are large.

Beside the tree it writes:
  candidates.nul  every file whose (size, upper-cased name) equals another
                  file's, as NUL-separated absolute paths: the files dupfind
                  reads (plus the empty ones, which it need not open)
  manifest.json   counts, bytes and the groups dupfind should find
  complete        written last; a tree without it is regenerated

Usage: make_tree.py --files N --out DIR [--profile mixed|small] [--seed S]
"""

import argparse
import collections
import json
import os
import random
import shutil
import string
import struct
import sys

GENERATOR_VERSION = 1

# A profile: the share of all files per kind (the rest are unique files) and
# how large the files are.
#   mixed  what a disk holds: few candidates, mostly small files, a few large
#   small  many small files, most of them candidates: the cost per file shows
PROFILES = {
    "mixed": {
        "same_name_duplicates": 0.10,
        "same_name_other_contents": 0.03,
        "same_contents_other_names": 0.03,
        "empty": 0.02,
        "case_variants": 0.02,
        "sizes": "mixed",
    },
    "small": {
        "same_name_duplicates": 0.45,
        "same_name_other_contents": 0.15,
        "same_contents_other_names": 0.05,
        "empty": 0.01,
        "case_variants": 0.04,
        "sizes": "small",
    },
}
COMMON_NAMES_AMONG_UNIQUE = 0.05

FILES_PER_DIRECTORY = 40
CONTENT_POOL_BYTES = 16 * 1024 * 1024
LARGEST_FILE = 4 * 1024 * 1024

EXTENSIONS = [".txt", ".dat", ".jpg", ".png", ".doc", ".c", ".h", ".bin", ".log",
              ".mp3", ".pdf", ".xml", ".html", ".zip", ""]
NAME_LETTERS = string.ascii_lowercase + string.digits
COMMON_STEMS = ["readme", "index", "license", "notes", "thumbs", "desktop", "config",
                "makefile", "setup", "changes", "todo", "main", "image", "photo",
                "track", "report", "data", "backup", "default", "style"]


def random_size(rng, sizes="mixed"):
    """mixed: mostly small files, a few up to 4 MiB (mean about 14 KB);
    small: one page at most, mostly far less (mean about 1 KB)."""
    r = rng.random()
    if sizes == "small":
        if r < 0.80:
            return rng.randint(16, 1024)
        return rng.randint(1025, 4096)
    if r < 0.78:
        return rng.randint(16, 8 * 1024)
    if r < 0.98:
        return rng.randint(8 * 1024 + 1, 48 * 1024)
    if r < 0.999:
        return rng.randint(48 * 1024 + 1, 256 * 1024)
    return rng.randint(256 * 1024 + 1, LARGEST_FILE)


def random_stem(rng):
    length = rng.randint(4, 14)
    stem = "".join(rng.choice(NAME_LETTERS) for _ in range(length))
    if rng.random() < 0.2:
        cut = rng.randint(1, length - 1)
        stem = stem[:cut] + rng.choice("-_") + stem[cut:]
    if rng.random() < 0.3:
        stem = stem.capitalize()
    return stem


class TreePlan:
    def __init__(self, rng, file_count, profile):
        self.rng = rng
        self.file_count = file_count
        self.profile = PROFILES[profile]
        self.directories = self._make_directories(max(50, file_count // FILES_PER_DIRECTORY))
        self.names_in_directory = collections.defaultdict(set)  # upper-cased names
        self.used_upper_names = set()
        self.used_keys = set()  # (size, upper name) of the common-name files
        self.files = []  # (directory index, name, size, content id)
        self.groups = collections.Counter()        # dupfind groups planted, by kind
        self.group_members = collections.Counter()
        self.group_bytes = collections.Counter()
        self.next_content = 1

    def _make_directories(self, count):
        rng = self.rng
        # Small name pools near the root make branches share their upper levels.
        pool_sizes = [6, 8, 10, 12, 14, 16]
        pools = [[f"{''.join(rng.choice(string.ascii_lowercase) for _ in range(rng.randint(3, 8)))}{level}{i}"
                  for i in range(size)] for level, size in enumerate(pool_sizes)]
        seen = set()
        directories = []
        while len(directories) < count:
            depth = rng.randint(3, 6)
            path = tuple(rng.choice(pools[level]) for level in range(depth))
            if path not in seen:
                seen.add(path)
                directories.append(path)
        return directories

    def fresh_name(self):
        while True:
            name = random_stem(self.rng) + self.rng.choice(EXTENSIONS)
            if name.upper() not in self.used_upper_names:
                self.used_upper_names.add(name.upper())
                return name

    def new_content(self):
        content = self.next_content
        self.next_content += 1
        return content

    def distinct_directories(self, count, names):
        """`count` different directories where none of `names` is taken yet."""
        while True:
            chosen = self.rng.sample(range(len(self.directories)), count)
            if all(name.upper() not in self.names_in_directory[d] for d, name in zip(chosen, names)):
                return chosen

    def add_set(self, names, sizes, contents, kind=None):
        for directory, name, size, content in zip(self.distinct_directories(len(names), names), names, sizes, contents):
            self.names_in_directory[directory].add(name.upper())
            self.files.append((directory, name, size, content))
        if kind is not None:
            self.groups[kind] += 1
            self.group_members[kind] += len(names)
            self.group_bytes[kind] += sum(sizes)

    def plan(self):
        rng = self.rng
        n = self.file_count
        budget = {kind: int(n * share) for kind, share in self.profile.items() if kind != "sizes"}
        for kind, files in budget.items():
            planted = 0
            while files - planted >= 2:
                largest = 5 if kind == "same_name_duplicates" else 3
                k = min(rng.randint(2, largest), files - planted)
                planted += k
                self.plant(kind, k)
        while len(self.files) < n:
            self.plant_unique()
        rng.shuffle(self.files)

    def size(self):
        return random_size(self.rng, self.profile["sizes"])

    def plant(self, kind, k):
        rng = self.rng
        if kind == "same_name_duplicates":
            name, size, content = self.fresh_name(), self.size(), self.new_content()
            self.add_set([name] * k, [size] * k, [content] * k, kind)
        elif kind == "same_name_other_contents":
            name, size = self.fresh_name(), self.size()
            self.add_set([name] * k, [size] * k, [self.new_content() for _ in range(k)])
        elif kind == "same_contents_other_names":
            size, content = self.size(), self.new_content()
            self.add_set([self.fresh_name() for _ in range(k)], [size] * k, [content] * k)
        elif kind == "empty":
            if rng.random() < 0.5:
                name = self.fresh_name()
                self.add_set([name] * k, [0] * k, [0] * k, "empty_same_name")
            else:
                self.add_set([self.fresh_name() for _ in range(k)], [0] * k, [0] * k)
        elif kind == "case_variants":
            names = self.case_variants(k)
            size, content = self.size(), self.new_content()
            self.add_set(names, [size] * k, [content] * k, kind)

    def case_variants(self, k):
        """k names equal but for the case of their letters."""
        while True:
            base = self.fresh_name()
            letters = [i for i, c in enumerate(base) if c.isalpha()]
            if len(letters) < 3:
                continue
            variants = {base}
            while len(variants) < k:
                chars = list(base)
                for i in self.rng.sample(letters, self.rng.randint(1, len(letters))):
                    chars[i] = chars[i].swapcase()
                variants.add("".join(chars))
            return sorted(variants)

    def plant_unique(self):
        rng = self.rng
        if rng.random() < COMMON_NAMES_AMONG_UNIQUE:
            # A common name seen before, but never with this size.
            name = rng.choice(COMMON_STEMS) + rng.choice(EXTENSIONS)
            if rng.random() < 0.5:
                name = name.upper() if rng.random() < 0.5 else name.capitalize()
            size = self.size()
            key = (size, name.upper())
            if key in self.used_keys:
                return
            directory = rng.randrange(len(self.directories))
            if name.upper() in self.names_in_directory[directory]:
                return
            self.used_keys.add(key)
            self.names_in_directory[directory].add(name.upper())
            self.files.append((directory, name, size, self.new_content()))
            return
        self.add_set([self.fresh_name()], [self.size()], [self.new_content()])


def write_tree(plan, root, rng):
    pool = memoryview(rng.randbytes(CONTENT_POOL_BYTES))
    pool_offsets = {}
    for path in plan.directories:
        os.makedirs(os.path.join(root, *path), exist_ok=True)
    total_bytes = 0
    for directory, name, size, content in plan.files:
        path = os.path.join(root, *plan.directories[directory], name)
        with open(path, "wb") as f:
            if size > 0:
                # A content id in front keeps contents distinct; the rest is
                # a slice of random bytes, the same slice for the same id.
                header = struct.pack("<QQ", content, 0x5EED5EED5EED5EED)
                if content not in pool_offsets:
                    pool_offsets[content] = rng.randrange(CONTENT_POOL_BYTES - LARGEST_FILE)
                offset = pool_offsets[content]
                f.write(header[:size])
                if size > len(header):
                    f.write(pool[offset:offset + size - len(header)])
        total_bytes += size
    return total_bytes


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--files", type=int, required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--profile", choices=sorted(PROFILES), default="mixed")
    parser.add_argument("--seed", type=int, default=20240601)
    args = parser.parse_args()
    if args.files < 100:
        sys.exit("make_tree.py: --files must be at least 100")

    out = os.path.abspath(args.out)
    root = os.path.join(out, "tree")
    if os.path.exists(out):
        shutil.rmtree(out)
    os.makedirs(root)

    rng = random.Random(args.seed)
    plan = TreePlan(rng, args.files, args.profile)
    plan.plan()
    total_bytes = write_tree(plan, root, rng)

    keys = collections.Counter((size, name.upper()) for _, name, size, _ in plan.files)
    candidates = [(os.path.join(root, *plan.directories[d], name), size)
                  for d, name, size, _ in plan.files if keys[(size, name.upper())] > 1]
    candidates.sort()
    with open(os.path.join(out, "candidates.nul"), "wb") as f:
        for path, _ in candidates:
            f.write(os.fsencode(path) + b"\0")

    manifest = {
        "generator_version": GENERATOR_VERSION,
        "seed": args.seed,
        "profile": args.profile,
        "tree": root,
        "files": len(plan.files),
        "bytes": total_bytes,
        "directories": len(plan.directories),
        "candidates": len(candidates),
        "candidate_bytes": sum(size for _, size in candidates),
        "expected_groups": sum(plan.groups.values()),
        "expected_duplicate_files": sum(plan.group_members.values()),
        "expected_duplicate_bytes": sum(plan.group_bytes.values()),
        "groups_by_kind": dict(plan.groups),
    }
    with open(os.path.join(out, "manifest.json"), "w") as f:
        json.dump(manifest, f, indent=2)
        f.write("\n")
    with open(os.path.join(out, "complete"), "w") as f:
        f.write(f"{GENERATOR_VERSION} {args.files} {args.seed} {args.profile}\n")
    json.dump(manifest, sys.stdout, indent=2)
    print()


if __name__ == "__main__":
    main()

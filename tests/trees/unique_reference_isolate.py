#!/usr/bin/env python3
"""--unique, --reference and --isolate against an independent reading of their
rules on generated trees, under both rules; and --unique never opening a
file of a size no other file has (counted with strace).

    unique_reference_isolate.py DUPFIND WORK_DIR
Exit status 0 when every case agrees, 1 when one does not, 77 without strace.
"""
import os
import random
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from questions_support import files_below, reading_groups, run, text_groups, text_lines  # noqa: E402


def make_trees(root, seed):
    """Three trees sharing some contents; names repeat so that the name rule
    has work; sizes repeat with other contents."""
    rng = random.Random(seed)
    contents = [bytes(rng.getrandbits(8) for _ in range(rng.choice([1, 5, 100, 4096, 5000]))) for _ in range(25)]
    trees = {name: os.path.join(root, name) for name in ("photos", "backup", "archive")}
    for tree in trees.values():
        for i in range(60):
            directory = os.path.join(tree, *[f"d{rng.randrange(3)}" for _ in range(rng.randrange(0, 3))])
            os.makedirs(directory, exist_ok=True)
            data = bytearray(rng.choice(contents))
            if rng.randrange(5) == 0:
                data[rng.randrange(len(data))] ^= 0x55  # a near copy
            with open(os.path.join(directory, f"f{rng.randrange(40)}.jpg"), "wb") as out:
                out.write(bytes(data))
    # Sizes no other file has.
    for k, tree in enumerate(trees.values()):
        with open(os.path.join(tree, f"alone{k}.bin"), "wb") as out:
            out.write(b"x" * (7000 + k))
    return trees


def tree_of(path, trees):
    for name, tree in trees.items():
        if path.startswith(tree + os.sep):
            return name
    raise AssertionError(path)


def check(name, ours, expected, failures):
    if not expected:
        failures.append(name)
        print(f"{name}: the tree gives this case nothing to find")
    elif ours != expected:
        failures.append(name)
        print(f"{name}: differs\n  only dupfind: {sorted(map(str, ours - expected))[:10]}\n"
              f"  only the reading: {sorted(map(str, expected - ours))[:10]}")


def main():
    dupfind, work = sys.argv[1], sys.argv[2]
    if shutil.which("strace") is None:
        print("strace is not installed (scripts/install-deps.sh tests)")
        return 77
    failures = []
    for seed in (1, 2):
        shutil.rmtree(work, ignore_errors=True)
        trees = make_trees(os.path.join(work, "trees"), seed)
        photos, backup, archive = trees["photos"], trees["backup"], trees["archive"]
        every = {tree: files_below(path) for tree, path in trees.items()}
        for rule in ("content", "name"):
            case = f"seed {seed}, --match {rule}"
            searched = every["photos"] + every["backup"]
            groups = reading_groups(searched, rule)
            grouped = set().union(*groups) if groups else set()

            # --unique: the files in no group, as (size, path).
            out = run(dupfind, "--match", rule, "--unique", photos, backup).stdout
            unique = {(os.path.getsize(p), p) for p in searched if p not in grouped}
            if rule == "content":
                unique = {u for u in unique if u[0] > 0}
            check(f"{case}: --unique", set(text_lines(out)) - {None}, unique, failures)

            # --copies-under 2 and --copies-over 1: files by how many copies they have.
            copies = {}
            for g in groups:
                for p in g:
                    copies[p] = len(g) - 1
            counted = [p for p in searched if rule == "name" or os.path.getsize(p) > 0]
            by_copies = [(["--copies-under", "2"], lambda k: k < 2), (["--copies-over", "0"], lambda k: k > 0),
                         (["--copies-over", "0", "--copies-under", "2"], lambda k: k == 1)]
            if rule == "content":  # the name rule's groups here are pairs
                by_copies.append((["--copies-over", "1"], lambda k: k > 1))
            for options, keep in by_copies:
                out = run(dupfind, "--match", rule, *options, photos, backup).stdout
                expected = {(os.path.getsize(p), p) for p in counted if keep(copies.get(p, 0))}
                check(f"{case}: {' '.join(options)}", set(text_lines(out)) - {None}, expected, failures)

            # --reference archive: the groups that hold an archive file, those first.
            with_reference = reading_groups(searched + every["archive"], rule)
            expected = {frozenset(g) for g in with_reference if any(tree_of(p, trees) == "archive" for p in g)}
            out = run(dupfind, "--match", rule, "--reference", archive, photos, backup).stdout
            ours = text_groups(out)
            check(f"{case}: --reference", {frozenset(g) for g in ours}, expected, failures)
            for group in ours:
                members = [tree_of(p, trees) == "archive" for p in group]
                if members != sorted(members, reverse=True):
                    failures.append(f"{case}: --reference puts the reference files first")
                    print(f"{case}: a group's reference files are not first: {group}")

            # --unique --reference archive: files outside it with no copy inside it.
            out = run(dupfind, "--match", rule, "--unique", "--reference", archive, photos, backup).stdout
            copied = set()
            for g in with_reference:
                if any(tree_of(p, trees) == "archive" for p in g):
                    copied |= g
            expected = {(os.path.getsize(p), p) for p in searched if p not in copied}
            if rule == "content":
                expected = {u for u in expected if u[0] > 0}
            check(f"{case}: --unique --reference", set(text_lines(out)) - {None}, expected, failures)

            # --isolate: the groups of files found below two DIRs or more.
            out = run(dupfind, "--match", rule, "--isolate", photos, backup, archive).stdout
            all_groups = reading_groups(searched + every["archive"], rule)
            expected = {frozenset(g) for g in all_groups if len({tree_of(p, trees) for p in g}) >= 2}
            check(f"{case}: --isolate", {frozenset(g) for g in text_groups(out)}, expected, failures)

        # A reference reached through another path is still the reference:
        # inside a DIR, and through a symbolic link.
        inner = os.path.join(photos, "d0")
        if os.path.isdir(inner):
            out = run(dupfind, "--match", "content", "--reference", inner, photos).stdout
            files = every["photos"]
            expected = {frozenset(g) for g in reading_groups(files, "content")
                        if any(p.startswith(inner + os.sep) for p in g)}
            check(f"seed {seed}: a reference inside a DIR", {frozenset(g) for g in text_groups(out)}, expected, failures)
        link = os.path.join(work, "link-to-backup")
        os.symlink(backup, link)
        out = run(dupfind, "--match", "content", "--unique", "--reference", link, backup, photos).stdout
        files = every["photos"] + every["backup"]
        copied = set()
        for g in reading_groups(files, "content"):
            if any(tree_of(p, trees) == "backup" for p in g):
                copied |= g
        expected = {(os.path.getsize(p), p) for p in every["photos"] if p not in copied}
        check(f"seed {seed}: a reference through a link", set(text_lines(out)) - {None}, expected, failures)

    # --unique opens no file whose size no other file has, under both rules.
    for rule in ("content", "name"):
        log = os.path.join(work, f"strace-{rule}.txt")
        subprocess.run(["strace", "-f", "-qq", "-e", "trace=open,openat", "-o", log, dupfind, "-q", "-j", "4",
                        "--match", rule, "--unique", photos, backup, archive], capture_output=True, check=True)
        with open(log) as f:
            opened = [line for line in f if "alone" in line]
        if opened:
            failures.append(f"--match {rule} --unique opened a file of a size no other file has")
            print("".join(opened))
    # With --reference, a size no reference file has is not read either.
    log = os.path.join(work, "strace-reference.txt")
    with open(os.path.join(photos, "twin-a.bin"), "wb") as out, open(os.path.join(backup, "twin-b.bin"), "wb") as out2:
        out.write(b"y" * 9001)
        out2.write(b"y" * 9001)
    subprocess.run(["strace", "-f", "-qq", "-e", "trace=open,openat", "-o", log, dupfind, "-q", "--match", "content",
                    "--unique", "--reference", archive, photos, backup], capture_output=True, check=True)
    with open(log) as f:
        opened = [line for line in f if "twin-" in line]
    if opened:
        failures.append("--unique --reference opened a file of a size no reference file has")
        print("".join(opened))

    print("failed:" if failures else "every case agrees", *failures, sep="\n  ")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""--dirs and --dirs=contents on a table of copied trees, against an
independent reading of each sense (--dirs under both rules) and (--dirs)
beside Debian's rmlint -D.

A kept directory K (files, a sub-directory with one below it, an empty
directory, a symbolic link) and its copy C, changed by each case; the
reading computes the directory groups from the file system itself, and
the table says how many near copies the summary counts (the same in both
senses) and whether rmlint -D (-T df,dd: duplicate files and directories
only) finds the same, or why not.

    whole_directories.py DUPFIND WORK_DIR
Exit status 0 when every case agrees, 1 when one does not.
"""
import fnmatch
import json
import os
import shutil
import stat
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from questions_support import text_lines  # noqa: E402

AS_NOBODY = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"]


def make_kept(k):
    os.makedirs(os.path.join(k, "sub", "deep"))
    os.makedirs(os.path.join(k, "empty"))
    for path, data in (("a.txt", b"alpha\n"), ("sub/b.txt", b"beta beta\n"), ("sub/deep/c.txt", b"gamma gamma gamma\n"),
                       ("sub/deep/d.txt", b"delta\n")):
        with open(os.path.join(k, path), "wb") as out:
            out.write(data)
    os.symlink("a.txt", os.path.join(k, "link"))


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as out:
        out.write(data)


def change_byte(path):
    with open(path, "r+b") as f:
        data = bytearray(f.read())
        data[0] ^= 1
        f.seek(0)
        f.write(data)


def hard_link_outside(c, work):
    outside = os.path.join(work, "outside")
    os.makedirs(outside, exist_ok=True)
    os.remove(os.path.join(c, "a.txt"))
    write(os.path.join(outside, "a.txt"), b"alpha\n")
    os.link(os.path.join(outside, "a.txt"), os.path.join(c, "a.txt"))


def bind_mount_inside(c, work):
    elsewhere = os.path.join(work, "elsewhere")
    shutil.copytree(os.path.join(c, "sub"), elsewhere, symlinks=True)
    subprocess.run(["mount", "--bind", elsewhere, os.path.join(c, "sub")], check=True)


SAME = "the same"
# name, change to C (c, work), options, near copies counted, rmlint column:
# SAME or why it differs.
CASES = [
    ("an exact copy", lambda c, w: None, [], 0, SAME),
    ("nested copies: only the topmost, three of them",
     lambda c, w: shutil.copytree(c, os.path.join(w, "t", "X", "inner"), symlinks=True), [], 0, SAME),
    ("a copy with one extra file", lambda c, w: write(os.path.join(c, "extra.txt"), b"extra\n"), [], 0, SAME),
    ("one byte changed", lambda c, w: change_byte(os.path.join(c, "sub", "deep", "c.txt")), [], 0, SAME),
    ("an extra empty directory", lambda c, w: os.makedirs(os.path.join(c, "sub", "nothing")), [], 0,
     "rmlint ignores empty directories and finds the sub-directories the same"),
    ("a renamed file", lambda c, w: os.rename(os.path.join(c, "a.txt"), os.path.join(c, "a2.txt")), [], 0, SAME),
    # A copy in the looser sense only.
    ("files moved to other sub-directories", lambda c, w: (
        os.rename(os.path.join(c, "sub", "deep", "c.txt"), os.path.join(c, "c moved.txt")),
        os.rename(os.path.join(c, "a.txt"), os.path.join(c, "sub", "deep", "a.txt"))), [], 0, SAME),
    # rmlint has no exclude, filter or size limit: it sees the extra file, so
    # for it too the directories are not copies.
    ("an excluded file", lambda c, w: write(os.path.join(c, "sub", "skip.tmp"), b"left out\n"), ["-x", "*.tmp"], 1,
     SAME),
    ("a file a filter leaves out", lambda c, w: write(os.path.join(c, "sub", "note.dat"), b"left out\n"),
     ["-f", "*.txt"], 1, SAME),
    ("a file a size limit leaves out", lambda c, w: write(os.path.join(c, "sub", "big.txt"), b"b" * 100),
     ["--max-size", "50"], 1, SAME),
    # Its counterpart in K is then a file with no copy: K's tree differs, so
    # neither is a near copy.
    ("an unreadable file", lambda c, w: os.chmod(os.path.join(c, "sub", "deep", "c.txt"), 0), ["AS NOBODY"], 0,
     "rmlint, run as root, reads the file: the directories are copies for it"),
    ("a hidden directory inside", lambda c, w: write(os.path.join(c, "sub", ".cache", "x.txt"), b"hidden\n"), [], 1,
     SAME),
    ("a hidden directory searched", lambda c, w: write(os.path.join(c, "sub", ".cache", "x.txt"), b"hidden\n"),
     ["--hidden"], 0, SAME),
    ("a symbolic link with another target", lambda c, w: (os.remove(os.path.join(c, "link")),
                                                          os.symlink("sub/b.txt", os.path.join(c, "link"))), [], 0,
     SAME),
    ("a special file", lambda c, w: os.mkfifo(os.path.join(c, "sub", "pipe")), [], 1, SAME),
    ("a hard link leading outside", hard_link_outside, [], 1,
     "rmlint counts the hard link's contents: the directories are copies for it"),
    ("a bind mount inside (as root)", bind_mount_inside, ["ROOT"], 1,
     "rmlint does not look at mounts: it finds the directories copies"),
]


def mount_points():
    with open("/proc/self/mountinfo") as f:
        return {line.split()[4].replace("\\040", " ") for line in f}


def unmount(path):
    # A bind mount of the same file system shows no other device: ask the table.
    if path in mount_points():
        subprocess.run(["umount", path], check=True)


def looked_at(entry_path, name, is_dir, options, as_nobody):
    """False when the search leaves this entry out or cannot compare it."""
    if "-x" in options and fnmatch.fnmatch(name, options[options.index("-x") + 1]):
        return False
    st = os.lstat(entry_path)
    if is_dir:
        return not (name.startswith(".") and "--hidden" not in options)
    if stat.S_ISLNK(st.st_mode):
        return True
    if not stat.S_ISREG(st.st_mode) or st.st_nlink > 1 or st.st_size == 0:
        return False
    if "-f" in options and not fnmatch.fnmatch(name, options[options.index("-f") + 1]):
        return False
    if "--max-size" in options and st.st_size > int(options[options.index("--max-size") + 1]):
        return False
    if as_nobody and not st.st_mode & stat.S_IROTH:
        return False
    return True


def reading(root, options, sense="tree"):
    """The directory groups by the rule, read from the file system: sets of
    paths. By tree, a directory is its entries by name; by contents, the
    sorted list of its tree's files' bytes and links' texts, names and
    directories left out."""
    as_nobody = "AS NOBODY" in options
    described, files_in, depth_of = {}, {}, {}
    mounts = mount_points()

    def describe(directory):
        # A mount is walked, but neither it nor what holds it is a copy.
        items, whole, files, held = [], directory not in mounts, 0, []
        for name in sorted(os.listdir(directory)):
            path = os.path.join(directory, name)
            is_dir = os.path.isdir(path) and not os.path.islink(path)
            if not looked_at(path, name, is_dir, options, as_nobody):
                whole = False
                continue
            if is_dir:
                child, child_files, child_held = describe(path)
                whole = whole and child is not None and path not in mounts
                files += child_files
                items.append((name, "d", child))
                held += child_held
            elif os.path.islink(path):
                items.append((name, "l", os.readlink(path)))
                held.append(("l", os.readlink(path)))
            else:
                with open(path, "rb") as f:
                    data = f.read()
                items.append((name, "f", data))
                held.append(("f", data))
                files += 1
        description = (tuple(items) if sense == "tree" else tuple(sorted(held))) if whole else None
        described[directory], files_in[directory] = description, files
        depth_of[directory] = directory.count(os.sep)
        return description, files, held

    describe(root)
    classes = {}
    for directory, description in described.items():
        if description is not None and files_in[directory] > 0 and directory != root:
            classes.setdefault(description, []).append(directory)

    def inside(d, others):
        return any(d == c or d.startswith(c + os.sep) for c in others)

    # The largest trees first, so that the outermost copy is settled first;
    # in the looser sense a directory holding only another is no copy of it.
    def order(members):
        depth = min(depth_of[d] for d in members)
        return depth if sense == "tree" else (-len(described[members[0]]), depth)

    inside_copy, groups = set(), set()
    for members in sorted(classes.values(), key=order):
        members = sorted(d for d in members if not inside(d, inside_copy))
        members = [d for d in members if not inside(d, [o for o in members if o != d])]
        if len(members) >= 2:
            groups.add(frozenset(d + os.sep for d in members))
            inside_copy.update(members[1:])
    return groups


def dupfind_groups(output):
    groups, group = set(), []
    for line in output.decode("utf-8", "surrogateescape").split("\n") + [""]:
        if line == "":
            if group:
                groups.add(frozenset(group))
            group = []
            continue
        group.append(line)
    directories = set()
    for group in groups:
        paths = [line.split("  ", 2)[-1].lstrip() for line in group]
        if all(p.endswith("/") for p in paths):
            directories.add(frozenset(p.split(" files  ", 1)[-1].split(" file  ", 1)[-1] for p in paths))
    return directories


def rmlint_groups(root, work):
    out = os.path.join(work, "rmlint.json")
    subprocess.run(["rmlint", "-D", "-T", "df,dd", "-o", f"json:{out}", root], capture_output=True, cwd=work)
    with open(out) as f:
        entries = json.load(f)[1:-1]
    groups = {}
    for entry in entries:
        if entry.get("type") == "duplicate_dir":
            groups.setdefault(entry["checksum"], set()).add(entry["path"] + os.sep)
    return {frozenset(g) for g in groups.values() if len(g) >= 2}


def main():
    dupfind, work = sys.argv[1], sys.argv[2]
    have_rmlint = shutil.which("rmlint") is not None
    failures, table = [], []
    for name, change, options, near_expected, rmlint_note in CASES:
        if "ROOT" in options and os.geteuid() != 0:
            print(f"{name}: skipped, it needs root (a bind mount)")
            continue
        unmount(os.path.join(work, "t", "C", "sub"))
        shutil.rmtree(work, ignore_errors=True)
        root = os.path.join(work, "t")
        os.makedirs(root)
        os.chmod(work, 0o755)
        make_kept(os.path.join(root, "K"))
        shutil.copytree(os.path.join(root, "K"), os.path.join(root, "C"), symlinks=True)
        change(os.path.join(root, "C"), work)
        search = [o for o in options if o not in ("AS NOBODY", "ROOT")]
        prefix = AS_NOBODY if "AS NOBODY" in options and os.geteuid() == 0 else []
        try:
            result = subprocess.run(prefix + [dupfind, "--match", "content", "--dirs", "-j", "1", *search, root],
                                    capture_output=True)
            # Any thread count gives the same results.
            pooled = subprocess.run(prefix + [dupfind, "--match", "content", "--dirs", "-j", "4", *search, root],
                                    capture_output=True)
            if pooled.stdout != result.stdout:
                failures.append(f"{name}: four threads")
                print(f"{name}: four threads give other results:\n{pooled.stdout.decode()}\n{result.stdout.decode()}")
            expected = reading(root, options)
            ours = dupfind_groups(result.stdout)
            summary = result.stderr.decode()
            near = 0
            for line in summary.splitlines():
                if " but for something in it not compared" in line:
                    near = int(line.split(" ")[0])
            # Under the name rule a file's counterpart at the same relative
            # path has its name: the same reading.
            by_name = subprocess.run(prefix + [dupfind, "--match", "name", "--dirs", *search, root], capture_output=True)
            verdict = "agrees"
            if ours != expected:
                verdict = f"differs: dupfind {sorted(map(sorted, ours))}, the reading {sorted(map(sorted, expected))}"
            elif near != near_expected:
                verdict = f"counts {near} near copies, not {near_expected}"
            elif dupfind_groups(by_name.stdout) != expected:
                verdict = f"differs by name: dupfind {sorted(map(sorted, dupfind_groups(by_name.stdout)))}"
            if verdict != "agrees":
                failures.append(name)
            rmlint_text = "not installed"
            if have_rmlint:
                theirs = rmlint_groups(root, work)
                rmlint_text = "the same groups" if theirs == ours else f"{sorted(map(sorted, theirs))}"
                if (theirs == ours) != (rmlint_note == SAME):
                    failures.append(f"{name}: beside rmlint")
                    rmlint_text += " (the table expected " + ("the same" if rmlint_note == SAME else "a difference") + ")"
                elif rmlint_note != SAME:
                    rmlint_text = "differs, as expected: " + rmlint_note
            # The looser sense on the same tree, against its reading.
            loose = subprocess.run(prefix + [dupfind, "--match", "content", "--dirs=contents", "-j", "1", *search, root],
                                   capture_output=True)
            loose_pooled = subprocess.run(
                prefix + [dupfind, "--match", "content", "--dirs=contents", "-j", "4", *search, root], capture_output=True)
            loose_expected = reading(root, options, "contents")
            loose_ours = dupfind_groups(loose.stdout)
            loose_near = 0
            for line in loose.stderr.decode().splitlines():
                if " but for something in it not compared" in line:
                    loose_near = int(line.split(" ")[0])
            loose_verdict = "agrees"
            if loose_ours != loose_expected:
                loose_verdict = (f"differs: dupfind {sorted(map(sorted, loose_ours))}, "
                                 f"the reading {sorted(map(sorted, loose_expected))}")
            elif loose_near != near_expected:
                loose_verdict = f"counts {loose_near} near copies, not {near_expected}"
            elif loose_pooled.stdout != loose.stdout:
                loose_verdict = "four threads give other results"
            if loose_verdict != "agrees":
                failures.append(f"{name}: --dirs=contents")
            table.append(f"{name:40} {verdict}; near copies {near}; rmlint: {rmlint_text}; "
                         f"--dirs=contents {loose_verdict}")
        finally:
            unmount(os.path.join(root, "C", "sub"))
    print("\n".join(table))
    print("failed:" if failures else "every case agrees", *failures, sep="\n  ")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""dupfind --dirs --remove on 500 directory pairs, killed with SIGKILL at
random moments: after each kill, every file's bytes are still at its path or
in the other directory of its pair, and one directory of every pair is
still whole.

    killed_directory_removal.py DUPFIND WORK_DIR
Exit status 0 when every run keeps that, 1 when one does not.
"""
import os
import random
import shutil
import signal
import subprocess
import sys
import time

PAIRS = 500
KILLS = 12


def make_pairs(root):
    """Pair i: "k" and "c" below p<i>, alike; contents of their own."""
    for i in range(PAIRS):
        for side in ("k", "c"):
            base = os.path.join(root, f"p{i:03}", side)
            os.makedirs(os.path.join(base, "sub"))
            for name, data in (("a.bin", b"a%d" % i * 300), ("sub/b.bin", b"b%d" % i * 900),
                               ("sub/c.bin", b"c%d" % i * 5000)):
                with open(os.path.join(base, name), "wb") as out:
                    out.write(data)


def listing(directory):
    """Every file below `directory` by its relative path, with its bytes."""
    found = {}
    for here, _, names in os.walk(directory):
        for name in names:
            path = os.path.join(here, name)
            with open(path, "rb") as f:
                found[os.path.relpath(path, directory)] = f.read()
    return found


def main():
    dupfind, work = sys.argv[1], sys.argv[2]
    rng = random.Random(20270101)
    shutil.rmtree(work, ignore_errors=True)
    pristine = os.path.join(work, "pristine")
    make_pairs(pristine)
    expected = [listing(os.path.join(pristine, f"p{i:03}", "k")) for i in range(PAIRS)]
    root = os.path.join(work, "tree")

    # How long a whole run takes, to kill within it.
    shutil.copytree(pristine, root)
    started = time.monotonic()
    subprocess.run([dupfind, "-q", "--match", "content", "--dirs", "--remove", root], capture_output=True, check=True)
    whole = time.monotonic() - started
    removed = sum(1 for i in range(PAIRS) for side in ("k", "c")
                  if not os.path.isdir(os.path.join(root, f"p{i:03}", side)))
    failures = []
    if removed != PAIRS:
        failures.append(f"a whole run removed {removed} directories, not {PAIRS}")

    midway = 0  # runs killed while they removed
    # On a busy machine a kill may land before or after the removals: more
    # runs are made until one was killed while it removed.
    runs = 0
    for run in range(3 * KILLS):
        if run >= KILLS and midway > 0:
            break
        runs += 1
        shutil.rmtree(root)
        shutil.copytree(pristine, root)
        child = subprocess.Popen([dupfind, "-q", "--match", "content", "--dirs", "--remove", root],
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(rng.uniform(0, whole))
        child.send_signal(signal.SIGKILL)
        child.wait()
        gone = sum(1 for i in range(PAIRS) for side in ("k", "c")
                   if not os.path.isdir(os.path.join(root, f"p{i:03}", side)))
        midway += 1 if 0 < gone < PAIRS else 0
        for i in range(PAIRS):
            pair = os.path.join(root, f"p{i:03}")
            sides = {side: listing(os.path.join(pair, side)) if os.path.isdir(os.path.join(pair, side)) else None
                     for side in ("k", "c")}
            if sides["k"] != expected[i] and sides["c"] != expected[i]:
                failures.append(f"run {run}: neither directory of pair {i} is whole")
            # Whatever else is in the pair's directory (a copy set aside) holds
            # only the pair's bytes.
            for name in os.listdir(pair):
                for relative, data in listing(os.path.join(pair, name)).items():
                    if expected[i].get(relative) != data:
                        failures.append(f"run {run}: {name}/{relative} in pair {i} holds other bytes")
    if midway == 0:
        failures.append("no run was killed while it removed directories")
    print(f"{runs} runs killed within {whole:.2f} s, {midway} while removing:", "every pair kept a whole directory" if not failures else "")
    print("\n".join(failures[:20]))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

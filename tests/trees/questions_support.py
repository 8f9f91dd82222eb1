"""What the tests of the three questions share: running dupfind, reading its
layouts, and an independent reading of the two rules on a tree."""
import os
import subprocess
import zlib


def run(dupfind, *arguments, check=True):
    result = subprocess.run([dupfind, "-q", *arguments], capture_output=True)
    if check and result.returncode != 0:
        raise SystemExit(f"dupfind {' '.join(arguments)} ended with {result.returncode}: {result.stderr.decode()}")
    return result


def text_lines(output):
    """The text layout's lines as (size, path); empty lines as None."""
    lines = []
    for line in output.decode("utf-8", "surrogateescape").split("\n"):
        line = line.rstrip("\r")
        lines.append(None if line == "" else (int(line[:10]), line[12:]))
    return lines


def text_groups(output):
    groups, group = [], []
    for line in text_lines(output) + [None]:
        if line is None:
            if group:
                groups.append(group)
            group = []
        else:
            group.append(line[1])
    return groups


def files_below(directory, hidden=False):
    """Every regular file below `directory` as the walk sees it: no links followed."""
    found = []
    for here, subdirectories, names in os.walk(directory):
        subdirectories[:] = [d for d in subdirectories if hidden or not d.startswith(".")]
        for name in names:
            path = os.path.join(here, name)
            if os.path.isfile(path) and not os.path.islink(path):
                found.append(path)
    return found


def key_of(path, rule):
    with open(path, "rb") as f:
        data = f.read()
    if rule == "content":
        return data
    return (len(data), os.path.basename(path).upper(), zlib.crc32(data))


def reading_groups(paths, rule):
    """The groups of the rule among `paths`: sets of two or more paths."""
    by_key = {}
    for path in paths:
        if rule == "content" and os.path.getsize(path) == 0:
            continue  # empty files take part only with --min-size 0
        by_key.setdefault(key_of(path, rule), []).append(path)
    return [set(group) for group in by_key.values() if len(group) >= 2]

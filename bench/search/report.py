#!/usr/bin/env python3
"""Prints the table of the whole-search benchmark from what run.sh measured.

Reads, in the work directory: times-N.json (hyperfine), results.tsv (peak
resident sizes, path bytes) and dupfind's results files; in each tree's
directory: manifest.json (what the generator planted).
"""

import argparse
import json
import os
import sys

WHAT = {
    "find": "floor (a): `find -type f -printf '%s %f\\n'`",
    "candidates": "floor (b): `xargs -0 cat` of the candidate files",
    "dupfind": "size + name + CRC-32 (reads candidates only)",
    "dupfind-reference": "same, checksum byte at a time in 256-byte reads",
    "fdupes": "contents only, names ignored (reads more)",
    "jdupes": "contents only, names ignored (reads more)",
    "rdfind": "contents only, names ignored (reads more)",
    "duff": "contents only, names ignored (reads more)",
}


def groups_in(path):
    """(groups, files, bytes) of a results file: runs of non-empty lines."""
    groups = files = size = 0
    in_group = False
    with open(path, "rb") as f:
        for line in f.read().split(b"\r\n"):
            if line:
                groups += not in_group
                files += 1
                size += int(line.lstrip().split(b" ", 1)[0].replace(b",", b""))
                in_group = True
            else:
                in_group = False
    return groups, files, size


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--work", required=True)
    parser.add_argument("--bench-dir", required=True)
    parser.add_argument("--sizes", nargs="+", required=True)
    args = parser.parse_args()

    measured = {}
    with open(os.path.join(args.work, "results.tsv")) as f:
        for line in f:
            n, tool, key, value = line.rstrip("\n").split("\t")
            measured[(n, tool, key)] = int(value)

    rows = []
    notes = []
    failed = False
    for n in args.sizes:
        with open(os.path.join(args.bench_dir, f"files-{n}", "manifest.json")) as f:
            manifest = json.load(f)
        with open(os.path.join(args.work, f"times-{n}.json")) as f:
            times = {r["command"]: r for r in json.load(f)["results"]}
        floor = times["find"]["median"] + times["candidates"]["median"]
        files = measured[(n, "dupfind", "files")]
        path_bytes = measured[(n, "dupfind", "path_bytes")] / files
        baseline = measured[(n, "dupfind", "baseline_rss")]
        for tool, result in times.items():
            rss = measured.get((n, tool, "rss"))
            per_file = ""
            if tool.startswith("dupfind") and rss is not None:
                gross = (rss - baseline) * 1024 / files
                per_file = f"{gross:.0f} − {path_bytes:.0f} = {gross - path_bytes:.0f}"
            rows.append([
                f"{files:,}", tool, WHAT.get(tool, ""),
                f"{result['median']:.3f}", f"±{result['stddev']:.3f}" if result.get("stddev") else "",
                f"{result['median'] / floor:.2f}",
                f"{rss / 1024:.1f}" if rss is not None else "",
                per_file,
            ])
        rows.append([f"{files:,}", "(a)+(b)", "the floor", f"{floor:.3f}", "", "1.00", "", ""])

        # dupfind's results against what the generator planted.
        expected = (manifest["expected_groups"], manifest["expected_duplicate_files"],
                    manifest["expected_duplicate_bytes"])
        for tool, name in (("dupfind", "dupfind"), ("dupfind-reference", "reference")):
            path = os.path.join(args.work, f"{name}-{n}.txt")
            if not os.path.exists(path):
                continue
            found = groups_in(path)
            ok = found == expected
            failed = failed or not ok
            notes.append(f"{files:,} files: {tool} found {found[0]:,} groups, {found[1]:,} files, "
                         f"{found[2]:,} bytes; planted {expected[0]:,}, {expected[1]:,}, {expected[2]:,}: "
                         f"{'OK' if ok else 'MISMATCH'}")
        notes.append(f"{files:,} files: tree {manifest['bytes'] / 1e6:,.0f} MB in {manifest['directories']:,} "
                     f"directories; {manifest['candidates']:,} candidates of {manifest['candidate_bytes'] / 1e6:,.1f} MB; "
                     f"paths {path_bytes:.0f} bytes a file on average; dupfind's baseline RSS {baseline / 1024:.1f} MiB")

    header = ["files", "tool", "matches by", "median s", "stddev", "× (a)+(b)", "peak RSS MiB",
              "dupfind B/file: RSS − paths"]
    widths = [max(len(str(row[i])) for row in rows + [header]) for i in range(len(header))]

    def line(cells):
        return "| " + " | ".join(str(c).ljust(w) for c, w in zip(cells, widths)) + " |"

    print(line(header))
    print("|" + "|".join("-" * (w + 2) for w in widths) + "|")
    for row in rows:
        print(line(row))
    print()
    for note in notes:
        print(note)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())

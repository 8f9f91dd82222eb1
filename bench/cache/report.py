#!/usr/bin/env python3
"""Prints the tables of the hash cache's benchmark from what run.sh measured.

Reads, in the work directory: times-TAG-RULE-STATE.json (hyperfine; the
commands fdfind, without, first and second) and figures.tsv (whether the
results matched, the summary's figures, the cache file's size, the peak
memory of the runs). Exits 1 when
a run with the cache gave other results than the run without it.

Usage: report.py WORK_DIR RUNS COLD
"""

import json
import os
import sys

TARGETS = {
    ("warm", "second/fdfind"): 0.6,
    ("cold", "second/fdfind"): 1.0,
    ("warm", "first/without"): 1.1,
    ("cold", "first/without"): 1.1,
}
MOST_BYTES_PER_ENTRY = 150
# A narrower search with the cache costs no more than the full one.
MOST_FILTERED_TO_FULL = 1.0
# The cache costs a search at most this much of its peak memory.
MOST_PEAK_TO_WITHOUT = 1.2


def times(work, tag, rule, state):
    path = os.path.join(work, f"times-{tag}-{rule}-{state}.json")
    if not os.path.exists(path):
        return None
    with open(path) as file:
        data = json.load(file)
    return {result["command"]: (result["median"], len(result["times"]), result["stddev"] or 0.0)
            for result in data["results"]}


def verdict(value, target):
    return "met" if value <= target else "missed"


def main():
    work = sys.argv[1]
    figures = {}
    with open(os.path.join(work, "figures.tsv")) as file:
        for line in file:
            tag, rule, what, value = line.rstrip("\n").split("\t")
            figures[(tag, rule, what)] = value
    tags = sorted({tag for tag, _, _ in figures}, key=lambda tag: int(tag.split("-")[0]))
    failed = False

    print("| files | rule | cache | fdfind -S s | without s | first with --cache s | second with --cache s "
          "| second / fdfind (target) | first / without (target) |")
    print("|---|---|---|---|---|---|---|---|---|")
    for tag in tags:
        for rule in ("name", "content"):
            for state in ("warm", "cold"):
                measured = times(work, tag, rule, state)
                if measured is None:
                    continue
                cell = {name: f"{median:.3f} ({runs}, ±{stddev:.3f})" for name, (median, runs, stddev) in measured.items()}
                second = measured["second"][0] / measured["fdfind"][0]
                first = measured["first"][0] / measured["without"][0]
                second_target = TARGETS[(state, "second/fdfind")]
                first_target = TARGETS[(state, "first/without")]
                files = f"{int(tag.split('-')[0]):,}" + (" small" if tag.endswith("-small") else "")
                print(f"| {files} | {rule} | {state} | {cell['fdfind']} | {cell['without']} | {cell['first']} "
                      f"| {cell['second']} | **{second:.2f}** (at most {second_target}: {verdict(second, second_target)}) "
                      f"| **{first:.2f}** (at most {first_target}: {verdict(first, first_target)}) |")
    print()
    print("| files | rule | results with the cache = without | second run: answered, read "
          "| cache file: bytes, entries, path bytes, bytes per entry with its path (target: beyond its path) "
          "| a tenth changed: files changed, of them hashed by the rule, answered, read, seconds, same results |")
    print("|---|---|---|---|---|---|")
    for tag in tags:
        for rule in ("name", "content"):
            same = figures.get((tag, rule, "same_results"), "?")
            second = figures.get((tag, rule, "second_run"), "?")
            size, entries, path_bytes, per_entry = figures.get((tag, rule, "cache_file"), "? ? ? 0").split()
            changed = figures.get((tag, rule, "tenth_changed"), "? ? ? ? ? ?").split()
            if same != "yes" or ((tag, rule, "tenth_changed") in figures and changed[5] != "yes"):
                failed = True
            reads_only_changed = len(changed) == 6 and changed[3] == changed[1]
            per_entry_value = float(per_entry)
            print(f"| {tag} | {rule} | {same} | {second} | {int(size):,} B, {int(entries):,}, {int(path_bytes):,} B, "
                  f"**{per_entry_value:.1f}** (at most {MOST_BYTES_PER_ENTRY}: "
                  f"{verdict(per_entry_value, MOST_BYTES_PER_ENTRY)}) "
                  f"| {', '.join(changed[:5])}, {changed[5] if len(changed) == 6 else '?'}: "
                  f"{'reads exactly the changed files it hashes' if reads_only_changed else 'READS OTHERS TOO'} |")
    print()
    print("| files | rule | second run, full s | second run with --filter s (a fifteenth of the files) "
          "| filtered / full (target) |")
    print("|---|---|---|---|---|")
    for tag in tags:
        for rule in ("name", "content"):
            measured = figures.get((tag, rule, "filter_vs_full"))
            if measured is None:
                continue
            full, narrow, ratio = measured.split()
            print(f"| {tag} | {rule} | {full} | {narrow} | **{ratio}** (at most {MOST_FILTERED_TO_FULL}: "
                  f"{verdict(float(ratio), MOST_FILTERED_TO_FULL)}) |")
    print()
    print("| files | rule | peak without the cache MB | first with --cache MB | second with --cache MB "
          "| first / without (target) | second / without (target) |")
    print("|---|---|---|---|---|---|---|")
    for tag in tags:
        for rule in ("name", "content"):
            measured = figures.get((tag, rule, "peak_memory"))
            if measured is None:
                continue
            without, first, second = (int(kilobytes) / 1024 for kilobytes in measured.split())
            cells = []
            for value in (first / without, second / without):
                cells.append(f"**{value:.2f}** (at most {MOST_PEAK_TO_WITHOUT}: {verdict(value, MOST_PEAK_TO_WITHOUT)})")
            print(f"| {tag} | {rule} | {without:.0f} | {first:.0f} | {second:.0f} | {cells[0]} | {cells[1]} |")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())

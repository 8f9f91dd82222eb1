#!/usr/bin/env python3
"""Prints the tables of the whole-search benchmark from what run.sh measured.

Reads, in the work directory: times-TAG-STATE-TOOL.json (hyperfine, STATE warm
or cold), results.tsv (peak resident sizes, path bytes, timeouts) and
dupfind's results files; in each tree's directory: manifest.json (what the
generator planted). Exits 1 when dupfind's groups under the name rule differ
from what was planted, or two thread counts give different results.
"""

import argparse
import collections
import filecmp
import json
import os
import sys

RULE_NAME = "name"
RULE_CONTENT = "content"

# tool: (what it does, the rule it follows)
WHAT = {
    "find": ("listing floor: `find -type f -printf '%s %p\\n'`", ""),
    "fdfind": ("parallel listing floor: `fdfind -u -t f .`", ""),
    "fdfind-sizes": ("parallel listing with sizes: `fdfind -u -t f -S +0b .`", ""),
    "candidates": ("reading floor: `xargs -0 cat` of the name rule's candidates", ""),
    "dupfind": ("`dupfind` (default threads)", RULE_NAME),
    "dupfind-j1": ("`dupfind -j 1`", RULE_NAME),
    "dupfind-jN": ("`dupfind -j {threads}`", RULE_NAME),
    "dupfind-before": ("`dupfind` as of {before}, before the parallel search", RULE_NAME),
    "dupfind-base": ("`dupfind` as of {base}, before the read plan", RULE_NAME),
    "dupfind-base-j1": ("`dupfind -j 1` as of {base}", RULE_NAME),
    "dupfind-base-content": ("`dupfind --match content` as of {base}", RULE_CONTENT),
    "dupfind-reference": ("`dupfind-reference`: byte-at-a-time checksum", RULE_NAME),
    "dupfind-content": ("`dupfind --match content` (default threads)", RULE_CONTENT),
    "dupfind-content-j1": ("`dupfind --match content -j 1`", RULE_CONTENT),
    "dupfind-content-jN": ("`dupfind --match content -j {threads}`", RULE_CONTENT),
    "jdupes": ("`jdupes -r -q`", RULE_CONTENT),
    "fdupes": ("`fdupes -r -q`", RULE_CONTENT),
    "rdfind": ("`rdfind -dryrun true`", RULE_CONTENT),
    "duff": ("`duff -r`", RULE_CONTENT),
    "rmlint": ("`rmlint -T df -o fdupes:/dev/null`", RULE_CONTENT),
}
PEERS = ["jdupes", "fdupes", "rdfind", "duff", "rmlint"]
NAME_RULE_PEERS = ["jdupes", "fdupes", "rmlint"]
STATES = ["warm", "cold"]

# (tree profile, cache, ratio): (at least / at most, the target). A ratio
# above 1 means the denominator is faster. Every target is at the default
# thread count, each ratio within one run.
TARGETS = {
    ("mixed", "warm", "dupfind/fdfind-sizes"): ("at most", 1.05),
    ("mixed", "cold", "dupfind/fdfind-sizes"): ("at most", 1.3),
    ("mixed", "warm", "dupfind/best"): ("at most", 1.1),
    ("mixed", "cold", "dupfind/best"): ("at most", 1.1),
    ("mixed", "warm", "jdupes/dupfind-content"): ("at least", 8.0),
    ("mixed", "cold", "jdupes/dupfind-content"): ("at least", 10.0),
    ("mixed", "warm", "peer/dupfind-content"): ("at least", 5.0),
    ("mixed", "cold", "peer/dupfind-content"): ("at least", 5.0),
    ("small", "warm", "dupfind/fdfind-sizes"): ("at most", 1.5),
    ("small", "cold", "dupfind/fdfind-sizes"): ("at most", 2.0),
    # "No slower than before": 1, within the runs' noise.
    ("mixed", "warm", "dupfind-j1/base-j1"): ("at most", 1.05),
    ("mixed", "cold", "dupfind-j1/base-j1"): ("at most", 1.05),
    ("small", "warm", "dupfind-j1/base-j1"): ("at most", 1.05),
    ("small", "cold", "dupfind-j1/base-j1"): ("at most", 1.05),
}


def groups_in(path):
    """(groups, files, bytes) of a results file: runs of non-empty lines."""
    groups = files = size = 0
    in_group = False
    with open(path, "rb") as f:
        for line in f.read().replace(b"\r\n", b"\n").split(b"\n"):
            if line:
                groups += not in_group
                files += 1
                size += int(line.lstrip().split(b" ", 1)[0].replace(b",", b""))
                in_group = True
            else:
                in_group = False
    return groups, files, size


def read_measured(work):
    measured = collections.defaultdict(dict)
    with open(os.path.join(work, "results.tsv")) as f:
        for line in f:
            tag, tool, key, value = line.rstrip("\n").split("\t")
            measured[(tag, tool)][key] = int(value)
    return measured


def read_times(work, tag, state, tool):
    path = os.path.join(work, f"times-{tag}-{state}-{tool}.json")
    if not os.path.exists(path):
        return None
    try:
        with open(path) as f:
            result = json.load(f)["results"][0]
    except (ValueError, KeyError, IndexError):
        return None  # hyperfine stopped before writing its figures
    return {"median": result["median"], "stddev": result.get("stddev") or 0.0, "runs": len(result["times"])}


class Time:
    """A median, or a bound when the command was stopped."""

    def __init__(self, seconds, bound=False):
        self.seconds = seconds
        self.bound = bound

    def text(self):
        return f"> {self.seconds:.0f}" if self.bound else f"{self.seconds:.3f}"


def ratio_text(numerator, denominator):
    if numerator is None or denominator is None:
        return None, ""
    value = numerator.seconds / denominator.seconds
    if numerator.bound and denominator.bound:
        return None, "?"
    prefix = "> " if numerator.bound else "< " if denominator.bound else ""
    return value, f"{prefix}{value:.2f}"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--work", required=True)
    parser.add_argument("--bench-dir", required=True)
    parser.add_argument("--tags", nargs="+", required=True)
    parser.add_argument("--threads", default="N")
    parser.add_argument("--before", default="the last serial commit")
    parser.add_argument("--base", default="the last commit before the read plan")
    args = parser.parse_args()
    measured = read_measured(args.work)

    rows, ratio_rows, notes = [], [], []
    failed = False
    for tag in args.tags:
        with open(os.path.join(args.bench_dir, f"files-{tag}", "manifest.json")) as f:
            manifest = json.load(f)
        facts = measured[(tag, "all")]
        files = facts["files"]
        profile = manifest.get("profile", "mixed")
        label = f"{files:,}" + ("" if profile == "mixed" else f" {profile}")
        path_bytes = facts["path_bytes"] / files
        baseline = measured[(tag, "dupfind")].get("baseline_rss")
        tools_baseline = {tool: m["baseline_rss"] for (t, tool), m in measured.items() if t == tag and "baseline_rss" in m}

        times = {}
        for tool in WHAT:
            m = measured.get((tag, tool), {})
            for state in STATES:
                t = read_times(args.work, tag, state, tool)
                if t is not None and f"failed_{state}" not in m:
                    times[(tool, state)] = Time(t["median"])
                    times[(tool, state, "runs")] = t["runs"]
                    times[(tool, state, "stddev")] = t["stddev"]
                elif "timeout" in m:
                    times[(tool, state)] = Time(m["timeout"], bound=True)
        for tool, (what, rule) in WHAT.items():
            m = measured.get((tag, tool), {})
            if not m and not any((tool, s) in times for s in STATES):
                continue
            cells = [label, tool, rule, what.format(threads=args.threads, before=args.before, base=args.base)]
            for state in STATES:
                t = times.get((tool, state))
                if t is None:
                    cells += ["failed" if f"failed_{state}" in m or "failed_first" in m else "", ""]
                    continue
                runs = times.get((tool, state, "runs"))
                spread = times.get((tool, state, "stddev"))
                cells += [t.text(), f"{runs}" + (f", ±{spread:.3f}" if runs and runs > 1 else "") if runs else ""]
            rss = m.get("rss")
            cells.append(f"{rss / 1024:.1f}" if rss is not None else "")
            per_file = ""
            if tool in tools_baseline and rss is not None:
                gross = (rss - tools_baseline[tool]) * 1024 / files
                per_file = f"{gross:.0f} − {path_bytes:.0f} = {gross - path_bytes:.0f}"
            cells.append(per_file)
            rows.append(cells)

        # The ratios the product is judged by, each within one run.
        def add_ratio(state, key, what, numerator, denominator, numerator_name, denominator_name):
            value, text = ratio_text(times.get((numerator, state)), times.get((denominator, state)))
            if not text:
                return
            verdict = ""
            target = TARGETS.get((profile, state, key))
            if target is not None and value is not None:
                kind, limit = target
                met = value <= limit if kind == "at most" else value >= limit
                if times[(numerator, state)].bound and kind == "at most":
                    met = False
                verdict = f"{kind} {limit:g}: {'met' if met else 'MISSED'}"
            ratio_rows.append([label, state, what, f"{numerator_name} / {denominator_name}", text, verdict])

        for state in STATES:
            add_ratio(state, "dupfind/fdfind", "name rule vs the parallel listing floor", "dupfind", "fdfind",
                      "dupfind", "fdfind")
            add_ratio(state, "dupfind/fdfind-sizes", "name rule vs the parallel listing with sizes", "dupfind",
                      "fdfind-sizes", "dupfind", "fdfind -S")
            add_ratio(state, "dupfind/find", "name rule vs the listing floor", "dupfind", "find", "dupfind", "find")
            add_ratio(state, "dupfind-jN/fdfind", "name rule, every thread reading, vs fdfind", "dupfind-jN",
                      "fdfind", f"dupfind -j {args.threads}", "fdfind")
            add_ratio(state, "dupfind-jN/fdfind-sizes", "name rule, every thread reading, vs fdfind -S",
                      "dupfind-jN", "fdfind-sizes", f"dupfind -j {args.threads}", "fdfind -S")
            add_ratio(state, "jdupes/dupfind", "jdupes vs dupfind, name rule (x faster)", "jdupes", "dupfind",
                      "jdupes", "dupfind")
            add_ratio(state, "jdupes/dupfind-jN", "jdupes vs dupfind, every thread reading (x faster)", "jdupes",
                      "dupfind-jN", "jdupes", f"dupfind -j {args.threads}")
            add_ratio(state, "dupfind-j1/dupfind", "one thread vs the default", "dupfind-j1", "dupfind",
                      "dupfind -j 1", "dupfind")
            add_ratio(state, "dupfind-jN/dupfind", f"{args.threads} threads vs the default", "dupfind-jN",
                      "dupfind", f"dupfind -j {args.threads}", "dupfind")
            add_ratio(state, "before/j1", "before the parallel search vs one thread now", "dupfind-before",
                      "dupfind-j1", "dupfind-before", "dupfind -j 1")
            measured_counts = [(times[(t, state)].seconds, t) for t in ("dupfind-j1", "dupfind-jN")
                               if (t, state) in times and not times[(t, state)].bound]
            if measured_counts:
                best = min(measured_counts)[1]
                add_ratio(state, "dupfind/best", "the default vs the best thread count measured", "dupfind", best,
                          "dupfind", "dupfind " + ("-j 1" if best == "dupfind-j1" else f"-j {args.threads}"))
            add_ratio(state, "dupfind-j1/base-j1", "one thread now vs one thread before the read plan",
                      "dupfind-j1", "dupfind-base-j1", "dupfind -j 1", f"dupfind -j 1 as of {args.base}")
            add_ratio(state, "base/dupfind", "the default before the read plan vs now (x faster)", "dupfind-base",
                      "dupfind", f"dupfind as of {args.base}", "dupfind")
            add_ratio(state, "base-content/content", "content rule, default before the read plan vs now (x faster)",
                      "dupfind-base-content", "dupfind-content", f"dupfind --match content as of {args.base}",
                      "dupfind --match content")
            add_ratio(state, "jdupes/dupfind-content", "jdupes vs dupfind, content rule (x faster)", "jdupes",
                      "dupfind-content", "jdupes", "dupfind --match content")
            known = [(times[(p, state)], p) for p in PEERS if (p, state) in times and not times[(p, state)].bound]
            if known:
                fastest = min(known, key=lambda pair: pair[0].seconds)[1]
                add_ratio(state, "peer/dupfind-content", f"fastest peer ({fastest}) vs dupfind, content rule "
                          "(x faster)", fastest, "dupfind-content", fastest, "dupfind --match content")
            if known:
                add_ratio(state, "peer/dupfind-content-jN", f"fastest peer ({fastest}) vs dupfind -j "
                          f"{args.threads}, content rule (x faster)", fastest, "dupfind-content-jN", fastest,
                          f"dupfind --match content -j {args.threads}")
            add_ratio(state, "content-j1/content", "content rule, one thread vs the default", "dupfind-content-j1",
                      "dupfind-content", "dupfind --match content -j 1", "dupfind --match content")

        def rss_of(tool):
            return measured.get((tag, tool), {}).get("rss")

        for tool, peers, what in (("dupfind", NAME_RULE_PEERS, "peak memory, name rule"),
                                  ("dupfind-content", PEERS, "peak memory, content rule")):
            own = rss_of(tool)
            known = [(rss_of(p), p) for p in peers if rss_of(p) is not None]
            if own is None or not known:
                continue
            lowest, peer = min(known)
            value = own / lowest
            verdict = f"at most 1: {'met' if value <= 1 else 'MISSED'}"
            ratio_rows.append([label, "warm", f"{what} vs the lowest peer ({peer})",
                               f"{own / 1024:.1f} / {lowest / 1024:.1f} MiB", f"{value:.2f}", verdict])

        # dupfind's results against what the generator planted.
        expected = (manifest["expected_groups"], manifest["expected_duplicate_files"],
                    manifest["expected_duplicate_bytes"])
        for tool in ("dupfind", "dupfind-j1", "dupfind-jN", "dupfind-before", "dupfind-base", "dupfind-base-j1",
                     "dupfind-reference"):
            path = os.path.join(args.work, f"{tool}-{tag}.txt")
            if not os.path.exists(path):
                continue
            found = groups_in(path)
            ok = found == expected
            failed = failed or not ok
            notes.append(f"{label} files: {tool} found {found[0]:,} groups, {found[1]:,} files, "
                         f"{found[2]:,} bytes; planted {expected[0]:,}, {expected[1]:,}, {expected[2]:,}: "
                         f"{'OK' if ok else 'MISMATCH'}")
        for one, other in (("dupfind", "dupfind-j1"), ("dupfind", "dupfind-jN"), ("dupfind", "dupfind-base"),
                           ("dupfind-content", "dupfind-content-j1"), ("dupfind-content", "dupfind-content-jN"),
                           ("dupfind-content", "dupfind-base-content")):
            a = os.path.join(args.work, f"{one}-{tag}.txt")
            b = os.path.join(args.work, f"{other}-{tag}.txt")
            if os.path.exists(a) and os.path.exists(b):
                same = filecmp.cmp(a, b, shallow=False)
                failed = failed or not same
                notes.append(f"{label} files: {one} and {other} wrote "
                             f"{'the same results' if same else 'DIFFERENT RESULTS'}")
        content = os.path.join(args.work, f"dupfind-content-{tag}.txt")
        if os.path.exists(content):
            found = groups_in(content)
            notes.append(f"{label} files: dupfind --match content found {found[0]:,} groups, {found[1]:,} files, "
                         f"{found[2]:,} bytes")
        notes.append(f"{label} files: tree {manifest['bytes'] / 1e6:,.0f} MB in {manifest['directories']:,} "
                     f"directories; {manifest['candidates']:,} name-rule candidates of "
                     f"{manifest['candidate_bytes'] / 1e6:,.1f} MB; paths {path_bytes:.0f} bytes a file on "
                     f"average" + (f"; dupfind's baseline RSS {baseline / 1024:.1f} MiB" if baseline else ""))

    def table(header, body):
        widths = [max(len(str(row[i])) for row in body + [header]) for i in range(len(header))]

        def line(cells):
            return "| " + " | ".join(str(c).ljust(w) for c, w in zip(cells, widths)) + " |"

        print(line(header))
        print("|" + "|".join("-" * (w + 2) for w in widths) + "|")
        for row in body:
            print(line(row))

    table(["files", "tool", "rule", "command", "warm s", "runs, ±", "cold s", "runs, ±", "peak RSS MiB",
           "dupfind B/file: RSS − paths"], rows)
    print()
    table(["files", "cache", "ratio", "of", "×", "target"], ratio_rows)
    print()
    for note in notes:
        print(note)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env bash
# Every benchmark in one command, reported in one table: the checksum on a
# cached 256 MiB file and in memory, then the whole search on the generated
# trees next to the other tools; then the hash cache's own tables.
#
#   bench/run-all.sh
#
# The settings of bench/checksum/run.sh, bench/search/run.sh and
# bench/cache/run.sh apply.
set -uo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# Installed here, in sight, rather than inside the runs whose output is kept.
"$here/../scripts/install-deps.sh" bench || exit 1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

status=0
"$here/checksum/run.sh" >"$scratch/checksum.txt" 2>&1 || status=1
"$here/search/run.sh" >"$scratch/search.txt" 2>&1 || status=1
"$here/cache/run.sh" >"$scratch/cache.txt" 2>"$scratch/cache-progress.txt" || status=1

python3 - "$scratch/checksum.txt" "$scratch/search.txt" <<'PY'
import re, sys

rows = []
checksum = open(sys.argv[1], errors="replace").read().splitlines()
for line in checksum:
    match = re.match(r"^  ((?:file|memory)[^:]*): (.*?)\s+([0-9.]+)$", line)
    if match:
        rows.append(("checksum, " + match.group(1), match.group(2), match.group(3) + " GB/s"))
for line in checksum:
    if " the time of plain reading" in line or "x the reference" in line:
        rows.append(("checksum, ratio", line.strip(), ""))

# The search prints two tables: the figures of each command, then the ratios.
for line in open(sys.argv[2], errors="replace").read().splitlines():
    cells = [cell.strip() for cell in line.strip().strip("|").split("|")]
    if not line.startswith("|") or (cells[0] and set(cells[0]) <= {"-", ":"}) or cells[0] == "files":
        continue
    if len(cells) == 10:
        files, tool, rule, command, warm, _, cold, _, rss, per_file = cells
        figures = [f for f in (warm and f"warm {warm} s", cold and f"cold {cold} s", rss and f"{rss} MiB peak",
                               per_file and f"{per_file} B/file above the paths") if f]
        rows.append(("search, %s files" % files, "%s (%s)" % (tool, rule or "floor"), ", ".join(figures)))
    elif len(cells) == 6:
        files, cache, ratio, of, value, target = cells
        rows.append(("search, %s files, %s" % (files, cache), "%s: %s" % (ratio, of),
                     "%s x" % value + (", " + target if target else "")))

widths = [max(len(row[i]) for row in rows + [("benchmark", "what", "figures")]) for i in range(3)]
def show(cells):
    print("| " + " | ".join(cell.ljust(width) for cell, width in zip(cells, widths)) + " |")
show(("benchmark", "what", "figures"))
print("|" + "|".join("-" * (width + 2) for width in widths) + "|")
for row in rows:
    show(row)
PY
echo
echo "Hash cache:"
cat "$scratch/cache.txt"
exit $status

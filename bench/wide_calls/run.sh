#!/usr/bin/env bash
# What the console program's wide calls cost, in one command: dupfind.exe
# (wide calls) beside dupfind_ansi_calls.exe (the same program linked with
# the dialog's ANSI calls), both under Wine on one tree of ASCII names, and
# dupfind.exe alone on the same tree with names beyond any code page. Warm
# and, as root, cold (caches dropped before every run); medians of hyperfine.
#
#   bench/wide_calls/run.sh
#
# Settings (environment):
#   BENCH_BUILD_DIR  the Windows Release build used (build/bench-win32)
#   BENCH_FILES      files in each tree (5000)
#   BENCH_RUNS       timed runs of each row (5)
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(cd "$here/../.." && pwd)
build_dir=${BENCH_BUILD_DIR:-$repo/build/bench-win32}
files=${BENCH_FILES:-5000}
runs=${BENCH_RUNS:-5}
work=/tmp/dupfinder-bench/wide-calls-$files

"$repo/scripts/install-deps.sh" bench windows
cmake --preset win32 -S "$repo" -B "$build_dir" -DDUPFINDER_BUILD_BENCHMARKS=ON -DDUPFINDER_TESTS=OFF > /dev/null
cmake --build "$build_dir" --target dupfind dupfind_ansi_calls > /dev/null

for names in ascii unicode; do
    [ -d "$work/$names" ] || python3 "$here/make_tree.py" "$work/$names" --files "$files" --names "$names"
done
prefix="$build_dir/wine-prefix"
"$repo/scripts/wine-prefix.sh" setup "$prefix" > /dev/null
trap '"$repo/scripts/wine-prefix.sh" cleanup "$prefix" > /dev/null' EXIT
run="$build_dir/wine-run.sh"
wide="$build_dir/cli/dupfind.exe"
ansi="$build_dir/bench/wide_calls/dupfind_ansi_calls.exe"
# A Linux path as Wine's drive Z: names it, single-quoted in the commands.
windows() { echo "Z:${1//\//\\}"; }

rows=()
add_row() {  # name, command
    rows+=("$1" "$2")
}
for rule in name content; do
    add_row "ANSI calls, ASCII names, --match $rule" \
        "$run $ansi -q -j1 --match $rule -o '$(windows "$work/results.txt")' '$(windows "$work/ascii")'"
    add_row "wide calls, ASCII names, --match $rule" \
        "$run $wide -q -j1 --match $rule -o '$(windows "$work/results.txt")' '$(windows "$work/ascii")'"
    add_row "wide calls, Unicode names, --match $rule" \
        "$run $wide -q -j1 --match $rule -o '$(windows "$work/results.txt")' '$(windows "$work/unicode")'"
done

find "$work/ascii" "$work/unicode" -type f -exec cat {} + > /dev/null  # warm the page cache
cold=1
if ! { sync && echo 3 > /proc/sys/vm/drop_caches; } 2> /dev/null; then
    cold=0
    echo "COLD ROWS SKIPPED: the caches cannot be dropped (not root)"
fi

measure() {  # caches, then the rows' names and commands
    local caches=$1
    local prepare=()
    [ "$caches" = cold ] && prepare=(--prepare 'sync; echo 3 > /proc/sys/vm/drop_caches')
    local arguments=()
    for ((i = 0; i < ${#rows[@]}; i += 2)); do arguments+=(-n "${rows[i]}" "${rows[i + 1]}"); done
    hyperfine --style none --warmup 1 --runs "$runs" "${prepare[@]}" --export-json "$work/$caches.json" \
        "${arguments[@]}" > /dev/null
}
measure warm
[ "$cold" = 1 ] && measure cold

python3 - "$work" "$files" "$cold" <<'PYTHON'
import json, statistics, sys
work, files, cold = sys.argv[1], sys.argv[2], sys.argv[3] == "1"
print(f"{files} files under Wine, one thread; medians in seconds; ratio to the ANSI calls' row of the same rule")
print()
print("| row | warm | ratio | cold | ratio |")
print("|---|---|---|---|---|")
tables = {caches: {r["command"]: statistics.median(r["times"]) for r in json.load(open(f"{work}/{caches}.json"))["results"]}
          for caches in (["warm", "cold"] if cold else ["warm"])}
for name in tables["warm"]:
    base = name.replace("wide calls, Unicode names", "ANSI calls, ASCII names").replace("wide calls", "ANSI calls")
    cells = []
    for caches in ("warm", "cold"):
        if caches not in tables:
            cells += ["-", "-"]
            continue
        value = tables[caches][name]
        cells += [f"{value:.3f}", f"{value / tables[caches][base]:.2f}"]
    print(f"| {name} | " + " | ".join(cells) + " |")
PYTHON

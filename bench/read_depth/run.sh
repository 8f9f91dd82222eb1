#!/usr/bin/env bash
# The read-depth benchmark, in one command: a cold content search by default
# (reads in flight as deep as the disk takes them) beside the same search
# with no reads beyond the cores (--read-depth = cores, the former default)
# and beside the floor reader (floor_reader.cpp: open, read the first
# 64 KiB and close each candidate, in index-number order) on 15, 64 and 128
# threads; the page cache dropped before every run, the commands taken in
# turn, round after round, so that the load of a shared machine falls on all
# of them alike. Then the same warm. Prints each command's range and median
# and its ratio to the floor's best.
#
#   bench/read_depth/run.sh
#
# Settings (environment):
#   BENCH_DIR        where the tree goes (/tmp/dupfinder-bench)
#   BENCH_SIZE       the tree: N files of bench/search/make_tree.py's mixed profile (200000)
#   BENCH_ROUNDS     rounds (5)
#   BENCH_FLOOR      the floor reader's thread counts ("15 64 128")
#   BENCH_BUILD_DIR  the Release build used (build/bench-native)
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(cd "$here/../.." && pwd)
bench_dir=${BENCH_DIR:-/tmp/dupfinder-bench}
sizes=${BENCH_SIZE:-200000}
rounds=${BENCH_ROUNDS:-5}
floors=${BENCH_FLOOR:-"15 64 128"}
build_dir=${BENCH_BUILD_DIR:-$repo/build/bench-native}
cores=$(nproc)
say() { printf '%s\n' "$*" >&2; }

if ! { [ "$(id -u)" -eq 0 ] && [ -w /proc/sys/vm/drop_caches ]; }; then
    say "run.sh: the cold runs drop the page cache, which needs root"
    exit 1
fi
"$repo/scripts/install-deps.sh" bench
say "building dupfind and floor_reader in $build_dir"
cmake --preset native -S "$repo" -B "$build_dir" -DDUPFINDER_BUILD_BENCHMARKS=ON -DDUPFINDER_TESTS=OFF >/dev/null
cmake --build "$build_dir" --target dupfind floor_reader -j 6 >/dev/null
dupfind=$build_dir/cli/dupfind
floor=$build_dir/bench/read_depth/floor_reader

# shellcheck source=../search/trees.sh
source "$repo/bench/search/trees.sh"
make_trees
tree=$bench_dir/files-${tags[0]}
list=$bench_dir/read-depth-candidates.nul
"$floor" list "$tree" "$list"

commands=("dupfind --match content" "dupfind --match content --read-depth $cores")
for threads in $floors; do commands+=("floor $threads"); done
times=$(mktemp)
trap 'rm -f "$times"' EXIT

run() {  # prints the seconds one command takes
    local command=$1 started ended
    case $command in
    floor*) "$floor" read "$list" "${command#floor }" 2>/dev/null ;;
    dupfind*)
        started=$(date +%s.%N)
        # shellcheck disable=SC2086
        "$dupfind" -q ${command#dupfind } -o /dev/null "$tree" > /dev/null 2>&1
        ended=$(date +%s.%N)
        echo "$ended - $started" | bc -l | awk '{ printf "%.3f\n", $1 }'
        ;;
    esac
}

for state in cold warm; do
    for ((round = 1; round <= rounds; ++round)); do
        for command in "${commands[@]}"; do
            if [ "$state" = cold ]; then
                sync
                echo 3 > /proc/sys/vm/drop_caches
            else
                run "$command" > /dev/null  # the tree in memory
            fi
            printf '%s\t%s\t%s\n' "$state" "$command" "$(run "$command")" >> "$times"
        done
    done
done

python3 - "$times" "$cores" <<'PY'
import statistics, sys
rows = [line.rstrip("\n").split("\t") for line in open(sys.argv[1])]
cores = sys.argv[2]
for state in ("cold", "warm"):
    by = {}
    for s, command, seconds in rows:
        if s == state:
            by.setdefault(command, []).append(float(seconds))
    floor_best = min(statistics.median(v) for c, v in by.items() if c.startswith("floor"))
    print(f"{state} ({len(next(iter(by.values())))} rounds, {cores} cores); ratio: median / the floor's best median")
    for command, values in by.items():
        median = statistics.median(values)
        print(f"  {command:<40} {min(values):6.3f}-{max(values):6.3f} s  median {median:6.3f}  ratio {median / floor_best:5.2f}")
PY

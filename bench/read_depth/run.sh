#!/usr/bin/env bash
# The read-depth benchmark, in one command. Cold (the page cache dropped
# before every run) and then warm, the commands taken in turn, round after
# round, so that the load of a shared machine falls on all of them alike:
#
#   content rule: `dupfind --match content` by default (reads in flight as
#     deep as the disk takes them), the same with --read-depth = cores (the
#     former default), the floor reader (floor_reader.cpp: open, read the
#     first 64 KiB and close each of the content rule's candidates, in
#     index-number order) on each of BENCH_FLOOR's thread counts, and the
#     io_uring reader (uring_reader.cpp: the same reads as linked requests)
#     at each of BENCH_URING's depths, a ring a core;
#   name rule: `dupfind --match name` by default, `fdfind -u -t f -S +0b`
#     (listing every file with its size, as the walk does) and the floor
#     reader on the name rule's candidates.
#
# Prints each command's range and median and its ratio: the content rule's
# rows and the io_uring reader's to the floor's best median; the name rule's
# to fdfind's median plus the best median of the floor on its candidates.
#
#   bench/read_depth/run.sh
#
# Settings (environment):
#   BENCH_DIR        where the tree goes (/tmp/dupfinder-bench)
#   BENCH_SIZE       the tree: N files of bench/search/make_tree.py's mixed
#                    profile, or N:small (200000)
#   BENCH_ROUNDS     rounds (5)
#   BENCH_FLOOR      the floor reader's thread counts ("15 64 128")
#   BENCH_URING      the io_uring reader's depths ("128 256"; "" for none)
#   BENCH_WARM       1 to time warm runs too (1)
#   BENCH_BUILD_DIR  the Release build used (build/bench-native)
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(cd "$here/../.." && pwd)
bench_dir=${BENCH_DIR:-/tmp/dupfinder-bench}
sizes=${BENCH_SIZE:-200000}
rounds=${BENCH_ROUNDS:-5}
floors=${BENCH_FLOOR:-"15 64 128"}
urings=${BENCH_URING-"128 256"}
warm=${BENCH_WARM:-1}
build_dir=${BENCH_BUILD_DIR:-$repo/build/bench-native}
cores=$(nproc)
say() { printf '%s\n' "$*" >&2; }

if ! { [ "$(id -u)" -eq 0 ] && [ -w /proc/sys/vm/drop_caches ]; }; then
    say "run.sh: the cold runs drop the page cache, which needs root"
    exit 1
fi
"$repo/scripts/install-deps.sh" bench
say "building dupfind, floor_reader and uring_reader in $build_dir"
cmake --preset native -S "$repo" -B "$build_dir" -DDUPFINDER_BUILD_BENCHMARKS=ON -DDUPFINDER_TESTS=OFF >/dev/null
cmake --build "$build_dir" --target dupfind floor_reader -j 6 >/dev/null
dupfind=$build_dir/cli/dupfind
floor=$build_dir/bench/read_depth/floor_reader
uring=$build_dir/bench/read_depth/uring_reader
if [ -n "$urings" ] && ! cmake --build "$build_dir" --target uring_reader -j 6 >/dev/null 2>&1; then
    say "no uring_reader (liburing-dev missing?): its rows are left out"
    urings=""
fi

# shellcheck source=../search/trees.sh
source "$repo/bench/search/trees.sh"
make_trees
tree=$bench_dir/files-${tags[0]}
list=$bench_dir/read-depth-candidates-${tags[0]}.nul
names=$bench_dir/read-depth-name-candidates-${tags[0]}.nul
"$floor" list "$tree" "$list"
"$floor" list-names "$tree" "$names"

commands=("dupfind --match content" "dupfind --match content --read-depth $cores")
for threads in $floors; do commands+=("floor $threads"); done
for depth in $urings; do commands+=("uring $depth"); done
commands+=("dupfind --match name" "fdfind")
for threads in $floors; do commands+=("names-floor $threads"); done
times=$(mktemp)
trap 'rm -f "$times"' EXIT

seconds_of() {  # prints the seconds the command in "$@" takes
    local started ended
    started=$(date +%s.%N)
    "$@" > /dev/null 2>&1
    ended=$(date +%s.%N)
    echo "$ended - $started" | bc -l | awk '{ printf "%.3f\n", $1 }'
}

run() {  # prints the seconds one command takes
    local command=$1
    case $command in
    floor*) "$floor" read "$list" "${command#floor }" 2>/dev/null ;;
    names-floor*) "$floor" read "$names" "${command#names-floor }" 2>/dev/null ;;
    uring*) "$uring" read "$list" "${command#uring }" "$cores" 2>/dev/null ;;
    fdfind) seconds_of fdfind -u -t f -S +0b . "$tree" ;;
    # shellcheck disable=SC2086
    dupfind*) seconds_of "$dupfind" -q ${command#dupfind } -o /dev/null "$tree" ;;
    esac
}

states=(cold)
[ "$warm" = 1 ] && states+=(warm)
for state in "${states[@]}"; do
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

python3 - "$times" "$cores" "$tree" <<'PY'
import statistics, sys
rows = [line.rstrip("\n").split("\t") for line in open(sys.argv[1])]
cores, tree = sys.argv[2], sys.argv[3]
for state in ("cold", "warm"):
    by = {}
    for s, command, seconds in rows:
        if s == state:
            by.setdefault(command, []).append(float(seconds))
    if not by:
        continue
    median = {c: statistics.median(v) for c, v in by.items()}
    floor_best = min(m for c, m in median.items() if c.startswith("floor"))
    names_floor = min(m for c, m in median.items() if c.startswith("names-floor"))
    name_base = median["fdfind"] + names_floor
    print(f"{state}, {tree} ({len(next(iter(by.values())))} rounds, {cores} cores)")
    print(f"  content: ratio to the floor's best median ({floor_best:.3f} s); "
          f"name: to fdfind + the best floor on its candidates ({median['fdfind']:.3f} + {names_floor:.3f} s)")
    for command, values in by.items():
        base = name_base if command == "dupfind --match name" else floor_best
        ratio = f"ratio {median[command] / base:5.2f}" if not command.startswith(("fdfind", "names-floor")) else ""
        print(f"  {command:<40} {min(values):6.3f}-{max(values):6.3f} s  median {median[command]:6.3f}  {ratio}")
PY

#!/usr/bin/env bash
# dupfind-fleet against one dupfind over the same trees: four machines of a
# local cluster (one worker process each) over four generated trees, side by
# side with one `dupfind --match content` over the four trees, warm, then
# both again with their hash caches (a second run, nothing changed). Every
# figure is a median of BENCH_RUNS runs and the ratios are within one run.
#
#   bench/fleet/run.sh
#
# Settings (environment):
#   BENCH_DIR    where the trees and caches go (/tmp/dupfinder-bench-fleet)
#   BENCH_FILES  files per tree (200000)
#   BENCH_RUNS   timed runs per command (3)
#   BENCH_BUILD  the native build whose dupfind and dupfind-fleet run (build/native)
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(cd "$here/../.." && pwd)
bench_dir=${BENCH_DIR:-/tmp/dupfinder-bench-fleet}
files=${BENCH_FILES:-200000}
runs=${BENCH_RUNS:-3}
build=$(cd "${BENCH_BUILD:-$repo/build/native}" && pwd)
dupfind=$build/cli/dupfind
fleet=$build/cli/dupfind-fleet
[ -x "$dupfind" ] && [ -x "$fleet" ] || { echo "build $build first (cmake --build --preset native)" >&2; exit 1; }

# Four machines' trees, each its own seed: copies within a tree and, from a
# directory of tree 0 copied into every other, across machines.
trees=()
for k in 0 1 2 3; do
    made=$bench_dir/m$k-$files
    if [ ! -e "$made/complete" ]; then
        rm -rf "$made"
        python3 "$repo/bench/search/make_tree.py" --files "$files" --out "$made" --seed $((20240601 + k)) >/dev/null
    fi
    # A few thousand files of tree 0, copied once into each other tree.
    if [ "$k" -gt 0 ] && [ ! -e "$made/tree/from-m0" ]; then
        shared=$(find "$bench_dir/m0-$files/tree" -mindepth 2 -maxdepth 2 -type d | LC_ALL=C sort | head -1)
        cp -r "$shared" "$made/tree/from-m0"
    fi
    trees+=("$made/tree")
done

# The median of `runs` timings of a command, in seconds, after one warm-up run.
median() {
    local times=()
    "$@" >/dev/null 2>&1
    for _ in $(seq "$runs"); do
        local start end
        start=$(date +%s.%N)
        "$@" >/dev/null 2>&1
        end=$(date +%s.%N)
        times+=("$(echo "$end - $start" | bc)")
    done
    printf '%s\n' "${times[@]}" | LC_ALL=C sort -g | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'
}

machines=()
for k in 0 1 2 3; do machines+=("m$k=${trees[$k]}"); done
local_run() { "$dupfind" -q --match content --format json "${trees[@]}"; }
fleet_run() { "$fleet" --local -q --format json "${machines[@]}"; }
empty=$bench_dir/empty
mkdir -p "$empty"
empty_run() { "$fleet" --local -q --format json m0="$empty" m1="$empty" m2="$empty" m3="$empty"; }
local_cached() { XDG_CACHE_HOME=$bench_dir/cache-local "$dupfind" -q --match content --cache --format json "${trees[@]}"; }
fleet_cached() { XDG_CACHE_HOME=$bench_dir/cache-fleet "$fleet" --local -q --cache --format json "${machines[@]}"; }

# The same groups, or the figures mean nothing.
local_groups=$(local_run | python3 -c 'import json,sys; d=json.load(sys.stdin); print(d["summary"])')
fleet_groups=$(fleet_run | python3 -c 'import json,sys; d=json.load(sys.stdin); print(d["summary"])')
[ "$local_groups" = "$fleet_groups" ] || { echo "the figures differ: $local_groups / $fleet_groups" >&2; exit 1; }

t_local=$(median local_run)
t_fleet=$(median fleet_run)
t_empty=$(median empty_run)
rm -rf "$bench_dir/cache-local" "$bench_dir/cache-fleet"
t_local_cached=$(median local_cached)
t_fleet_cached=$(median fleet_cached)

ratio() { echo "scale=2; $1 / $2" | bc; }
echo "four trees of $files files ($(nproc) CPUs, $(date -u +%F)): $local_groups"
printf '| what | seconds |\n|---|---:|\n'
printf '| one `dupfind --match content` over the four trees | %s |\n' "$t_local"
printf '| `dupfind-fleet --local`, four machines | %s |\n' "$t_fleet"
printf '| `dupfind-fleet --local` over four empty directories (the cluster'\''s start and end) | %s |\n' "$t_empty"
printf '| the same with `--cache`, second run: `dupfind` | %s |\n' "$t_local_cached"
printf '| the same with `--cache`, second run: `dupfind-fleet` | %s |\n' "$t_fleet_cached"
printf '\n| ratio | figure | target |\n|---|---:|---|\n'
printf '| fleet / local, warm | %s | ≤ 1.5 |\n' "$(ratio "$t_fleet" "$t_local")"
printf '| fleet less the cluster'\''s start / local, warm | %s | |\n' "$(ratio "$(echo "$t_fleet - $t_empty" | bc)" "$t_local")"
printf '| fleet / local, cached second run | %s | ≤ 1.5 |\n' "$(ratio "$t_fleet_cached" "$t_local_cached")"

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
#   BENCH_BEFORE a git revision whose fleet package runs beside this one (none)
#   BENCH_COLD   1: also cold runs, the page cache dropped before each (root; 1)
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

# The medians of `runs` timings of each command (one line each, seconds),
# after one warm-up run each; the commands take turns, so that a change in the
# shared machine's load falls on all of them. With cold=1 the page cache is
# dropped before every timed run (root only).
medians() {
    local name k
    declare -A times=()
    for name in "$@"; do "$name" >/dev/null 2>&1; done
    for _ in $(seq "$runs"); do
        for name in "$@"; do
            [ "$cold" = 1 ] && { sync; echo 3 > /proc/sys/vm/drop_caches; }
            local start end
            start=$(date +%s.%N)
            "$name" >/dev/null 2>&1
            end=$(date +%s.%N)
            times[$name]+="$(echo "$end - $start" | bc) "
        done
    done
    for name in "$@"; do
        printf '%s\n' ${times[$name]} | LC_ALL=C sort -g | awk '{ a[NR] = $1 } END { printf "%.2f\n", a[int((NR + 1) / 2)] }'
    done
}

machines=()
for k in 0 1 2 3; do machines+=("m$k=${trees[$k]}"); done
empty=$bench_dir/empty
mkdir -p "$empty"
local_run() { "$dupfind" -q --match content --format json "${trees[@]}"; }
local_cached() { XDG_CACHE_HOME=$bench_dir/cache-local "$dupfind" -q --match content --cache --format json "${trees[@]}"; }

# The fleet of these sources and, with BENCH_BEFORE, the package of that
# revision run by the same python3 with the same dupfind.
now_fleet() { "$fleet" "$@"; }
before_fleet() { /usr/bin/python3 -c 'import sys; sys.path.insert(0, sys.argv.pop(1)); from dupfind_fleet.command import main; sys.exit(main())' "$before_dir" --dupfind "$dupfind" "$@"; }
kinds=(now)
if [ -n "${BENCH_BEFORE:-}" ]; then
    before_dir=$bench_dir/before-$(git -C "$repo" rev-parse --short "$BENCH_BEFORE")
    if [ ! -d "$before_dir/dupfind_fleet" ]; then
        mkdir -p "$before_dir"
        git -C "$repo" archive "$BENCH_BEFORE" fleet/dupfind_fleet | tar -x -C "$before_dir" --strip-components=1
    fi
    kinds=(before now)
fi
for kind in "${kinds[@]}"; do
    eval "${kind}_run() { ${kind}_fleet --local -q --format json \"\${machines[@]}\"; }"
    eval "${kind}_empty() { ${kind}_fleet --local -q --format json m0=\"$empty\" m1=\"$empty\" m2=\"$empty\" m3=\"$empty\"; }"
    eval "${kind}_cached() { XDG_CACHE_HOME=$bench_dir/cache-$kind ${kind}_fleet --local -q --cache --format json \"\${machines[@]}\"; }"
done

# The same groups, or the figures mean nothing.
summary() { "$@" 2>/dev/null | python3 -c 'import json,sys; d=json.load(sys.stdin); print(d["summary"])'; }
local_groups=$(summary local_run)
for kind in "${kinds[@]}"; do
    fleet_groups=$(summary "${kind}_run")
    [ "$local_groups" = "$fleet_groups" ] || { echo "the figures differ: $local_groups / $kind: $fleet_groups" >&2; exit 1; }
done

cold=0
mapfile -t warm < <(medians local_run "${kinds[@]/%/_run}" "${kinds[@]/%/_empty}")
rm -rf "$bench_dir"/cache-*
mapfile -t cached < <(medians local_cached "${kinds[@]/%/_cached}")
cold_figures=()
if [ "$(id -u)" = 0 ] && [ "${BENCH_COLD:-1}" = 1 ]; then
    cold=1
    mapfile -t cold_figures < <(medians local_run "${kinds[@]/%/_run}")
fi

ratio() { echo "scale=2; $1 / $2" | bc; }
n=${#kinds[@]}
echo "four trees of $files files ($(nproc) CPUs, load $(cut -d' ' -f1-3 /proc/loadavg), $(date -u +%F)): $local_groups"
header="| what | one \`dupfind\` |"
rule="|---|---:|"
for kind in "${kinds[@]}"; do
    label=$kind
    [ "$kind" = before ] && label="fleet at $(git -C "$repo" rev-parse --short "$BENCH_BEFORE")"
    [ "$kind" = now ] && label="fleet now"
    header+=" $label |"
    rule+="---:|"
done
echo "$header"; echo "$rule"
row() { local what=$1 base=$2; shift 2; printf '| %s | %s |' "$what" "$base"; for f in "$@"; do printf ' %s |' "$f"; done; echo; }
row "warm, seconds" "${warm[0]}" "${warm[@]:1:n}"
row "four empty directories (the cluster's start and end)" "" "${warm[@]:1+n:n}"
row "\`--cache\`, second run" "${cached[0]}" "${cached[@]:1:n}"
[ "$cold" = 1 ] && row "cold" "${cold_figures[0]}" "${cold_figures[@]:1:n}"
ratios() { local base=$1; shift; for f in "$@"; do ratio "$f" "$base"; done; }
mapfile -t r_warm < <(ratios "${warm[0]}" "${warm[@]:1:n}")
less=(); for k in $(seq 0 $((n - 1))); do less+=("$(echo "${warm[1+k]} - ${warm[1+n+k]}" | bc)"); done
mapfile -t r_less < <(ratios "${warm[0]}" "${less[@]}")
mapfile -t r_cached < <(ratios "${cached[0]}" "${cached[@]:1:n}")
row "fleet / one \`dupfind\`, warm (target ≤ 1.5)" "" "${r_warm[@]}"
row "fleet less its cluster's start and end / one \`dupfind\`, warm" "" "${r_less[@]}"
row "fleet / one \`dupfind\`, \`--cache\` second run (target ≤ 1.5)" "" "${r_cached[@]}"
if [ "$cold" = 1 ]; then
    mapfile -t r_cold < <(ratios "${cold_figures[0]}" "${cold_figures[@]:1:n}")
    row "fleet / one \`dupfind\`, cold" "" "${r_cold[@]}"
fi

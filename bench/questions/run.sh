#!/usr/bin/env bash
# The three questions' costs, side by side in one run, warm and cold: on the
# generated 200,000-file tree, a search by content, the same with --dirs and
# with --unique, and Debian's rmlint -D (duplicate files and directories
# only); then on the tree beside a copy of one of its top directories, the
# search with and without --dirs (whole directories to find). Prints each
# command's median time and the ratios.
#
#   bench/questions/run.sh
#
# Settings (environment):
#   BENCH_DIR        where the tree and scratch files go (/tmp/dupfinder-bench)
#   BENCH_SIZES      the tree: N files, or N:PROFILE (200000)
#   BENCH_RUNS       warm runs per command, the median is reported (3)
#   BENCH_COLD       1 also times each command BENCH_RUNS times with the page
#                    cache dropped first (needs root), the median reported (1)
#   BENCH_PROGRAM    the dupfind timed (build/native/cli/dupfind)
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(cd "$here/../.." && pwd)
bench_dir=${BENCH_DIR:-/tmp/dupfinder-bench}
sizes=${BENCH_SIZES:-200000}
runs=${BENCH_RUNS:-3}
cold=${BENCH_COLD:-1}
program=${BENCH_PROGRAM:-$repo/build/native/cli/dupfind}
work=$bench_dir/questions-work

say() { printf '%s\n' "$*" >&2; }
# shellcheck source=../search/trees.sh
source "$repo/bench/search/trees.sh"
mkdir -p "$bench_dir" "$work"
make_trees
tree=$bench_dir/files-${tags[0]}/tree
# Whole directories to find: one top directory of the tree copied beside it.
first=$(find "$tree" -mindepth 1 -maxdepth 1 -type d | sort | head -n 1)
copy=$work/copy-of-$(basename "$first")
if [[ ! -d $copy ]]; then
    cp -a "$first" "$copy.partial"
    mv "$copy.partial" "$copy"
fi
if ((cold)) && [[ $(id -u) != 0 ]]; then
    say "cold runs need root; warm only"
    cold=0
fi

names=(search dirs unique rmlint "search, with a copy" "dirs, with a copy")
commands=(
    "$program -q --match content $tree"
    "$program -q --match content --dirs $tree"
    "$program -q --match content --unique $tree"
    "rmlint -D -T df,dd -o json:$work/rmlint.json $tree"
    "$program -q --match content $tree $copy"
    "$program -q --match content --dirs $tree $copy"
)
if ! command -v rmlint > /dev/null; then
    say "rmlint is not installed (scripts/install-deps.sh bench); left out"
    unset 'names[3]' 'commands[3]'
fi
# rmlint writes a dated copy of a report that is there already.
rm -f "$work"/rmlint*.json

seconds_of() {
    local start end
    start=$(date +%s.%N)
    bash -c "$1" > /dev/null 2>&1
    end=$(date +%s.%N)
    echo "$end - $start" | bc -l
}
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
drop_caches() { sync; echo 3 > /proc/sys/vm/drop_caches; }

declare -A warm coldest
# Interleaved: every command once a round, so that the machine's other load
# falls on all of them alike.
for c in "${!commands[@]}"; do bash -c "${commands[$c]}" > /dev/null 2>&1; done  # warm-up
declare -A samples
for ((round = 0; round < runs; ++round)); do
    for c in "${!commands[@]}"; do samples[$c]+=" $(seconds_of "${commands[$c]}")"; done
done
for c in "${!commands[@]}"; do
    # shellcheck disable=SC2086
    warm[$c]=$(median ${samples[$c]})
done
if ((cold)); then
    declare -A cold_samples
    for ((round = 0; round < runs; ++round)); do
        for c in "${!commands[@]}"; do
            drop_caches
            cold_samples[$c]+=" $(seconds_of "${commands[$c]}")"
        done
    done
    for c in "${!commands[@]}"; do
        # shellcheck disable=SC2086
        coldest[$c]=$(median ${cold_samples[$c]})
    done
fi

printf '%s files in %s; the copy of %s holds %s\n\n' "$(find "$tree" -type f | wc -l)" "$tree" \
    "$(basename "$first")" "$(find "$copy" -type f | wc -l)"
printf '| command | warm s | cold s |\n|---|---|---|\n'
for c in "${!commands[@]}"; do
    printf '| %s | %.2f | %s |\n' "${names[$c]}" "${warm[$c]}" "$( ((cold)) && printf '%.2f' "${coldest[$c]}" || echo -)"
done
ratio() { echo "scale=2; $1 / $2" | bc -l; }
printf '\n| ratio | warm | cold |\n|---|---|---|\n'
for pair in "1 0" "2 0" "3 1" "5 4"; do
    read -r i j <<< "$pair"
    [[ -n ${warm[$i]:-} ]] || continue
    printf '| %s / %s | %s | %s |\n' "${names[$i]}" "${names[$j]}" "$(ratio "${warm[$i]}" "${warm[$j]}")" \
        "$( ((cold)) && ratio "${coldest[$i]}" "${coldest[$j]}" || echo -)"
done

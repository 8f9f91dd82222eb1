#!/usr/bin/env bash
# The whole-search benchmark, in one command: dupfind from collection to
# results file, side by side with its two floors (listing the tree, reading
# the candidate files) and with other duplicate finders, on generated trees.
#
#   bench/search/run.sh
#
# Settings (environment):
#   BENCH_DIR        where the trees and scratch files go (/tmp/dupfinder-bench)
#   BENCH_SIZES      file counts of the trees ("20000 200000")
#   BENCH_RUNS       timed runs per command, the median is reported (5)
#   BENCH_BUILD_DIR  the Release build used (build/bench-native)
#   BENCH_KEEP_TREES 0 deletes the trees at the end (1)
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(cd "$here/../.." && pwd)
bench_dir=${BENCH_DIR:-/tmp/dupfinder-bench}
sizes=${BENCH_SIZES:-"20000 200000"}
runs=${BENCH_RUNS:-5}
build_dir=${BENCH_BUILD_DIR:-$repo/build/bench-native}
keep_trees=${BENCH_KEEP_TREES:-1}
work=$bench_dir/work

say() { printf '%s\n' "$*" >&2; }

"$repo/scripts/install-deps.sh" bench

mkdir -p "$bench_dir" "$work"

# ---------------------------------------------------------------- build
# The benchmarks are built only when asked for; the tests are not needed.
say "configuring $build_dir"
cmake --preset native -S "$repo" -B "$build_dir" -DDUPFINDER_BUILD_BENCHMARKS=ON -DDUPFINDER_TESTS=OFF \
    > "$work/configure.log" 2>&1 || { cat "$work/configure.log" >&2; exit 1; }
if ! grep -q '^CMAKE_BUILD_TYPE:STRING=Release$' "$build_dir/CMakeCache.txt"; then
    say "run.sh: $build_dir is not a Release build"
    exit 1
fi
say "building dupfind and dupfind-reference"
cmake --build "$build_dir" --target dupfind dupfind-reference > "$work/build.log" 2>&1 ||
    { cat "$work/build.log" >&2; exit 1; }
dupfind=$build_dir/cli/dupfind
reference=$build_dir/bench/search/dupfind-reference

# ---------------------------------------------------------------- trees
generator_version=$(sed -n 's/^GENERATOR_VERSION = //p' "$here/make_tree.py")
for n in $sizes; do
    tree_dir=$bench_dir/files-$n
    if [[ -f $tree_dir/complete ]] && [[ $(cut -d' ' -f1 "$tree_dir/complete") == "$generator_version" ]]; then
        continue
    fi
    # About 14 KB a file on average, plus room for the file system.
    needed_kib=$((n * 20))
    free_kib=$(df -Pk "$bench_dir" | awk 'NR == 2 { print $4 }')
    if ((free_kib < needed_kib)); then
        say "run.sh: the $n-file tree needs about $((needed_kib / 1024)) MiB, $bench_dir has $((free_kib / 1024)) MiB"
        exit 1
    fi
    say "generating the $n-file tree in $tree_dir"
    python3 "$here/make_tree.py" --files "$n" --out "$tree_dir" > /dev/null
done

# A tiny tree: dupfind's resident size before it holds any files.
baseline_tree=$work/baseline
mkdir -p "$baseline_tree"
printf 'a' > "$baseline_tree/one"
printf 'b' > "$baseline_tree/two"

# ---------------------------------------------------------------- runs
# Each command is timed by hyperfine (all of one tree in one run, so they see
# the same machine state), then run once more under GNU time for its peak
# resident size.
results=$work/results.tsv
: > "$results"
for n in $sizes; do
    tree_dir=$bench_dir/files-$n
    tree=$tree_dir/tree
    candidates=$tree_dir/candidates.nul

    say "warming the page cache ($n files)"
    find "$tree" -type f -print0 | xargs -0 cat > /dev/null

    names=(find candidates dupfind dupfind-reference)
    commands=(
        "find $tree -type f -printf '%s %f\\n' > /dev/null"
        "xargs -0 cat < $candidates > /dev/null"
        "$dupfind --output $work/dupfind-$n.txt $tree > /dev/null 2>&1"
        "$reference --output $work/reference-$n.txt $tree > /dev/null 2>&1"
    )
    command -v fdupes > /dev/null && names+=(fdupes) && commands+=("fdupes -r -q $tree > /dev/null")
    command -v jdupes > /dev/null && names+=(jdupes) && commands+=("jdupes -r -q $tree > /dev/null")
    command -v rdfind > /dev/null && names+=(rdfind) &&
        commands+=("rdfind -dryrun true -outputname $work/rdfind-$n.txt $tree > /dev/null")
    command -v duff > /dev/null && names+=(duff) && commands+=("duff -r $tree > /dev/null")

    say "timing ${#names[@]} commands on the $n-file tree, $runs runs each"
    hyperfine_arguments=(--warmup 1 --runs "$runs" --style basic --export-json "$work/times-$n.json")
    for i in "${!names[@]}"; do hyperfine_arguments+=(-n "${names[$i]}" "${commands[$i]}"); done
    hyperfine "${hyperfine_arguments[@]}" > "$work/hyperfine-$n.log"

    say "measuring peak resident sizes"
    for i in "${!names[@]}"; do
        eval "/usr/bin/time -f %M -o $work/rss.txt ${commands[$i]}"
        printf '%s\t%s\trss\t%s\n' "$n" "${names[$i]}" "$(tail -n 1 "$work/rss.txt")" >> "$results"
    done

    /usr/bin/time -f %M -o "$work/rss.txt" "$dupfind" --output "$work/baseline.txt" "$baseline_tree" > /dev/null 2>&1
    printf '%s\tdupfind\tbaseline_rss\t%s\n' "$n" "$(tail -n 1 "$work/rss.txt")" >> "$results"
    # The paths exactly as dupfind stores them: the tree as given, then "/".
    path_bytes=$(find "$tree" -type f -printf '%p\n' | wc -c)
    files=$(find "$tree" -type f | wc -l)
    printf '%s\tdupfind\tpath_bytes\t%s\n' "$n" "$((path_bytes - files))" >> "$results"
    printf '%s\tdupfind\tfiles\t%s\n' "$n" "$files" >> "$results"
done

# ---------------------------------------------------------------- table
cpu=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)
memory_gib=$(awk '/^MemTotal/ { printf "%.0f", $2 / 1048576 }' /proc/meminfo)
file_system=$(df -PT "$bench_dir" | awk 'NR == 2 { print $2 }')
commit=$(git -C "$repo" rev-parse --short HEAD 2> /dev/null || echo unknown)
printf 'Machine: %s, %s CPUs, %s GiB, Linux %s, %s; trees on %s; commit %s; median of %s runs, page cache warm.\n\n' \
    "$cpu" "$(nproc)" "$memory_gib" "$(uname -r)" "$(. /etc/os-release && echo "$PRETTY_NAME")" \
    "$file_system" "$commit" "$runs"
# Non-zero when dupfind's groups differ from what the generator planted.
status=0
python3 "$here/report.py" --work "$work" --bench-dir "$bench_dir" --sizes $sizes || status=$?

if [[ $keep_trees == 0 ]]; then
    for n in $sizes; do rm -rf "${bench_dir:?}/files-$n"; done
fi
exit "$status"

#!/usr/bin/env bash
# The whole-search benchmark, in one command: dupfind from collection to
# results, under both matching rules, side by side with the listing floors
# (find, fd) and with other duplicate finders, on generated trees, with the
# page cache warm and cold, and the peak resident size of each.
#
#   bench/search/run.sh
#
# Settings (environment):
#   BENCH_DIR        where the trees and scratch files go (/tmp/dupfinder-bench)
#   BENCH_SIZES      the trees: N files, or N:PROFILE for a make_tree.py profile
#                    ("200000 1000000:small")
#   BENCH_RUNS       timed runs per command, the median is reported (3 on trees
#                    up to 200,000 files, 2 on larger ones)
#   BENCH_COLD       1 also times every command with the page cache dropped
#                    before each run (needs root); 0 warm only (1)
#   BENCH_TOOLS      the commands timed (all of: find fdfind fdfind-sizes
#                    candidates dupfind
#                    dupfind-j1 dupfind-jN dupfind-before dupfind-base
#                    dupfind-base-j1 dupfind-base-content dupfind-content
#                    dupfind-content-j1 dupfind-content-jN dupfind-reference
#                    jdupes fdupes rdfind duff rmlint; default all but
#                    dupfind-reference; jN: -j with every core)
#   BENCH_BEFORE     the commit built for dupfind-before (763ea12, the last one
#                    before the parallel search)
#   BENCH_BASE       the commit built for dupfind-base* (8a2f402, the last one
#                    before the read plan)
#   BENCH_SEEKS      1 traces each plan's reads on trees up to 200,000 files
#                    and prints the heads' seek distance (1)
#   BENCH_SLOW       seconds: a command whose first run took longer is timed
#                    once warm, without a warm-up, and once cold (15)
#   BENCH_TIMEOUT    seconds: a command whose first run takes longer is
#                    stopped and not timed (900)
#   BENCH_BUILD_DIR  the Release build used (build/bench-native)
#   BENCH_KEEP_TREES 0 deletes the trees at the end (1)
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(cd "$here/../.." && pwd)
bench_dir=${BENCH_DIR:-/tmp/dupfinder-bench}
sizes=${BENCH_SIZES:-"200000 1000000:small"}
runs_setting=${BENCH_RUNS:-}
cold=${BENCH_COLD:-1}
all_tools="find fdfind fdfind-sizes candidates dupfind dupfind-j1 dupfind-jN dupfind-before dupfind-base dupfind-base-j1
           dupfind-base-content dupfind-content dupfind-content-j1 dupfind-content-jN dupfind-reference jdupes fdupes rdfind
           duff rmlint"
tools=${BENCH_TOOLS:-${all_tools/dupfind-reference/}}
before_commit=${BENCH_BEFORE:-763ea12}
base_commit=${BENCH_BASE:-8a2f402}
seeks=${BENCH_SEEKS:-1}
slow=${BENCH_SLOW:-15}
timeout_seconds=${BENCH_TIMEOUT:-900}
build_dir=${BENCH_BUILD_DIR:-$repo/build/bench-native}
keep_trees=${BENCH_KEEP_TREES:-1}
work=$bench_dir/work
threads=$(nproc)

say() { printf '%s\n' "$*" >&2; }
wanted() { [[ " ${tools//$'\n'/ } " == *" $1 "* ]]; }

for tool in $tools; do
    if [[ " ${all_tools//$'\n'/ } " != *" $tool "* ]]; then
        say "run.sh: unknown tool '$tool' in BENCH_TOOLS (tools: $(echo $all_tools))"
        exit 2
    fi
done

"$repo/scripts/install-deps.sh" bench

mkdir -p "$bench_dir" "$work"
rm -f "$work"/times-*.json "$work"/results.tsv "$work"/*.txt "$work"/*.log.json

# ---------------------------------------------------------------- cold runs
# A cold run needs the page cache (and the dentry and inode caches) dropped
# before it, which only root can do.
drop_caches='sync; echo 3 > /proc/sys/vm/drop_caches'
cold_note=""
if [[ $cold == 1 ]]; then
    if [[ $(id -u) != 0 ]]; then
        cold_note="not root"
    elif ! sh -c "$drop_caches" 2> /dev/null; then
        cold_note="/proc/sys/vm/drop_caches is not writable"
    fi
    if [[ -n $cold_note ]]; then
        say "run.sh: COLD ROWS SKIPPED: the page cache cannot be dropped ($cold_note); warm rows only"
        cold=0
    fi
else
    cold_note="BENCH_COLD=0"
fi

# ---------------------------------------------------------------- builds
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

# The version before the parallel search, from its own sources, its own way.
# An earlier commit's dupfind, from its own sources, its own way.
build_commit() { # commit -> the path of its dupfind
    local commit=$1 root=$bench_dir/before-$1
    if [[ ! -x $root/build/cli/dupfind ]]; then
        say "building dupfind as of $commit in $root"
        rm -rf "$root"
        mkdir -p "$root/src"
        git -C "$repo" archive "$commit" | tar -x -C "$root/src"
        { cmake --preset native -S "$root/src" -B "$root/build" -DDUPFINDER_TESTS=OFF \
            -DDUPFINDER_BENCHMARKS=OFF && cmake --build "$root/build" --target dupfind; } \
            > "$work/build-$commit.log" 2>&1 || { cat "$work/build-$commit.log" >&2; exit 1; }
    fi
    echo "$root/build/cli/dupfind"
}
before=""
if wanted dupfind-before; then
    before=$(build_commit "$before_commit")
    before_version=$(git -C "$repo" rev-parse --short "$before_commit")
fi
# The last commit before the read plan: the search as it was.
base=""
if wanted dupfind-base || wanted dupfind-base-j1 || wanted dupfind-base-content; then
    base=$(build_commit "$base_commit")
    base_version=$(git -C "$repo" rev-parse --short "$base_commit")
fi

# ---------------------------------------------------------------- trees
# shellcheck source=trees.sh
. "$here/trees.sh"
make_trees

# A tiny tree: dupfind's resident size before it holds any files.
baseline_tree=$work/baseline
mkdir -p "$baseline_tree"
printf 'a' > "$baseline_tree/one"
printf 'b' > "$baseline_tree/two"

# ---------------------------------------------------------------- runs
results=$work/results.tsv
: > "$results"
record() { printf '%s\t%s\t%s\t%s\n' "$@" >> "$results"; }

command_of() { # tool tag tree -> the shell command timed
    local tool=$1 tag=$2 tree=$3
    case $tool in
    find) echo "find $tree -type f -printf '%s %p\\n' > /dev/null" ;;
    fdfind) echo "fdfind -u -t f . $tree > /dev/null" ;;
    # -S makes fd read every file's size, as dupfind must; a bare listing
    # reads the names alone.
    fdfind-sizes) echo "fdfind -u -t f -S +0b . $tree > /dev/null" ;;
    candidates) echo "xargs -0 cat < $bench_dir/files-$tag/candidates.nul > /dev/null" ;;
    dupfind) echo "$dupfind -q -o $work/dupfind-$tag.txt $tree > /dev/null" ;;
    dupfind-j1) echo "$dupfind -q -j 1 -o $work/dupfind-j1-$tag.txt $tree > /dev/null" ;;
    dupfind-jN) echo "$dupfind -q -j $threads -o $work/dupfind-jN-$tag.txt $tree > /dev/null" ;;
    dupfind-before) echo "$before --quiet --output $work/dupfind-before-$tag.txt $tree > /dev/null" ;;
    dupfind-base) echo "$base -q -o $work/dupfind-base-$tag.txt $tree > /dev/null" ;;
    dupfind-base-j1) echo "$base -q -j 1 -o $work/dupfind-base-j1-$tag.txt $tree > /dev/null" ;;
    dupfind-base-content)
        echo "$base -q --match content -o $work/dupfind-base-content-$tag.txt $tree > /dev/null" ;;
    dupfind-content) echo "$dupfind -q --match content -o $work/dupfind-content-$tag.txt $tree > /dev/null" ;;
    dupfind-content-j1)
        echo "$dupfind -q --match content -j 1 -o $work/dupfind-content-j1-$tag.txt $tree > /dev/null" ;;
    dupfind-content-jN)
        echo "$dupfind -q --match content -j $threads -o $work/dupfind-content-jN-$tag.txt $tree > /dev/null" ;;
    dupfind-reference) echo "$reference --quiet --output $work/dupfind-reference-$tag.txt $tree > /dev/null" ;;
    jdupes) echo "jdupes -r -q $tree > /dev/null" ;;
    fdupes) echo "fdupes -r -q $tree > /dev/null" ;;
    rdfind) echo "rdfind -dryrun true -outputname $work/rdfind-$tag.txt $tree > /dev/null" ;;
    duff) echo "duff -r $tree > /dev/null" ;;
    # Duplicates only, reported and nothing else: no script, no JSON.
    rmlint) echo "rmlint -T df -o fdupes:/dev/null $tree > /dev/null" ;;
    esac
}

time_with_hyperfine() { # tag state tool runs warmups command [prepare]
    local tag=$1 state=$2 tool=$3 count=$4 warmups=$5 command=$6 prepare=${7:-}
    local arguments=(--runs "$count" --warmup "$warmups" --style basic
        --export-json "$work/times-$tag-$state-$tool.json" -n "$tool")
    [[ -n $prepare ]] && arguments+=(--prepare "$prepare")
    if ! hyperfine "${arguments[@]}" "$command" >> "$work/hyperfine-$tag.log" 2>&1; then
        say "  $tool failed under hyperfine ($state), see $work/hyperfine-$tag.log"
        record "$tag" "$tool" "failed_$state" 1
    fi
}

for tag in "${tags[@]}"; do
    tree_dir=$bench_dir/files-$tag
    tree=$tree_dir/tree
    files=$(python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))["files"])' "$tree_dir/manifest.json")
    runs=$runs_setting
    [[ -z $runs ]] && { runs=3; ((files > 200000)) && runs=2; }
    : > "$work/hyperfine-$tag.log"
    : > "$work/first-runs-$tag.log"
    present=()
    for tool in $tools; do
        case $tool in
        find | candidates | dupfind*) present+=("$tool") ;;
        *) if command -v "${tool%-sizes}" > /dev/null; then present+=("$tool"); else say "  $tool is not installed"; fi ;;
        esac
    done

    say "warming the page cache ($tag)"
    find "$tree" -type f -print0 | xargs -0 cat > /dev/null

    # A first run of each under GNU time: its peak resident size, and how
    # long it takes, which sets how often it is timed.
    say "first runs and peak resident sizes ($tag)"
    timed=()
    declare -A first_seconds=()
    for tool in "${present[@]}"; do
        command=$(command_of "$tool" "$tag" "$tree")
        if timeout "$timeout_seconds" /usr/bin/time -f '%e %M' -o "$work/rss.txt" sh -c "$command" \
            2>> "$work/first-runs-$tag.log"; then
            read -r seconds kib < <(tail -n 1 "$work/rss.txt")
            record "$tag" "$tool" rss "$kib"
            first_seconds[$tool]=$seconds
            timed+=("$tool")
            say "  $tool: $seconds s, $((kib / 1024)) MiB"
        else
            status=$?
            if ((status == 124)); then
                say "  $tool: stopped after $timeout_seconds s, not timed"
                record "$tag" "$tool" timeout "$timeout_seconds"
            else
                say "  $tool: failed (status $status), not timed"
                record "$tag" "$tool" failed_first 1
            fi
        fi
    done

    # Each dupfind on the tiny tree: its size before it holds any files, with
    # its own threads.
    for tool in "${timed[@]}"; do
        [[ $tool == dupfind* ]] || continue
        /usr/bin/time -f %M -o "$work/rss.txt" sh -c "$(command_of "$tool" baseline "$baseline_tree")" \
            2>> "$work/first-runs-$tag.log" || true
        record "$tag" "$tool" baseline_rss "$(tail -n 1 "$work/rss.txt")"
    done
    # The paths exactly as dupfind stores them: the tree as given, then "/".
    path_bytes=$(find "$tree" -type f -printf '%p\n' | wc -c)
    counted=$(find "$tree" -type f | wc -l)
    record "$tag" all path_bytes "$((path_bytes - counted))"
    record "$tag" all files "$counted"
    record "$tag" all runs "$runs"

    # Warm: every command of the tree one after the other, in one stretch.
    say "timing ${#timed[@]} commands warm ($tag, $runs runs, one warm-up; once when slower than $slow s)"
    for tool in "${timed[@]}"; do
        command=$(command_of "$tool" "$tag" "$tree")
        if awk -v s="${first_seconds[$tool]}" -v limit="$slow" 'BEGIN { exit !(s > limit) }'; then
            time_with_hyperfine "$tag" warm "$tool" 1 0 "$command"
        else
            time_with_hyperfine "$tag" warm "$tool" "$runs" 1 "$command"
        fi
    done

    if [[ $cold == 1 ]]; then
        say "timing ${#timed[@]} commands cold ($tag, $runs runs, caches dropped before each)"
        for tool in "${timed[@]}"; do
            command=$(command_of "$tool" "$tag" "$tree")
            count=$runs
            awk -v s="${first_seconds[$tool]}" -v limit="$slow" 'BEGIN { exit !(s > limit) }' && count=1
            time_with_hyperfine "$tag" cold "$tool" "$count" 0 "$command" "$drop_caches"
        done
    fi
    unset first_seconds

    # The distance the heads travel between the reads of each plan: the
    # reads as issued (strace), against the walk, index-number, largest-first
    # and physical orders of the same files. Tracing is slow: trees up to
    # 200,000 files.
    if [[ $seeks == 1 ]] && ((files <= 200000)) && command -v strace > /dev/null; then
        say "tracing the reads of each plan ($tag)"
        traces=()
        trace_of() { # name command...
            local name=$1
            shift
            # From a cold page cache, as a first search meets it: a pass
            # whose files are already in memory takes no physical order.
            if [[ $cold == 1 ]]; then sh -c "$drop_caches"; fi
            if strace -f -y -e trace=read -o "$work/trace-$tag-${name// /-}.txt" "$@" > /dev/null 2>&1; then
                traces+=(--trace "$name=$work/trace-$tag-${name// /-}.txt")
            fi
        }
        for rule in name content; do
            trace_of "$rule rule, dupfind" "$dupfind" -q --match "$rule" -o /dev/null "$tree"
            trace_of "$rule rule, dupfind -j 2 (two readers, the closest to the plan's own order)" "$dupfind" -q -j 2 --match "$rule" -o /dev/null "$tree"
            if [[ -n $base ]]; then trace_of "$rule rule, dupfind $base_version" "$base" -q --match "$rule" -o /dev/null "$tree"; fi
        done
        python3 "$here/seek_distance.py" --tree "$tree" --label "$files" "${traces[@]}" \
            > "$work/seeks-$tag.md" || say "  seek distances failed"
        rm -f "$work"/trace-"$tag"-*.txt
    fi
done

# ---------------------------------------------------------------- table
cpu=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)
memory_gib=$(awk '/^MemTotal/ { printf "%.0f", $2 / 1048576 }' /proc/meminfo)
file_system=$(df -PT "$bench_dir" | awk 'NR == 2 { print $2 }')
device=$(df -P "$bench_dir" | awk 'NR == 2 { print $1 }')
disk=${device#/dev/}
disk_kind="$device"
if [[ -r /sys/class/block/$disk/queue/rotational ]] || [[ -r /sys/class/block/$disk/../queue/rotational ]]; then
    flag=$(cat "/sys/class/block/$disk/queue/rotational" 2> /dev/null || cat "/sys/class/block/$disk/../queue/rotational")
    driver=$(basename "$(readlink -f "/sys/class/block/$disk/device/driver" 2> /dev/null)" 2> /dev/null || true)
    disk_kind="$device (${driver:-block device}, rotational flag $flag)"
fi
commit=$(git -C "$repo" rev-parse --short HEAD 2> /dev/null || echo unknown)
printf 'Machine: %s, %s CPUs (nproc), %s GiB, Linux %s, %s; trees on %s, %s; commit %s; %s.\n' \
    "$cpu" "$threads" "$memory_gib" "$(uname -r)" "$(. /etc/os-release && echo "$PRETTY_NAME")" \
    "$file_system" "$disk_kind" "$commit" "$(date -u '+%Y-%m-%d %H:%M UTC')"
printf 'Versions: %s; %s; %s; %s; %s; %s; %s; %s.\n' "$(hyperfine --version)" "$(fdfind --version 2> /dev/null)" \
    "$(find --version | head -n 1)" "$(jdupes --version 2> /dev/null | head -n 1 | cut -d' ' -f1-2)" \
    "$(fdupes --version 2> /dev/null)" "$(rdfind --version 2> /dev/null | sed 's/This is //')" \
    "duff $(dpkg-query -W -f='${Version}' duff 2> /dev/null)" \
    "rmlint $(dpkg-query -W -f='${Version}' rmlint 2> /dev/null)"
[[ -n $before ]] && printf 'dupfind-before: commit %s, built the same way.\n' "$before_version"
[[ -n $base ]] && printf 'dupfind-base: commit %s (before the read plan), built the same way.\n' "$base_version"
if [[ $cold == 0 ]]; then printf 'Cold rows skipped: %s.\n' "$cold_note"; fi
echo
# Non-zero when dupfind's groups differ from what the generator planted.
status=0
python3 "$here/report.py" --work "$work" --bench-dir "$bench_dir" --tags "${tags[@]}" --threads "$threads" \
    ${before:+--before "$before_version"} ${base:+--base "$base_version"} || status=$?
for tag in "${tags[@]}"; do
    if [[ -s $work/seeks-$tag.md ]]; then
        echo
        echo "Seek distance between consecutive reads (first extents), $tag files:"
        cat "$work/seeks-$tag.md"
    fi
done

if [[ $keep_trees == 0 ]]; then
    for tag in "${tags[@]}"; do rm -rf "${bench_dir:?}/files-$tag"; done
fi
exit "$status"

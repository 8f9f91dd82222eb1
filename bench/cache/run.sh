#!/usr/bin/env bash
# The hash cache's benchmark, in one command: dupfind without the cache, its
# first run with an empty cache and its second run with nothing changed,
# side by side with fd reading every file's size, under both rules, with the
# page cache warm and cold; a second run with a --filter that leaves most
# files out, against the full second run, interleaved; then a run after a
# tenth of the files changed,
# the figures of its summary, the cache file's bytes per entry, and the
# peak memory of the runs with the cache against the run without it.
#
#   bench/cache/run.sh
#
# Settings (environment):
#   BENCH_DIR        where the trees and scratch files go; the trees are those
#                    of bench/search/run.sh (/tmp/dupfinder-bench)
#   BENCH_SIZES      the trees: N files, or N:PROFILE ("200000 1000000:small")
#   BENCH_RUNS       timed runs per command, the median is reported (3 on trees
#                    up to 200,000 files, 2 on larger ones)
#   BENCH_COLD       1 also times every command with the page cache dropped
#                    before each run (needs root); 0 warm only (1)
#   BENCH_BUILD_DIR  the Release build used (build/bench-native)
#   BENCH_FILTER     the --filter of the narrow cached run ('*.log', about a
#                    fifteenth of the files of bench/search's trees)
#   BENCH_TENTH      0 leaves out the run after a tenth of the files changed,
#                    which touches them (for trees others are measuring on) (1)
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(cd "$here/../.." && pwd)
bench_dir=${BENCH_DIR:-/tmp/dupfinder-bench}
sizes=${BENCH_SIZES:-"200000 1000000:small"}
runs_setting=${BENCH_RUNS:-}
cold=${BENCH_COLD:-1}
filter=${BENCH_FILTER:-'*.log'}
build_dir=${BENCH_BUILD_DIR:-$repo/build/bench-native}
work=$bench_dir/cache-work

say() { printf '%s\n' "$*" >&2; }

"$repo/scripts/install-deps.sh" bench
mkdir -p "$work"
rm -f "$work"/times-*.json "$work"/figures.tsv

drop_caches='sync; echo 3 > /proc/sys/vm/drop_caches'
if [[ $cold == 1 ]] && ! { [[ $(id -u) == 0 ]] && sh -c "$drop_caches" 2> /dev/null; }; then
    say "run.sh: COLD ROWS SKIPPED: the page cache cannot be dropped (needs root); warm rows only"
    cold=0
fi

say "building dupfind (Release) in $build_dir"
cmake --preset native -S "$repo" -B "$build_dir" -DDUPFINDER_TESTS=OFF > "$work/configure.log" 2>&1 ||
    { cat "$work/configure.log" >&2; exit 1; }
cmake --build "$build_dir" --target dupfind > "$work/build.log" 2>&1 || { cat "$work/build.log" >&2; exit 1; }
dupfind=$build_dir/cli/dupfind

# ---------------------------------------------------------------- trees (bench/search's)
# shellcheck source=../search/trees.sh
. "$repo/bench/search/trees.sh"
make_trees

# ---------------------------------------------------------------- runs
figures=$work/figures.tsv
: > "$figures"
figure() { printf '%s\t%s\t%s\t%s\n' "$@" >> "$figures"; }

# Runs two commands alternately, each `runs` times, and prints the median
# seconds of each and their ratio: "first second second/first".
interleaved() {
    local runs=$1 first=$2 second=$3 i start
    local -a a=() b=()
    for ((i = 0; i < runs; i++)); do
        start=$(date +%s.%N); eval "$first" > /dev/null; a+=("$(awk -v s="$start" -v e="$(date +%s.%N)" 'BEGIN { print e - s }')")
        start=$(date +%s.%N); eval "$second" > /dev/null; b+=("$(awk -v s="$start" -v e="$(date +%s.%N)" 'BEGIN { print e - s }')")
    done
    python3 -c 'import statistics, sys
a, b = (statistics.median(map(float, x.split())) for x in sys.argv[1:3])
print(f"{a:.3f} {b:.3f} {b / a:.2f}")' "${a[*]}" "${b[*]}"
}

# The summary's line of the cache: "answered read".
cache_figures() { sed -n 's/^Files answered by the hash cache: \([0-9,]*\); files read for their hashes: \([0-9,]*\)\.$/\1 \2/p' | tr -d ,; }

for tag in "${tags[@]}"; do
    tree=$bench_dir/files-$tag/tree
    files=$(awk '{ print $2 }' "$bench_dir/files-$tag/complete")
    runs=$runs_setting
    [[ -z $runs ]] && { ((files <= 200000)) && runs=3 || runs=2; }
    say "tree $tag: $files files, $runs runs a command"
    # Every file read once, so that the warm rows start warm; and a tree
    # just made left to age past the cache's two-second window.
    find "$tree" -type f -print0 | xargs -0 cat > /dev/null
    sleep 2.5

    for rule in name content; do
        first=$work/first-$tag-$rule.sqlite
        second=$work/second-$tag-$rule.sqlite
        without="$dupfind -q --match $rule -o $work/without-$tag-$rule.txt $tree"
        with_first="$dupfind -q --match $rule -o $work/first-$tag-$rule.txt --cache-file $first $tree"
        with_second="$dupfind -q --match $rule -o $work/second-$tag-$rule.txt --cache-file $second $tree"
        fd="fdfind -u -t f -S +0b . $tree"
        forget_first="rm -f $first $first-wal $first-shm"
        # The second run's cache: made by one run on the tree as it is.
        rm -f "$second" "$second-wal" "$second-shm"
        $with_second > /dev/null

        say "  $rule rule, warm"
        hyperfine --runs "$runs" --warmup 1 --style basic --export-json "$work/times-$tag-$rule-warm.json" \
            -n fdfind -n without -n first -n second \
            --prepare true --prepare true --prepare "$forget_first" --prepare true \
            "$fd > /dev/null" "$without > /dev/null" "$with_first > /dev/null" "$with_second > /dev/null" \
            >> "$work/hyperfine-$tag.log" 2>&1
        if [[ $cold == 1 ]]; then
            say "  $rule rule, cold"
            hyperfine --runs "$runs" --style basic --export-json "$work/times-$tag-$rule-cold.json" \
                -n fdfind -n without -n first -n second \
                --prepare "$drop_caches" --prepare "$drop_caches" --prepare "$forget_first; $drop_caches" \
                --prepare "$drop_caches" \
                "$fd > /dev/null" "$without > /dev/null" "$with_first > /dev/null" "$with_second > /dev/null" \
                >> "$work/hyperfine-$tag.log" 2>&1
            find "$tree" -type f -print0 | xargs -0 cat > /dev/null
        fi
        same=yes
        cmp -s "$work/without-$tag-$rule.txt" "$work/second-$tag-$rule.txt" || same=no
        cmp -s "$work/without-$tag-$rule.txt" "$work/first-$tag-$rule.txt" || same=no
        figure "$tag" "$rule" same_results "$same"
        figure "$tag" "$rule" second_run "$($with_second | cache_figures)"
        # The files a narrow search leaves out are looked at again at its
        # end, to keep their entries: that must not cost it more than the
        # full search answered by the cache.
        say "  $rule rule, --filter '$filter' against the full second run"
        narrow="$dupfind -q --match $rule -f '$filter' -o $work/narrow-$tag-$rule.txt --cache-file $second $tree"
        figure "$tag" "$rule" filter_vs_full "$(interleaved "$((runs + 2))" "$with_second" "$narrow")"

        # Peak memory (GNU time's maximum resident size), rounds interleaved
        # and medians: the run without the cache, a first run on a cache
        # removed before it, and the second run on the cache it made.
        say "  $rule rule, peak memory"
        peaks=$(for ((i = 0; i < runs + 1; i++)); do
            $forget_first
            for command in "$without" "$with_first" "$with_first"; do
                /usr/bin/time -f %M -o "$work/peak.txt" $command > /dev/null
                cat "$work/peak.txt"
            done | paste -sd ' '
        done | python3 -c 'import statistics, sys
rows = [list(map(int, line.split())) for line in sys.stdin if line.strip()]
print(" ".join(str(int(statistics.median(column))) for column in zip(*rows)))')
        figure "$tag" "$rule" peak_memory "$peaks"

        # The cache file's bytes per entry.
        python3 - "$second" "$tag" "$rule" >> "$figures" << 'EOF'
import os, sqlite3, sys
path, tag, rule = sys.argv[1:4]
connection = sqlite3.connect(path)
# A row a directory; its value: each file's name length (2 bytes), name and
# entry, whose first byte tells its length.
def entry_length(parts):
    return 49 + (4 if parts & 1 else 0) + 16 * bin(parts & 14).count("1")
entries = path_bytes = 0
# The directories' rows, and the batches not yet folded into them.
tables = [name for (name,) in connection.execute("SELECT name FROM sqlite_schema WHERE type = 'table'")]
rows = [row for table in ("directory_hashes", "pending_hashes") if table in tables
        for row in connection.execute(f"SELECT directory, entries FROM {table}")]
for directory, value in rows:
    at = 0
    while at < len(value):
        name_length = value[at] | value[at + 1] << 8
        at += 2 + name_length
        at += entry_length(value[at])
        entries += 1
        path_bytes += len(directory) + name_length
connection.execute("PRAGMA wal_checkpoint(TRUNCATE)")
connection.close()
size = os.path.getsize(path)
# A directory's path is kept once for all its files: the figure is the
# whole file's bytes per entry, paths included, which bounds those beyond them.
print(f"{tag}\t{rule}\tcache_file\t{size} {entries} {path_bytes} {size / entries:.1f}")
EOF
    done

    # A tenth of the files changed (their times, every tenth file of the
    # listing), older than the racy window; then one run with the cache.
    [[ ${BENCH_TENTH:-1} == 1 ]] || continue
    say "  a tenth of the files changed"
    for rule in name content; do
        second=$work/second-$tag-$rule.sqlite
        find "$tree" -type f | awk 'NR % 10 == 0' > "$work/changed-$tag.txt"
        xargs -d '\n' touch < "$work/changed-$tag.txt"
        sleep 2.5
        changed=$(wc -l < "$work/changed-$tag.txt")
        # The changed files among those the rule hashes: the name rule's
        # candidates (non-empty), or every file whose size another file has.
        if [[ $rule == name ]]; then
            hashed=$(tr '\0' '\n' < "$bench_dir/files-$tag/candidates.nul" | sort > "$work/hashed-$tag.txt"
                sort "$work/changed-$tag.txt" | comm -12 - "$work/hashed-$tag.txt" | xargs -d '\n' -r stat -c %s |
                awk '$1 > 0' | wc -l)
        else
            hashed=$(find "$tree" -type f -size +0 -printf '%s %p\n' | sort -k1,1n | awk '
                { size[NR] = $1; path[NR] = substr($0, index($0, " ") + 1); count[$1]++ }
                END { for (i = 1; i <= NR; i++) if (count[size[i]] > 1) print path[i] }' | sort |
                comm -12 - <(sort "$work/changed-$tag.txt") | wc -l)
        fi
        start=$(date +%s.%N)
        read -r answered read < <($dupfind -q --match "$rule" -o "$work/tenth-$tag-$rule.txt" --cache-file "$second" "$tree" |
            cache_figures)
        seconds=$(awk -v start="$start" -v end="$(date +%s.%N)" 'BEGIN { printf "%.3f", end - start }')
        $dupfind -q --match "$rule" -o "$work/without-$tag-$rule.txt" "$tree" > /dev/null
        same=yes
        cmp -s "$work/without-$tag-$rule.txt" "$work/tenth-$tag-$rule.txt" || same=no
        figure "$tag" "$rule" tenth_changed "$changed $hashed $answered $read $seconds $same"
    done
done

python3 "$here/report.py" "$work" "$runs_setting" "$cold"

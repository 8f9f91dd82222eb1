#!/usr/bin/env bash
# The action benchmark, in one command: dupfind --link, --remove and --clone
# side by side with the bare system calls and with jdupes, fdupes and rdfind,
# each on a fresh copy of one tree (10,000 pairs of 4 to 64 KiB and five pairs
# of 50 MB), page cache warm. The clones run on a Btrfs image on a loop
# device (root only; skipped with a message otherwise).
#
#   bench/actions/run.sh
#
# Settings (environment):
#   BENCH_DIR        where the tree, its copies and the image go (/tmp/dupfinder-bench-actions)
#   BENCH_PAIRS      small pairs (10000)
#   BENCH_LARGE      pairs of 50 MB (5)
#   BENCH_RUNS       timed runs per command, each on a fresh copy; the median is shown (3)
#   BENCH_COLD       1 also times the main commands with the page cache dropped
#                    after the copy (sync; echo 3 > /proc/sys/vm/drop_caches;
#                    root only); 0 warm only (1)
#   BENCH_PARTS      the file systems timed: "ext4 btrfs" (both) or either alone
#   BENCH_BUILD_DIR  the Release build used (build/bench-native)
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(cd "$here/../.." && pwd)
bench_dir=${BENCH_DIR:-/tmp/dupfinder-bench-actions}
pairs=${BENCH_PAIRS:-10000}
large=${BENCH_LARGE:-5}
runs=${BENCH_RUNS:-3}
cold=${BENCH_COLD:-1}
if [ "$cold" = 1 ] && ! { [ "$(id -u)" -eq 0 ] && [ -w /proc/sys/vm/drop_caches ]; }; then
    say "COLD ROWS SKIPPED: the page cache cannot be dropped here (not root)"
    cold=0
fi
build_dir=${BENCH_BUILD_DIR:-$repo/build/bench-native}
parts=${BENCH_PARTS:-"ext4 btrfs"}
say() { printf '%s\n' "$*" >&2; }

"$repo/scripts/install-deps.sh" bench
say "building dupfind and bare_calls in $build_dir"
cmake --preset native -S "$repo" -B "$build_dir" -DDUPFINDER_BUILD_BENCHMARKS=ON -DDUPFINDER_TESTS=OFF >/dev/null
cmake --build "$build_dir" --target dupfind bare_calls >/dev/null
dupfind=$build_dir/cli/dupfind
bare=$build_dir/bench/actions/bare_calls

master=$bench_dir/master-$pairs-$large
if [ ! -d "$master/tree" ]; then
    say "making the tree in $master"
    rm -rf "$master"
    mkdir -p "$master/tree"
    python3 "$here/make_tree.py" "$master/tree" "$pairs" "$large"
fi

# time_fresh PLACE NAME COMMAND...: runs COMMAND in a fresh copy of the tree
# at PLACE, BENCH_RUNS times; prints "NAME seconds..." and, on Btrfs, the
# bytes shared afterwards. A NAME starting with "cold" drops the page cache
# after the copy.
results=$bench_dir/results.txt
: >"$results"
time_fresh() {
    local place=$1 name=$2
    shift 2
    local times=() shared=""
    for ((run = 0; run < runs; run++)); do
        rm -rf "$place/tree"
        cp -a "$master/tree" "$place/tree"
        sync
        case $name in cold*) echo 3 >/proc/sys/vm/drop_caches ;; esac
        local start end
        start=$(date +%s%N)
        (cd "$place/tree" && "$@" >/dev/null 2>"$bench_dir/last-stderr.txt") ||
            say "  ($name ended with status $?)"
        end=$(date +%s%N)
        times+=("$(printf '%d.%03d' $(( (end - start) / 1000000000 )) $(( (end - start) / 1000000 % 1000 )))")
        if [ "$place" = "$btrfs_mount" ]; then
            btrfs filesystem sync "$place" >/dev/null
            shared=$(btrfs filesystem du -s --raw "$place/tree" | awk 'NR == 2 { print $3 }')
        fi
    done
    say "  $name: ${times[*]} s${shared:+, $shared bytes shared}"
    echo "$name|${times[*]}|$shared" >>"$results"
}

btrfs_mount=""
if [[ " $parts " == *" ext4 "* ]]; then
    say "ext4 ($bench_dir), $pairs + $large pairs, $runs runs each"
    mkdir -p "$bench_dir/ext4"
    cp "$master/pairs.txt" "$bench_dir/pairs.txt"
    time_fresh "$bench_dir/ext4" "bare link+rename" "$bare" link "$bench_dir/pairs.txt"
    time_fresh "$bench_dir/ext4" "bare unlink" "$bare" unlink "$bench_dir/pairs.txt"
    time_fresh "$bench_dir/ext4" "dupfind (search only)" "$dupfind" -q -o /dev/null a b
    time_fresh "$bench_dir/ext4" "dupfind --link" "$dupfind" -q --link a b
    time_fresh "$bench_dir/ext4" "dupfind --match content --link" "$dupfind" -q --match content --link a b
    time_fresh "$bench_dir/ext4" "dupfind --remove" "$dupfind" -q --remove a b
    time_fresh "$bench_dir/ext4" "jdupes -r (search only)" jdupes -r -q a b
    time_fresh "$bench_dir/ext4" "jdupes -r -L" jdupes -r -q -L a b
    time_fresh "$bench_dir/ext4" "fdupes -r (search only)" fdupes -r -q a b
    time_fresh "$bench_dir/ext4" "fdupes -r -d -N" fdupes -r -q -d -N a b
    time_fresh "$bench_dir/ext4" "rdfind -makehardlinks true" rdfind -makehardlinks true a b
    if [ "$cold" = 1 ]; then
        time_fresh "$bench_dir/ext4" "cold: dupfind --link" "$dupfind" -q --link a b
        time_fresh "$bench_dir/ext4" "cold: jdupes -r -L" jdupes -r -q -L a b
        time_fresh "$bench_dir/ext4" "cold: dupfind --remove" "$dupfind" -q --remove a b
        time_fresh "$bench_dir/ext4" "cold: fdupes -r -d -N" fdupes -r -q -d -N a b
    fi
    rm -rf "$bench_dir/ext4/tree"
fi

if [[ " $parts " != *" btrfs "* ]]; then
    :
elif [ "$(id -u)" -eq 0 ] && command -v mkfs.btrfs >/dev/null; then
    image=$bench_dir/btrfs.img
    btrfs_mount=$bench_dir/btrfs
    mkdir -p "$btrfs_mount"
    umount "$btrfs_mount" 2>/dev/null || true
    rm -f "$image"
    truncate -s "$(( (pairs * 80 * 1024 + large * 110000000) * 2 + 400000000 ))" "$image"
    mkfs.btrfs -q -f "$image" >/dev/null
    mount -o loop "$image" "$btrfs_mount"
    say "btrfs (a loop device), $runs runs each"
    time_fresh "$btrfs_mount" "btrfs: no action (the copy alone)" true
    time_fresh "$btrfs_mount" "btrfs: dupfind --clone" "$dupfind" -q --clone a b
    time_fresh "$btrfs_mount" "btrfs: dupfind --match content --clone" "$dupfind" -q --match content --clone a b
    time_fresh "$btrfs_mount" "btrfs: jdupes -r -B" jdupes -r -q -B a b
    if [ "$cold" = 1 ]; then
        time_fresh "$btrfs_mount" "cold btrfs: dupfind --clone" "$dupfind" -q --clone a b
        time_fresh "$btrfs_mount" "cold btrfs: jdupes -r -B" jdupes -r -q -B a b
    fi
    rm -rf "$btrfs_mount/tree"
    umount "$btrfs_mount"
    rm -f "$image"
else
    say "BTRFS ROWS SKIPPED: not root, or mkfs.btrfs missing"
fi

python3 - "$results" <<'PY'
import statistics, sys
rows = {}
for line in open(sys.argv[1]):
    name, times, shared = line.rstrip("\n").split("|")
    rows[name] = (statistics.median(float(t) for t in times.split()), shared)
print("| command | median s | bytes shared (Btrfs) |")
print("|---|---:|---:|")
for name, (seconds, shared) in rows.items():
    print("| %s | %.2f | %s |" % (name, seconds, shared))
def ratio(label, mine, theirs, target, minus_mine=None, minus_theirs=None):
    if mine not in rows or theirs not in rows:
        return
    a, b = rows[mine][0], rows[theirs][0]
    if minus_mine and minus_theirs and minus_mine in rows and minus_theirs in rows:
        a -= rows[minus_mine][0]
        b -= rows[minus_theirs][0]
    print("| %s | %.2f x | target %s |" % (label, a / b if b > 0 else float("nan"), target))
print()
print("| ratio | value | target |")
print("|---|---:|---|")
ratio("dupfind --link / jdupes -r -L", "dupfind --link", "jdupes -r -L", "<= 0.7")
ratio("dupfind --match content --link / jdupes -r -L", "dupfind --match content --link", "jdupes -r -L", "<= 0.7")
ratio("act time: (dupfind --link - search) / (jdupes -L - jdupes)", "dupfind --link", "jdupes -r -L", "<= 0.7",
      "dupfind (search only)", "jdupes -r (search only)")
ratio("dupfind --remove / fdupes -r -d -N", "dupfind --remove", "fdupes -r -d -N", "<= 0.6")
ratio("act time: (dupfind --remove - search) / (fdupes -d -N - fdupes)", "dupfind --remove", "fdupes -r -d -N", "<= 0.6",
      "dupfind (search only)", "fdupes -r (search only)")
ratio("btrfs: dupfind --clone / jdupes -r -B", "btrfs: dupfind --clone", "btrfs: jdupes -r -B", "<= 0.7")
ratio("btrfs: dupfind --match content --clone / jdupes -r -B", "btrfs: dupfind --match content --clone",
      "btrfs: jdupes -r -B", "<= 0.7")
ratio("cold: dupfind --link / jdupes -r -L", "cold: dupfind --link", "cold: jdupes -r -L", "(warm target <= 0.7)")
ratio("cold: dupfind --remove / fdupes -r -d -N", "cold: dupfind --remove", "cold: fdupes -r -d -N", "(warm target <= 0.6)")
ratio("cold btrfs: dupfind --clone / jdupes -r -B", "cold btrfs: dupfind --clone", "cold btrfs: jdupes -r -B",
      "(warm target <= 0.7)")
PY

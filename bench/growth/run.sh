#!/usr/bin/env bash
# The growth benchmark: how a search's time and peak memory a file hold up
# as the tree grows. For each size, a tree of small files (bench/search's
# make_tree.py, small profile) is made on an ext4 image of 1 KiB blocks
# mounted through a loop device, then timed warm (one run to fill the page
# cache, then BENCH_RUNS runs each): dupfind under both rules, without and
# with --cache (the cache filled by a run before the timed ones), beside
# `fdfind -u -t f -S +0b` (a listing with every file's size) and jdupes.
# Prints, for each command, the median time and peak resident memory, as
# microseconds and bytes a file, the bytes a file beyond the paths'
# own bytes, and the time a file against the smallest tree's. The images
# are removed afterwards.
#
#   bench/growth/run.sh                          # root: mounts the images
#   BENCH_SIZES="250000 1000000" bench/growth/run.sh
#
# Settings (environment):
#   BENCH_SIZES      the trees' file counts ("250000 1000000 4000000")
#   BENCH_RUNS       timed runs of each command (3)
#   BENCH_PEER_RUNS  timed runs of jdupes (1)
#   BENCH_WORK       where the images and caches go (/tmp/dupfinder-growth)
#   BENCH_BUILD_DIR  the Release build used (build/bench-native)
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(cd "$here/../.." && pwd)
sizes=${BENCH_SIZES:-"250000 1000000 4000000"}
runs=${BENCH_RUNS:-3}
peer_runs=${BENCH_PEER_RUNS:-1}
work=${BENCH_WORK:-/tmp/dupfinder-growth}
build_dir=${BENCH_BUILD_DIR:-$repo/build/bench-native}
say() { printf '%s\n' "$*" >&2; }

if [ "$(id -u)" -ne 0 ]; then
    say "growth/run.sh: the trees are made on loop-mounted images, which needs root"
    exit 1
fi
"$repo/scripts/install-deps.sh" bench
say "building dupfind in $build_dir"
cmake --preset native -S "$repo" -B "$build_dir" -DDUPFINDER_BUILD_BENCHMARKS=ON -DDUPFINDER_TESTS=OFF >/dev/null
cmake --build "$build_dir" --target dupfind -j 6 >/dev/null
dupfind=$build_dir/cli/dupfind

mkdir -p "$work"
times=$work/times.tsv
: > "$times"
mounted=""
cleanup() {
    if [ -n "$mounted" ]; then umount "$mounted" 2>/dev/null || true; fi
    rm -f "$work"/tree-*.img "$work"/cache-*
}
trap cleanup EXIT

measure() {  # N LABEL RUNS COMMAND...: appends N, label, seconds, peak KiB of each run
    local n=$1 label=$2 count=$3 out
    shift 3
    for ((run = 1; run <= count; ++run)); do
        /usr/bin/time -f '%e %M' -o "$work/time.out" "$@" > /dev/null 2>&1 || true
        out=$(tail -1 "$work/time.out")
        printf '%s\t%s\t%s\t%s\n' "$n" "$label" "${out% *}" "${out#* }" >> "$times"
    done
}

for n in $sizes; do
    image=$work/tree-$n.img
    mount_dir=$work/mnt-$n
    # About 1 KB of contents a file, an inode of 256 bytes, the directories.
    image_mib=$((n * 2300 / 1048576 + 512))
    free_mib=$(df -Pm "$work" | awk 'NR == 2 { print $4 }')
    if ((free_mib < image_mib + 2048)); then
        say "the $n-file tree needs about $image_mib MiB, $work has $free_mib MiB: left out"
        continue
    fi
    say "making the $n-file tree on a $image_mib MiB image"
    truncate -s "${image_mib}M" "$image"
    mkfs.ext4 -q -F -b 1024 -I 256 -N $((n + n / 10 + 200000)) -E lazy_itable_init=0,lazy_journal_init=0 "$image"
    mkdir -p "$mount_dir"
    mount -o loop,noatime "$image" "$mount_dir"
    mounted=$mount_dir
    started=$(date +%s)
    python3 "$repo/bench/search/make_tree.py" --files "$n" --profile small --seed 20240601 --out "$mount_dir/files" > /dev/null
    say "  made in $(($(date +%s) - started)) s"
    tree=$mount_dir/files/tree
    [ -d "$tree" ] || tree=$mount_dir/files
    # The paths' own bytes, as a search keeps them (each with its end).
    path_bytes=$(find "$tree" -type f -printf '%p\n' | wc -c)
    printf '%s\tpaths\t%s\t0\n' "$n" "$path_bytes" >> "$times"

    fdfind -u -t f -S +0b . "$tree" > /dev/null  # the tree in memory
    measure "$n" "fdfind -u -t f -S +0b" "$runs" fdfind -u -t f -S +0b . "$tree"
    for rule in content name; do
        measure "$n" "dupfind --match $rule" "$runs" "$dupfind" -q --match "$rule" -o /dev/null "$tree"
        cache=$work/cache-$n-$rule.sqlite
        "$dupfind" -q --match "$rule" --cache-file "$cache" -o /dev/null "$tree" > /dev/null 2>&1  # fills it
        measure "$n" "dupfind --match $rule --cache" "$runs" "$dupfind" -q --match "$rule" --cache-file "$cache" \
            -o /dev/null "$tree"
    done
    measure "$n" "jdupes -r -q" "$peer_runs" jdupes -r -q "$tree"

    umount "$mount_dir"
    rmdir "$mount_dir"
    mounted=""
    rm -f "$image" "$work"/cache-"$n"-*
done

python3 - "$times" <<'PY'
import statistics, sys
rows = [line.rstrip("\n").split("\t") for line in open(sys.argv[1])]
paths = {int(n): int(seconds) for n, label, seconds, _ in rows if label == "paths"}
by = {}
for n, label, seconds, kib in rows:
    if label != "paths":
        by.setdefault((int(n), label), []).append((float(seconds), int(kib) * 1024))
sizes = sorted({n for n, _ in by})
labels = list(dict.fromkeys(label for _, label in by))
print("warm; median of the runs; per file: time and peak resident memory; beyond paths: less the paths' own bytes")
print(f"{'command':<32} {'files':>9} {'seconds':>8} {'us/file':>8} {'vs ' + str(sizes[0]):>10} {'peak MB':>8} {'B/file':>7} {'beyond paths':>13}")
for label in labels:
    first = None
    for n in sizes:
        if (n, label) not in by:
            continue
        values = by[(n, label)]
        seconds = statistics.median(v[0] for v in values)
        peak = statistics.median(v[1] for v in values)
        per_file = seconds / n * 1e6
        first = first or per_file
        beyond = (peak - paths[n]) / n
        print(f"{label:<32} {n:>9} {seconds:>8.2f} {per_file:>8.2f} {per_file / first:>10.2f} {peak / 1e6:>8.0f} "
              f"{peak / n:>7.0f} {beyond:>13.0f}")
PY

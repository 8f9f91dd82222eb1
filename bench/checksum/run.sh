#!/usr/bin/env bash
# The checksum benchmark in one command: builds checksum_bench (Release) when
# needed and runs every row side by side, interleaved, three times.
#
#   bench/checksum/run.sh [extra Google Benchmark options]
#
# Settings (environment):
#   BENCH_BUILD_DIR  the Release build used (build/bench-native)
#   BENCH_RUNS       repetitions of each row, the median is reported (3)
# The 256 MiB file is made in the system's temporary directory and removed.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(cd "$here/../.." && pwd)
build_dir=${BENCH_BUILD_DIR:-$repo/build/bench-native}
runs=${BENCH_RUNS:-3}

"$repo/scripts/install-deps.sh" bench
# The benchmarks are built only when asked for; the tests are not needed.
cmake --preset native -S "$repo" -B "$build_dir" -DDUPFINDER_BUILD_BENCHMARKS=ON -DDUPFINDER_TESTS=OFF > /dev/null
cmake --build "$build_dir" --target checksum_bench > /dev/null

exec "$build_dir/bench/checksum/checksum_bench" \
    --benchmark_repetitions="$runs" --benchmark_enable_random_interleaving=true \
    --benchmark_report_aggregates_only=true "$@"

#!/bin/sh
# The HTML report's open and answer times for 10,000 and 100,000 groups,
# side by side (bench/report/open_page.py explains the figures).
#   bench/report/run.sh [GROUPS...]
# Builds dupfind in build/native; the trees stay in /tmp/dupfinder-bench/report.
set -eu
root="$(cd "$(dirname "$0")/../.." && pwd)"
"$root/scripts/install-deps.sh" tests
cmake --preset native -S "$root" >/dev/null
cmake --build --preset native --target dupfind >/dev/null
exec python3 "$root/bench/report/open_page.py" "$root/build/native/cli/dupfind" /tmp/dupfinder-bench/report "$@"

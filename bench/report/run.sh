#!/bin/sh
# The HTML report's open and answer times for 10,000 and 100,000 groups,
# side by side (bench/report/open_page.py explains the figures).
#   bench/report/run.sh [GROUPS...]
# Builds dupfind in build/native; the trees stay in /tmp/dupfinder-bench/report.
set -eu
cd "$(dirname "$0")/../.."
./scripts/install-deps.sh tests
cmake --preset native >/dev/null
cmake --build --preset native --target dupfind >/dev/null
exec python3 bench/report/open_page.py build/native/cli/dupfind /tmp/dupfinder-bench/report "$@"

#!/bin/sh
# Installs what is missing, builds the three configurations (native,
# native with sanitizers, 32-bit Windows) and runs every test of all three
# in one CTest run, natively and under Wine.
set -eu
cd "$(dirname "$0")/.."
./scripts/install-deps.sh

for preset in native native-sanitize win32; do
    cmake --preset "$preset" -DDUPFINDER_WARNINGS_AS_ERRORS=ON >/dev/null
    cmake --build --preset "$preset"
done

# One CTest tree over the three build trees, so one summary covers them all.
cat >build/CTestTestfile.cmake <<'CTEST'
subdirs("native" "native-sanitize" "win32")
CTEST
exec ctest --test-dir build --output-on-failure -j 2 --timeout 900

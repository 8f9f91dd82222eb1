#!/bin/sh
# Installs what is missing, configures and builds the four presets (native,
# native with AddressSanitizer and UndefinedBehaviorSanitizer, native with
# ThreadSanitizer, 32-bit Windows) and runs every test of all four in one
# CTest run, natively and under Wine. One preset alone, its tests included:
# cmake --workflow --preset NAME.
set -eu
cd "$(dirname "$0")/.."
./scripts/install-deps.sh tests windows

presets="native native-sanitize native-tsan win32"
for preset in $presets; do
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset"
done

# One CTest tree over the build trees, so one summary covers them all.
subdirs=""
for preset in $presets; do subdirs="$subdirs \"$preset\""; done
printf 'subdirs(%s)\n' "${subdirs# }" >build/CTestTestfile.cmake
exec ctest --test-dir build --output-on-failure -j 2 --timeout 900

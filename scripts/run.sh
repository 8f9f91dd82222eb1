#!/bin/sh
# Builds the command-line front end (the dupfind target of the native build)
# and runs it with the given arguments, e.g.
#   scripts/run.sh --output results.txt /usr/share/doc
# See dupfind --help, or cli/dupfind.1.
set -eu
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/install-deps.sh" native
# A new build tree is made without the tests, which need GoogleTest; one that
# scripts/test.sh configured keeps them.
tests_option=""
if [ ! -f "$root/build/native/CMakeCache.txt" ]; then tests_option="-DDUPFINDER_TESTS=OFF"; fi
(cd "$root" && cmake --preset native $tests_option >/dev/null)
cmake --build "$root/build/native" --target dupfind >/dev/null
exec "$root/build/native/cli/dupfind" "$@"

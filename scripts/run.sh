#!/bin/sh
# Builds the command-line front end and runs it with the given arguments:
#   scripts/run.sh [--filter PATTERN] [--no-subdirs] --output FILE [DIR]
set -eu
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/install-deps.sh"
cmake --preset native -S "$root" >/dev/null
cmake --build "$root/build/native" --target dupfind >/dev/null
exec "$root/build/native/cli/dupfind" "$@"

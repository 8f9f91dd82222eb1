#!/bin/sh
# cmake --install into a new prefix: exactly the program, its compressed
# manual page, dupfind-fleet with its package and page, its completion, its copyright and its changelog land there;
# the program runs from there; the page renders without a warning, has every
# section and names every option of --help.
#   install-prefix.sh CMAKE BUILD_DIR
set -eu
cmake=$1
build=$2
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
failures=0
fail() {
    printf 'FAILED: %s\n' "$*"
    failures=$((failures + 1))
}

"$cmake" --install "$build" --prefix "$prefix" >"$prefix.log" 2>&1 || { cat "$prefix.log"; rm -f "$prefix.log"; exit 1; }
rm -f "$prefix.log"

expected_files='bin/dupfind
bin/dupfind-fleet
share/bash-completion/completions/dupfind
share/doc/dupfind/changelog.gz
share/doc/dupfind/copyright
share/dupfind-fleet/dupfind_fleet/__init__.py
share/dupfind-fleet/dupfind_fleet/__main__.py
share/dupfind-fleet/dupfind_fleet/acting.py
share/dupfind-fleet/dupfind_fleet/command.py
share/dupfind-fleet/dupfind_fleet/grouping.py
share/dupfind-fleet/dupfind_fleet/local_cluster.py
share/dupfind-fleet/dupfind_fleet/machine.py
share/dupfind-fleet/dupfind_fleet/py.typed
share/dupfind-fleet/dupfind_fleet/records.py
share/dupfind-fleet/dupfind_fleet/report.py
share/dupfind-fleet/dupfind_fleet/search.py
share/man/man1/dupfind-fleet.1.gz
share/man/man1/dupfind.1.gz'
files=$(cd "$prefix" && find . -type f | sed 's|^\./||' | LC_ALL=C sort)
[ "$files" = "$expected_files" ] || fail "installed files:
$files
expected:
$expected_files"

program=$prefix/bin/dupfind
[ -x "$program" ] || fail "$program is not executable"
"$program" --version >/dev/null || fail "$program --version exited with $?"

# dupfind-fleet runs from there on its package there.
fleet_version=$("$prefix/bin/dupfind-fleet" --version) || fail "dupfind-fleet --version exited with $?"
[ "$fleet_version" = "dupfind-fleet 1.0.0" ] || fail "dupfind-fleet --version printed: $fleet_version"
warnings=$(man --warnings -l "$prefix/share/man/man1/dupfind-fleet.1.gz" 2>&1 >/dev/null) || fail "man -l dupfind-fleet.1.gz exited with $?"
[ -z "$warnings" ] || fail "man --warnings -l dupfind-fleet.1.gz:
$warnings"

page=$prefix/share/man/man1/dupfind.1.gz
export LC_ALL=C.UTF-8 MANWIDTH=80
warnings=$(man --warnings -l "$page" 2>&1 >/dev/null) || fail "man -l exited with $?"
[ -z "$warnings" ] || fail "man --warnings -l $page:
$warnings"
warnings=$(gzip -dc "$page" | groff -ww -man -z 2>&1) || fail "groff exited with $?"
[ -z "$warnings" ] || fail "groff -ww -man -z $page:
$warnings"

rendered=$(man -l "$page" 2>/dev/null | col -b)
for section in NAME SYNOPSIS DESCRIPTION OPTIONS PATTERNS OUTPUT 'EXIT STATUS' EXAMPLES; do
    printf '%s\n' "$rendered" | grep -qx "$section" || fail "the manual page has no section $section"
done

# Every long option that --help names is documented and completed.
completion=$prefix/share/bash-completion/completions/dupfind
for option in $("$program" --help | grep -o -- '--[a-z][a-z-]*' | LC_ALL=C sort -u); do
    printf '%s\n' "$rendered" | grep -q -- "$option\\b" || fail "the manual page does not describe $option"
    grep -q -- "$option\\b" "$completion" || fail "the completion does not offer $option"
done

[ "$failures" -eq 0 ]

#!/bin/sh
# cpack -G DEB makes a package that lintian finds no error in, that dpkg
# installs, whose /usr/bin/dupfind runs and whose manual page man shows, and
# that dpkg -r removes leaving nothing of it behind. The package is made in
# a scratch directory, away from the build tree.
#   debian-package.sh CPACK BUILD_DIR VERSION
set -eu
cpack=$1
build=$2
version=$3

if [ "$(id -u)" -ne 0 ]; then
    echo "skipped: installing a package needs root"
    exit 77
fi
if dpkg-query -W -f='${db:Status-Abbrev}' dupfind 2>/dev/null | grep -q '^.[^n]'; then
    echo "skipped: a dupfind package is on this machine already; it is left as it is"
    exit 77
fi

scratch=$(mktemp -d)
installed=false
cleanup() {
    if $installed; then dpkg -r dupfind >/dev/null 2>&1 || true; fi
    rm -rf "$scratch"
}
trap cleanup EXIT
failures=0
fail() {
    printf 'FAILED: %s\n' "$*"
    failures=$((failures + 1))
}

"$cpack" -G DEB -B "$scratch" --config "$build/CPackConfig.cmake" >"$scratch/cpack.log" 2>&1 ||
    { cat "$scratch/cpack.log"; exit 1; }
package=$scratch/dupfind_${version}_$(dpkg --print-architecture).deb
[ -f "$package" ] || { echo "FAILED: no $package"; ls "$scratch"; exit 1; }

fields=$(dpkg-deb -f "$package" Package Version)
[ "$fields" = "Package: dupfind
Version: $version" ] || fail "package fields: $fields"
for field in Maintainer Description; do
    [ -n "$(dpkg-deb -f "$package" "$field")" ] || fail "the package has no $field"
done
depends=$(dpkg-deb -f "$package" Depends)
for library in libc6 libstdc++6 libssl3; do
    printf '%s\n' "$depends" | grep -q "$library (>= " || fail "Depends names no $library: $depends"
done

# Its files and directories as absolute paths.
entries=$(dpkg-deb -c "$package" | awk '{ print $6 }' | sed 's|^\.||; s|/$||' | grep -v '^$')
files=$(dpkg-deb -c "$package" | awk '$1 !~ /^d/ { print $6 }' | sed 's|^\.||' | LC_ALL=C sort)
[ "$files" = "/usr/bin/dupfind
/usr/bin/dupfind-fleet
/usr/share/bash-completion/completions/dupfind
/usr/share/doc/dupfind/changelog.gz
/usr/share/doc/dupfind/copyright
/usr/share/dupfind-fleet/dupfind_fleet/__init__.py
/usr/share/dupfind-fleet/dupfind_fleet/__main__.py
/usr/share/dupfind-fleet/dupfind_fleet/acting.py
/usr/share/dupfind-fleet/dupfind_fleet/command.py
/usr/share/dupfind-fleet/dupfind_fleet/grouping.py
/usr/share/dupfind-fleet/dupfind_fleet/local_cluster.py
/usr/share/dupfind-fleet/dupfind_fleet/machine.py
/usr/share/dupfind-fleet/dupfind_fleet/py.typed
/usr/share/dupfind-fleet/dupfind_fleet/records.py
/usr/share/dupfind-fleet/dupfind_fleet/report.py
/usr/share/dupfind-fleet/dupfind_fleet/search.py
/usr/share/man/man1/dupfind-fleet.1.gz
/usr/share/man/man1/dupfind.1.gz" ] || fail "package files: $files"

# Errors and warnings both; lintian's own notes on running as root are not its findings.
command -v lintian >/dev/null || fail "lintian is missing (scripts/install-deps.sh tests)"
if command -v lintian >/dev/null; then
    findings=$(lintian --fail-on none "$package" 2>/dev/null | grep -E '^[EW]: ' || true)
    [ -z "$findings" ] || fail "lintian $package:
$findings"
fi
changelog_version=$(dpkg-deb --fsys-tarfile "$package" | tar -xOf - ./usr/share/doc/dupfind/changelog.gz |
    gzip -dc | dpkg-parsechangelog -l - -S Version)
[ "$changelog_version" = "$version" ] || fail "the changelog's version is '$changelog_version'"
absent_before=""
for entry in $entries; do
    [ -e "$entry" ] || absent_before="$absent_before $entry"
done

installed=true
dpkg -i "$package" >"$scratch/dpkg.log" 2>&1 || { cat "$scratch/dpkg.log"; exit 1; }
output=$(/usr/bin/dupfind --version) || fail "/usr/bin/dupfind --version exited with $?"
[ "$output" = "dupfind $version" ] || fail "/usr/bin/dupfind --version printed: $output"
man -w dupfind 2>/dev/null | grep -qx /usr/share/man/man1/dupfind.1.gz || fail "man does not find the installed page"
MANWIDTH=80 man dupfind 2>/dev/null | grep -q 'find duplicate files' || fail "man dupfind shows no page"

dpkg -r dupfind >"$scratch/dpkg.log" 2>&1 || { cat "$scratch/dpkg.log"; exit 1; }
installed=false
status=$(dpkg-query -W -f='${db:Status-Abbrev}' dupfind 2>/dev/null || true)
case "$status" in "" | ?n*) ;; *) fail "after dpkg -r the package's status is '$status'" ;; esac
for path in $files $absent_before; do
    [ ! -e "$path" ] || fail "$path is left after dpkg -r"
done

[ "$failures" -eq 0 ]

#!/bin/sh
# Installs everything the build and the tests need on Debian 12.
# Does nothing (and takes seconds) when every package is already there.
set -eu

native_packages="time python3 cmake ninja-build g++ googletest libgtest-dev libbenchmark-dev xvfb xauth x11-apps x11-utils imagemagick fonts-wine g++-mingw-w64-i686 binutils-mingw-w64-i686 wine wine32:i386 fdupes jdupes rdfind duff hyperfine"

missing=""
for package in $native_packages; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
        missing="$missing $package"
    fi
done

if [ -z "$missing" ]; then
    exit 0
fi

echo "install-deps: installing:$missing" >&2
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
if ! dpkg --print-foreign-architectures | grep -qx i386; then
    $SUDO dpkg --add-architecture i386
fi
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends $missing </dev/null

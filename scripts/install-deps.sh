#!/bin/sh
# Installs the Debian 12 packages that the given roles need, and only those
# that are missing; with everything there it does nothing and returns at once.
#
#   scripts/install-deps.sh ROLE...
#
#   native    the plain native build: compiler, CMake, Ninja, xxHash header,
#             SQLite (the hash cache), ncurses (the review on the terminal),
#             libcrypto (SHA-256 for acting across machines)
#   tests     native, GoogleTest and what the tests run (Python, jdupes,
#             Chromium for the HTML report,
#             the Debian packaging tools that cpack uses and lintian, man,
#             bash-completion, btrfs-progs for the clone tests on a loop device,
#             Dask's distributed, pytest and mypy for dupfind-fleet's tests,
#             dosfstools and exFAT through FUSE for the hash cache's tests of
#             file systems it does not trust)
#   windows   the 32-bit Windows cross-build and Wine to run its tests under
#             (adds the i386 architecture)
#   bench     native, Google Benchmark and the tools the benchmarks compare
set -eu

native="cmake ninja-build g++ libxxhash-dev libsqlite3-dev libncurses-dev libssl-dev"

packages_of() {
    case "$1" in
    native) echo "$native" ;;
    tests) echo "$native libgtest-dev python3 jdupes dpkg-dev file man-db groff-base bash-completion chromium lintian btrfs-progs strace rmlint tmux less python3-distributed python3-dask python3-pytest python3-mypy openssl dosfstools exfat-fuse exfatprogs" ;;
    # googletest: its sources are built with the cross compiler.
    windows) echo "cmake ninja-build libxxhash-dev googletest python3 g++-mingw-w64-i686 binutils-mingw-w64-i686
                  wine wine32:i386 xvfb xauth x11-apps x11-utils imagemagick fonts-wine" ;;
    bench) echo "$native libbenchmark-dev time python3 hyperfine fdupes jdupes rdfind duff rmlint fd-find btrfs-progs strace liburing-dev pkg-config" ;;
    *) return 1 ;;
    esac
}

if [ $# -eq 0 ]; then
    echo "usage: $0 ROLE... (roles: native tests windows bench)" >&2
    exit 2
fi

wanted=""
for role in "$@"; do
    if ! role_packages=$(packages_of "$role"); then
        echo "install-deps: unknown role '$role' (roles: native tests windows bench)" >&2
        exit 2
    fi
    wanted="$wanted $role_packages"
done

# One dpkg-query for every package: a name without an architecture is the
# machine's own (or "all").
native_architecture=$(dpkg --print-architecture)
missing=$(dpkg-query -W -f='${Package}:${Architecture} ${db:Status-Abbrev}\n' $wanted 2>/dev/null |
    awk -v wanted="$wanted" -v own="$native_architecture" '
        $2 ~ /^ii/ { installed[$1] = 1 }
        END {
            count = split(wanted, names, /[ \t\n]+/)
            for (i = 1; i <= count; i++) {
                name = names[i]
                if (name == "" || seen[name]++) continue
                if (name ~ /:/) found = (name in installed)
                else found = ((name ":" own) in installed) || ((name ":all") in installed)
                if (!found) printf " %s", name
            }
        }')
needs_i386=false
case "$missing" in *:i386*) needs_i386=true ;; esac

if [ -z "$missing" ]; then
    exit 0
fi

echo "install-deps: installing:$missing" >&2
sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
if $needs_i386 && ! dpkg --print-foreign-architectures | grep -qx i386; then
    $sudo dpkg --add-architecture i386
fi
$sudo env DEBIAN_FRONTEND=noninteractive apt-get update -q </dev/null
# shellcheck disable=SC2086 # one word per package
$sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends $missing </dev/null

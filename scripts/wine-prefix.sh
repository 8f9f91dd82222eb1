#!/bin/sh
# The Wine prefix of a build tree, used by the tests of the Windows build.
#   wine-prefix.sh setup PREFIX      create it if needed, start Xvfb and a
#                                    persistent wineserver
#   wine-prefix.sh cleanup PREFIX    stop that wineserver and Xvfb
set -eu

wine_environment() {
    export WINEPREFIX="$1"
    export WINEARCH=win32
    export WINEDEBUG=-all
    export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
    if [ -f "$1.display" ]; then
        DISPLAY="$(cat "$1.display")"
        export DISPLAY
    fi
}

start_display() {
    prefix="$1"
    if [ -f "$prefix.display" ] && [ -f "$prefix.xvfb-pid" ] &&
        kill -0 "$(cat "$prefix.xvfb-pid")" 2>/dev/null; then
        return 0
    fi
    number=90
    while [ -e "/tmp/.X$number-lock" ] || [ -e "/tmp/.X11-unix/X$number" ]; do
        number=$((number + 1))
    done
    Xvfb ":$number" -screen 0 1024x768x24 -nolisten tcp </dev/null >/dev/null 2>&1 &
    echo $! >"$prefix.xvfb-pid"
    echo ":$number" >"$prefix.display"
    tries=0
    while [ ! -e "/tmp/.X11-unix/X$number" ] && [ $tries -lt 100 ]; do
        sleep 0.05
        tries=$((tries + 1))
    done
}

case "${1:-}" in
setup)
    prefix="$2"
    mkdir -p "$(dirname "$prefix")"
    start_display "$prefix"
    wine_environment "$prefix"
    if [ ! -f "$prefix/system.reg" ]; then
        timeout 240 wineboot -i >/dev/null 2>&1
        # "MS Sans Serif" is found only in the prefix's own Fonts folder.
        fonts="$prefix/drive_c/windows/Fonts"
        mkdir -p "$fonts"
        for font in /usr/share/wine/fonts/*; do
            ln -sf "$font" "$fonts/"
        done
        # Without a window manager, let Wine draw the frames itself.
        wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N /f >/dev/null 2>&1
        wineserver -w
    fi
    # A persistent server makes every later start of a program fast. The
    # background services are started here too, away from the test's output:
    # started by a test's first program they would hold its output open.
    wineserver -p </dev/null >/dev/null 2>&1 || true  # one may be running already
    timeout 120 wine wineboot </dev/null >/dev/null 2>&1 || true
    # The desktop's process too: the first window or console of a test would
    # start it, and it would hold that test's output open until it ends.
    wine explorer.exe /desktop </dev/null >/dev/null 2>&1 &
    ;;
cleanup)
    prefix="$2"
    wine_environment "$prefix"
    wineserver -k 2>/dev/null || true
    if [ -f "$prefix.xvfb-pid" ]; then
        kill "$(cat "$prefix.xvfb-pid")" 2>/dev/null || true
        rm -f "$prefix.xvfb-pid" "$prefix.display"
    fi
    ;;
*)
    echo "usage: $0 setup|cleanup PREFIX" >&2
    exit 2
    ;;
esac

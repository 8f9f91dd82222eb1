#!/bin/sh
# Starts dupfinder.exe under Wine on a virtual X display, saves a picture of
# its dialog as a PNG and closes the program again.
#   scripts/screenshot-dialog.sh [OUTPUT.png] [BUILD_DIR]
# OUTPUT defaults to dialog.png, BUILD_DIR to build/win32 (built with the
# win32 preset). Needs Xvfb, Wine and ImageMagick (scripts/install-deps.sh).
set -eu
root="$(cd "$(dirname "$0")/.." && pwd)"
output="$(realpath -m "${1:-dialog.png}")"
build="$(realpath -m "${2:-$root/build/win32}")"
exe="$build/ui/dupfinder.exe"
prefix="$build/wine-prefix"
caption="Viruzirad Idav Adezid V1.0"

if [ ! -f "$exe" ]; then
    echo "screenshot-dialog: $exe is missing; build it with: cmake --preset win32 && cmake --build --preset win32" >&2
    exit 1
fi

# Use the build's prefix and display; start them (and stop them again
# afterwards) only when the tests have not left them running.
started=no
if ! { [ -f "$prefix.xvfb-pid" ] && kill -0 "$(cat "$prefix.xvfb-pid")" 2>/dev/null; }; then
    "$root/scripts/wine-prefix.sh" setup "$prefix"
    started=yes
fi
cleanup() {
    if [ "$started" = yes ]; then "$root/scripts/wine-prefix.sh" cleanup "$prefix"; fi
}
trap cleanup EXIT
DISPLAY="$(cat "$prefix.display")"
export DISPLAY WINEPREFIX="$prefix" WINEARCH=win32 WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"

wine "$exe" &
program=$!

# Wait (at most 20 s) for the dialog's window to appear on the display.
window=""
tries=0
while [ -z "$window" ] && [ $tries -lt 200 ]; do
    window="$(xwininfo -root -tree 2>/dev/null | grep "\"$caption\"" | awk '{print $1}' | head -n 1)" || true
    [ -n "$window" ] || sleep 0.1
    tries=$((tries + 1))
done
if [ -z "$window" ]; then
    echo "screenshot-dialog: the dialog did not appear" >&2
    kill "$program" 2>/dev/null || true
    exit 1
fi
sleep 0.5  # let the controls paint

# The window's place on the screen, then the screen cut to it.
geometry="$(xwininfo -id "$window")"
x="$(echo "$geometry" | awk '/Absolute upper-left X/ {print $4}')"
y="$(echo "$geometry" | awk '/Absolute upper-left Y/ {print $4}')"
w="$(echo "$geometry" | awk '/Width:/ {print $2}')"
h="$(echo "$geometry" | awk '/Height:/ {print $2}')"
xwd -root -silent | /usr/bin/convert xwd:- -crop "${w}x${h}+${x}+${y}" +repage "$output"

# Close it as the close box would (taskkill sends WM_CLOSE to its window).
wine taskkill /im dupfinder.exe >/dev/null 2>&1 || true
tries=0
while kill -0 "$program" 2>/dev/null && [ $tries -lt 100 ]; do
    sleep 0.1
    tries=$((tries + 1))
done
if kill -0 "$program" 2>/dev/null; then
    kill "$program" 2>/dev/null || true
    echo "screenshot-dialog: the program did not close" >&2
    exit 1
fi
wait "$program" || { echo "screenshot-dialog: the program exited with code $?" >&2; exit 1; }
echo "$output"

#!/usr/bin/env bash
# Opens the plug-in's editor in quaro-host, as a DAW would, on a private X
# display with a window manager: the demo song loaded, audio rendering, the
# editor closed and reopened three times. The picture of the window is kept
# as a test artifact and must not be blank.
#   editor-in-host.sh <quaro-host> <bundle> <state file> <artifact folder>
set -euo pipefail
host=$1 bundle=$2 state=$3 artifacts=$4

mkdir -p "$artifacts"
work=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT

# Xvfb picks a free display and writes its number once it accepts clients.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
pids+=($!)
for _ in $(seq 200); do
    [ -s "$work/display" ] && break
    sleep 0.05
done
[ -s "$work/display" ] || { echo "Xvfb did not start"; cat "$work/xvfb.log"; exit 1; }
export DISPLAY=":$(head -n 1 "$work/display")"

# quaro-host waits until the window manager has announced itself.
matchbox-window-manager -use_titlebar no 2>/dev/null &
pids+=($!)

shot="$artifacts/editor-in-host.png"
rm -f "$shot"
mkdir -p "$work/home"
HOME="$work/home" "$host" editor "$bundle" --state-in "$state" --seconds 2 --reopen 3 --screenshot "$shot" \
    2>"$work/host.log" | tee "$work/result.json" || { tail -n 30 "$work/host.log"; exit 1; }

opens=$(grep -o '"showing": true' "$work/result.json" | wc -l)
[ "$opens" -eq 4 ] || { echo "the editor showed $opens times, not 4"; exit 1; }
# Each time with its web engine running (not the view that says no engine started).
engines=$(grep -oE '"webViewProcesses": [1-9]' "$work/result.json" | wc -l)
[ "$engines" -eq 4 ] || { echo "the web engine ran in $engines of the 4 opens"; exit 1; }

# Luminance spread of the picture: 0 for one flat colour.
spread=$(convert "$shot" -colorspace Gray -format '%[fx:255*standard_deviation]' info:)
echo "screenshot $shot: luminance deviation $spread"
awk -v s="$spread" 'BEGIN { exit !(s > 1.0) }' || { echo "the picture of the editor is blank"; exit 1; }

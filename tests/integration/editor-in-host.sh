#!/usr/bin/env bash
# Opens the plug-in's editor in quaro-host, as a DAW would, on a private X
# display with a window manager: the demo song loaded, audio rendering, the
# editor closed and reopened three times. The picture of the window is kept
# as a test artifact and must not be blank.
#   editor-in-host.sh <quaro-host> <bundle> <state file> <artifact folder>
set -euo pipefail
host=$1 bundle=$2 state=$3 artifacts=$4

source "$(cd "$(dirname "$0")" && pwd)/private-display.sh"
start_private_display_with_window_manager
mkdir -p "$artifacts"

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

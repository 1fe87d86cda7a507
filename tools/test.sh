#!/usr/bin/env bash
# Sets up the machine, builds everything and runs every test tier that CI runs.
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/setup.sh

build=${QUARO_BUILD_DIR:-build}
jobs=$(nproc)
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build "$build" -j "$jobs"

# Tests that show a web view need a display; give them a private one.
display=":$((90 + RANDOM % 100))"
Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
trap 'kill $xvfb_pid 2>/dev/null || true' EXIT
export DISPLAY="$display"

ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 900

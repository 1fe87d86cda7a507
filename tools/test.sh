#!/usr/bin/env bash
# Sets up the machine, builds everything and runs every test tier that CI runs.
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/setup.sh

# Paths relative to the checkout let ccache reuse objects across clones.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}"

build=${QUARO_BUILD_DIR:-build}
jobs=$(nproc)
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build "$build" -j "$jobs"

# Short fuzz runs of the parsers of outside input (clang, libFuzzer).
fuzz_build=${QUARO_FUZZ_BUILD_DIR:-build-fuzz}
fuzz_seconds=${QUARO_FUZZ_SECONDS:-20}
CC=clang CXX=clang++ cmake -S . -B "$fuzz_build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DQUARO_FUZZ=ON -DQUARO_BUILD_BENCH=OFF >/dev/null
for corpus in tests/fuzz/corpus/*/; do
    name=$(basename "$corpus")
    target=$(echo "$name" | sed -E 's/(^|_)([a-z])/\U\2/g')Fuzz
    cmake --build "$fuzz_build" -j "$jobs" --target "$target" >/dev/null
    work=$(mktemp -d)
    cp "$corpus"/* "$work"/
    "$fuzz_build/tests/fuzz/$target" -max_total_time="$fuzz_seconds" -max_len=4096 \
        -artifact_prefix="$fuzz_build/" "$work" 2>&1 | tail -n 1
    rm -rf "$work"
done

# Tests that show a web view need a display; give them a private one.
display=":$((90 + RANDOM % 100))"
Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
trap 'kill $xvfb_pid 2>/dev/null || true' EXIT
export DISPLAY="$display"

if ! ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 900; then
    # A CI summary keeps only the end of the log, far from where a failed
    # test's output went: repeat each failed assertion with its next lines here.
    echo "Failed assertions:"
    awk '/ Testing: / { name = $3 }
         /\.(cpp|h):[0-9]+: Failure$/ { left = 6 }
         left > 0 && shown < 80 { print name ": " substr($0, 1, 400); left--; shown++ }' \
        "$build/Testing/Temporary/LastTest.log" || true
    exit 1
fi

#!/usr/bin/env bash
# Sets up the machine, builds everything and runs every test tier that CI runs.
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/test-tiers.sh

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
start_private_display

status=0
run_test_tier "$build" "$jobs" --timeout 900 || status=1

# The unit tests again under AddressSanitizer and UndefinedBehaviorSanitizer,
# but for those of the editor with the real page in WebKit (WebEditorNew*):
# they are the slowest, and on CI's two cores do not fit beside the rest;
# tools/test-sanitizers.sh runs them.
# Its build and run from cold take about two hours of one core: it runs where
# that still fits the time a CI run has, beside what came before, and says
# plainly when it does not.
asan_build=${QUARO_ASAN_BUILD_DIR:-build-asan}
asan_minutes=$(( 120 / jobs ))
spent_minutes=$(( SECONDS / 60 ))
if (( spent_minutes + asan_minutes > ${QUARO_CI_MINUTES:-80} )); then
    echo "== asan tier NOT RUN: $spent_minutes min spent, about $asan_minutes more needed on $jobs cores;" \
         "tools/test-sanitizers.sh runs it"
else
    echo "== asan tier"
    if build_sanitizer_tier "$asan_build" -DQUARO_SANITIZE=ON "$jobs" quaro_unit_tests; then
        (export_sanitizer_options &&
            run_test_tier "$asan_build" "$jobs" --timeout 1800 -L unit -E '^WebEditorNew') || status=1
    else
        status=1
    fi
fi
exit $status

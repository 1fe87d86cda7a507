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
status=0

tier_start=$SECONDS
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build "$build" -j "$jobs"
release_build_seconds=$(( SECONDS - tier_start ))
echo "== release build: $release_build_seconds s"

# Short fuzz runs of the parsers of outside input (clang, libFuzzer): the
# targets build together, then run side by side, one per core.
tier_start=$SECONDS
fuzz_build=${QUARO_FUZZ_BUILD_DIR:-build-fuzz}
fuzz_seconds=${QUARO_FUZZ_SECONDS:-20}
CC=clang CXX=clang++ cmake -S . -B "$fuzz_build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DQUARO_FUZZ=ON -DQUARO_BUILD_BENCH=OFF >/dev/null
fuzz_targets=()
for corpus in tests/fuzz/corpus/*/; do
    fuzz_targets+=("$(basename "$corpus" | sed -E 's/(^|_)([a-z])/\U\2/g')Fuzz")
done
cmake --build "$fuzz_build" -j "$jobs" --target "${fuzz_targets[@]}" >"$fuzz_build/build.log" 2>&1 ||
    { tail -40 "$fuzz_build/build.log"; echo "== fuzz build failed"; exit 1; }

# Any report of UndefinedBehaviorSanitizer ends a run as a fault: our code
# is built not to go on after one, and the framework's reports halt too. An
# input that takes longer than 10 s is a parser that loops: a fault at once,
# not after libFuzzer's own 20 minutes.
fuzz_one() {
    local target=$1 corpus=$2 work result=0
    work=$(mktemp -d)
    cp "$corpus"/* "$work"/
    UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1" \
        "$fuzz_build/tests/fuzz/$target" -max_total_time="$fuzz_seconds" -max_len=4096 -timeout=10 \
        -artifact_prefix="$fuzz_build/" "$work" >"$fuzz_build/$target.log" 2>&1 || result=$?
    rm -rf "$work"
    return $result
}
fuzz_pids=()
fuzz_results=()
fuzz_wait() {
    wait "${fuzz_pids[$1]}" && fuzz_results[$1]=0 || fuzz_results[$1]=$?
}
index=0
for corpus in tests/fuzz/corpus/*/; do
    # Each run takes the same time: the oldest ends first.
    (( index < jobs )) || fuzz_wait $(( index - jobs ))
    fuzz_one "${fuzz_targets[index]}" "$corpus" &
    fuzz_pids+=($!)
    index=$(( index + 1 ))
done
for (( index = ${#fuzz_pids[@]} > jobs ? ${#fuzz_pids[@]} - jobs : 0; index < ${#fuzz_pids[@]}; index++ )); do
    fuzz_wait $index
done
for index in "${!fuzz_targets[@]}"; do
    target=${fuzz_targets[index]}
    if (( fuzz_results[index] != 0 )); then
        echo "$target found a fault:"
        tail -n 40 "$fuzz_build/$target.log"
        status=1
    else
        tail -n 1 "$fuzz_build/$target.log"
    fi
done
echo "== fuzz tier: $(( SECONDS - tier_start )) s"

# Tests that show a web view need a display; give them a private one.
start_private_display

tier_start=$SECONDS
run_test_tier "$build" "$jobs" --timeout 900 || status=1
release_tests_seconds=$(( SECONDS - tier_start ))
echo "== release tests: $release_tests_seconds s"

# Each sanitizer tier costs this run's own Release times scaled by what it
# was measured to take. It runs where that still fits the time a CI run has,
# and says plainly when it does not; each prints its time:
#   sanitizer_tier <name> <build dir> <cmake option> <target> <build %> <tests %> [ctest options...]
sanitizer_tier() {
    local name=$1 dir=$2 option=$3 target=$4 build_percent=$5 tests_percent=$6 start result=0
    shift 6
    local cost=$(( (release_build_seconds * build_percent + release_tests_seconds * tests_percent) / 100 ))
    if (( SECONDS + cost > ${QUARO_CI_MINUTES:-60} * 60 )); then
        echo "== $name tier NOT RUN: $(( SECONDS / 60 )) min spent, about $(( cost / 60 )) more needed" \
             "on $jobs cores; tools/test-sanitizers.sh runs it"
        return 0
    fi
    echo "== $name tier (about $(( cost / 60 )) min)"
    start=$SECONDS
    build_sanitizer_tier "$dir" "$option" "$jobs" "$target" || return 1
    echo "== $name build: $(( SECONDS - start )) s"
    start=$SECONDS
    (export_sanitizer_options && run_test_tier "$dir" "$jobs" "$@") || result=1
    echo "== $name tests: $(( SECONDS - start )) s"
    return $result
}

# The unit tests again under AddressSanitizer and UndefinedBehaviorSanitizer,
# but for those of the editor with the real page in WebKit (WebEditorNew*):
# they are the slowest, and on CI's two cores do not fit beside the rest;
# tools/test-sanitizers.sh runs them. Compiled from cold, its translation
# units take about 0.9 times the CPU time of the Release ones, and it leaves
# out the benchmarks and the host tool: it is taken at the Release build's
# time. Its tests are taken at twice the Release tests' time.
sanitizer_tier asan "${QUARO_ASAN_BUILD_DIR:-build-asan}" -DQUARO_SANITIZE=ON quaro_unit_tests 100 200 \
    --timeout 1800 -L 'unit|threads' -E '^WebEditorNew' || status=1

# The tests that drive two threads at once (label "threads") under
# ThreadSanitizer, so that a new race fails the run; tools/test-sanitizers.sh
# runs every unit and host-tool test so. Its build is the engine and the
# test executables that hold those tests: compiled from cold, 0.46 times the
# CPU time of the Release build, and taken at half its time. Its tests (a
# dozen seconds on four cores) are taken at a tenth of the Release tests' time.
sanitizer_tier tsan "${QUARO_TSAN_BUILD_DIR:-build-tsan}" -DQUARO_TSAN=ON quaro_thread_tests 50 10 \
    --timeout 1800 -L threads || status=1
echo "== all tiers: $(( SECONDS / 60 )) min"
exit $status

# What the test commands (test.sh, test-sanitizers.sh) share; sourced, not run.
# Expects the checkout as the working directory.

# Gives the tests a private X display (Xvfb picks a free one) for as long as
# the calling script runs.
start_private_display() {
    local work
    work=$(mktemp -d)
    Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
    xvfb_pid=$!
    trap 'kill $xvfb_pid 2>/dev/null || true' EXIT
    for _ in $(seq 200); do
        [ -s "$work/display" ] && break
        sleep 0.05
    done
    [ -s "$work/display" ] || { echo "Xvfb did not start" >&2; return 1; }
    export DISPLAY=":$(head -n 1 "$work/display")"
    rm -rf "$work"
}

# The sanitizers' options, for the tests and every child they start. Leaks
# count (ASan checks them by default, which lets the web view's child turn
# that off), but for the few in system libraries that
# tools/sanitizers/leaks.supp names, and so do races, but for the few in the
# framework that tools/sanitizers/tsan.supp names; each finding ends the test
# that made it.
export_sanitizer_options() {
    export ASAN_OPTIONS="halt_on_error=1:strict_init_order=1"
    export LSAN_OPTIONS="suppressions=$PWD/tools/sanitizers/leaks.supp:print_suppressions=0"
    export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
    export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/tools/sanitizers/tsan.supp:print_suppressions=0"
}

# Configures one sanitizer configuration and builds a target of it (all;
# quaro_unit_tests for the unit test executables alone; quaro_thread_tests
# for those that hold the tests labelled "threads"):
#   build_sanitizer_tier <build dir> <cmake option> <jobs> <target>
build_sanitizer_tier() {
    local dir=$1 option=$2 jobs=$3 target=$4
    cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$option" -DQUARO_BUILD_BENCH=OFF >/dev/null &&
        cmake --build "$dir" -j "$jobs" --target "$target"
}

# Runs one tier's tests; on a failure repeats each failed assertion with its
# next lines, since a CI summary keeps only the end of the log, far from where
# a failed test's output went:
#   run_test_tier <build dir> <jobs> [ctest options...]
run_test_tier() {
    local dir=$1 jobs=$2
    shift 2
    ctest --test-dir "$dir" --output-on-failure -j "$jobs" "$@" && return 0
    echo "Failed assertions:"
    awk '/ Testing: / { name = $3 }
         /\.(cpp|h):[0-9]+: Failure$/ { left = 6 }
         /(ERROR|WARNING): [A-Za-z]+Sanitizer|runtime error:/ { left = 12 }
         left > 0 && shown < 80 { print name ": " substr($0, 1, 400); left--; shown++ }' \
        "$dir/Testing/Temporary/LastTest.log" || true
    return 1
}

#!/usr/bin/env bash
# The whole sanitizer tier: every unit and host-tool test under ASan + UBSan,
# then under ThreadSanitizer. Both tiers run whatever the first shows; the
# script reports each and fails at the end if either failed. Run before
# resolving work that touches threads or parsers (test.sh runs the ASan +
# UBSan unit tests on every run).
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/test-tiers.sh

bash tools/setup.sh
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}"
jobs=$(nproc)

start_private_display
export_sanitizer_options

declare -A tiers=([asan]="-DQUARO_SANITIZE=ON" [tsan]="-DQUARO_TSAN=ON")
declare -A results
for tier in asan tsan; do
    echo "== $tier tier"
    if ! build_sanitizer_tier "build-$tier" "${tiers[$tier]}" "$jobs" all; then
        results[$tier]="did not build"
    elif ! run_test_tier "build-$tier" "$jobs" --timeout 1800 -L 'unit|threads|host'; then
        results[$tier]="failed"
    else
        results[$tier]="passed"
    fi
done

status=0
for tier in asan tsan; do
    echo "$tier tier: ${results[$tier]}"
    [ "${results[$tier]}" = passed ] || status=1
done
exit $status

#!/usr/bin/env bash
# The plug-in's web view child dies, stops or loses its renderer while the
# editor is open in quaro-host: the host goes on rendering, its message
# thread is never held, the editor says the interface is unavailable and
# opens again with a new child, and no process is left behind.
#   editor-child-faults.sh <quaro-host> <bundle> <state file> <artifact folder> <case>
# Cases: kill-at-open, term-at-open, stop-at-open, hang-at-open,
# kill-while-playing, term-while-resizing, stop, quick-close, renderer-crash,
# renderer-crashes-twice. hang-at-open loads the GTK module that
# QUARO_HANGING_GTK_MODULE names into the first child.
set -euo pipefail
host=$1 bundle=$2 state=$3 artifacts=$4 case=$5
here=$(cd "$(dirname "$0")" && pwd)
source "$here/private-display.sh"
start_private_display_with_window_manager

mkdir -p "$artifacts" "$work/home"
seconds=3 reopen=1 extra=()
case $case in
    term-while-resizing) extra=(--resize) ;;
    stop) seconds=6 reopen=0 ;;
    # The first child hangs in its toolkit's setup and never reports its
    # window: the editor gives up on it after 10 s, while it stays open.
    hang-at-open)
        seconds=12
        export GTK3_MODULES="${QUARO_HANGING_GTK_MODULE:?names the hanging GTK module}" QUARO_TEST_HANG_ONCE="$work/hang-marker" ;;
    quick-close) seconds=0.001 reopen=3 ;;
    renderer-crash*) seconds=10 reopen=0 extra=(--screenshot "$artifacts/editor-$case.png") ;;
esac

# The child notes each stage of its page's loads here.
export QUARO_WEBVIEW_TRACE="$work/trace"
HOME="$work/home" "$host" editor "$bundle" --state-in "$state" --seconds "$seconds" --reopen "$reopen" "${extra[@]}" \
    >"$work/result.json" 2>"$work/host.log" &
host_pid=$!
pids+=("$host_pid")

# The host's web view child, once it runs; and the engine's web process below it.
children_named() { # parent, name prefix
    local c
    for c in $(pgrep -P "$1" || true); do
        [[ $(cat "/proc/$c/comm" 2>/dev/null) == "$2"* ]] && echo "$c"
    done
    return 0
}
wait_for() { # parent, name prefix
    local found=""
    for _ in $(seq 1000); do
        found=$(children_named "$1" "$2" | head -n 1)
        [ -n "$found" ] && { echo "$found"; return 0; }
        kill -0 "$host_pid" 2>/dev/null || break
        sleep 0.01
    done
    return 1
}

wait_until() { # tries of 10 ms, condition
    for _ in $(seq "$1"); do
        eval "$2" && return 0
        sleep 0.01
    done
    return 1
}

seen=()
if [ "$case" != quick-close ]; then
    child=$(wait_for "$host_pid" quaro_webview) || { echo "no web view child started"; cat "$work/host.log"; exit 1; }
    seen+=("$child")
fi

case $case in
    kill-at-open) kill -KILL "$child" ;;
    term-at-open) kill -TERM "$child" ;;
    # Stopped before it could report its window: the open must not wait it out.
    stop-at-open) kill -STOP "$child" ;;
    kill-while-playing) sleep 1.5; kill -KILL "$child" ;;
    term-while-resizing) sleep 1.5; kill -TERM "$child" ;;
    # Stopped for longer than the editor stays open.
    stop) sleep 1; kill -STOP "$child" ;;
    renderer-crash*)
        # The page has loaded; its renderer crashes; within 3 s the page is
        # back (it loads again) or, the second time, the editor says why not.
        crashes=1
        [ "$case" = renderer-crashes-twice ] && crashes=2
        for round in $(seq "$crashes"); do
            wait_until 3000 "[ \$(grep -c '^load-finished' '$work/trace' 2>/dev/null || true) -ge $round ]" \
                || { echo "the page did not load (time $round)"; exit 1; }
            renderer=$(children_named "$child" WebKitWebProces | head -n 1)
            [ -n "$renderer" ] || { echo "no web process runs"; exit 1; }
            kill -KILL "$renderer"
        done
        if [ "$crashes" -eq 1 ]; then
            wait_until 300 "[ \$(grep -c '^load-finished' '$work/trace' 2>/dev/null || true) -ge 2 ]" \
                || { echo "the page was not back within 3 s of its renderer's crash"; exit 1; }
        else
            wait_until 300 "grep -q 'The interface is unavailable' '$work/host.log'" \
                || { echo "the editor did not say within 3 s that the interface is unavailable"; exit 1; }
        fi ;;
esac

status=0
wait "$host_pid" || status=$?
if [ "$case" = hang-at-open ] && [ ! -e "$work/hang-marker" ]; then
    echo "no web view child loaded the hanging module"; exit 1
fi
cp "$work/host.log" "$artifacts/editor-$case.log"
cp "$work/result.json" "$artifacts/editor-$case.json"
[ "$status" -eq 0 ] || { echo "quaro-host ended with $status"; tail -n 20 "$work/host.log"; exit 1; }

for pid in "${seen[@]}"; do
    if [ -e "/proc/$pid" ]; then echo "the web view child $pid is left behind"; exit 1; fi
done

python3 - "$case" "$work/result.json" "$work/host.log" <<'PY'
import json, os, sys
case, result, log = sys.argv[1], json.load(open(sys.argv[2])), open(sys.argv[3], errors="replace").read()
opens = result["opens"]
# A sanitizer build runs several times slower: its time bounds stretch, and
# its audio must only keep going, not keep real time.
slow = os.environ.get("QUARO_SANITIZER_BUILD") == "1"
share, scale = (0.1, 4) if slow else (0.9, 1)
problems = []
def expect(condition, text):
    if not condition:
        problems.append(text)

for line in ("X Error", "Gtk-CRITICAL"):
    expect(line not in log, f"the log holds '{line}'")
for i, o in enumerate(opens):
    # Real time: 48 kHz in blocks of 512, less a tenth for a busy machine.
    expect(o["blocksWhileOpen"] >= share * o["milliseconds"] / 1000 * 48000 / 512 - 2,
           f"open {i}: {o['blocksWhileOpen']} blocks in {o['milliseconds']:.0f} ms is slower than real time")
    # Closing the editor joins its other workers too, which on a busy machine takes a while.
    expect(o["closeMilliseconds"] < 3000 * scale, f"open {i}: closing took {o['closeMilliseconds']:.0f} ms")

unavailable = "The interface is unavailable" in log
if case in ("kill-at-open", "term-at-open", "stop-at-open", "hang-at-open", "kill-while-playing", "term-while-resizing"):
    expect(unavailable, "the editor did not say the interface is unavailable")
    expect(opens[0]["webViewProcesses"] == 0, "the dead child was not reaped while the editor stayed open")
    expect(opens[1]["webViewProcesses"] == 1, "the editor opened again without a web view child")
if case == "stop-at-open":
    expect(opens[0]["openMilliseconds"] < 3000 * scale, f"opening took {opens[0]['openMilliseconds']:.0f} ms")
if case == "hang-at-open":
    # Opening does not wait for the child, nor does anything after it but the
    # give-up, which loads the system engine's library to tell a missing
    # engine from one that failed (a few hundred ms on a busy machine).
    expect(opens[0]["openMilliseconds"] < 1000 * scale, f"opening took {opens[0]['openMilliseconds']:.0f} ms")
    expect(opens[0]["longestMessageThreadGapMilliseconds"] < 1500 * scale,
           f"the message thread was held {opens[0]['longestMessageThreadGapMilliseconds']:.0f} ms")
    expect("did not show its window in time" in log, "the editor did not say the child never showed its window")
if case == "stop":
    expect(opens[0]["longestMessageThreadGapMilliseconds"] < 500 * scale,
           f"the message thread was held {opens[0]['longestMessageThreadGapMilliseconds']:.0f} ms")
    expect(opens[0]["milliseconds"] < 6000 + 500 * scale, f"a 6 s session took {opens[0]['milliseconds']:.0f} ms")
    expect(opens[0]["closeMilliseconds"] < 500 * scale, f"closing took {opens[0]['closeMilliseconds']:.0f} ms")
if case == "quick-close":
    expect(len(opens) == 4 and all(o["webViewProcesses"] == 1 for o in opens), "each open did not have its child")
if case.startswith("renderer-crash"):
    # The window shows the page again, or the panel, not an empty view.
    expect(result["screenshotLuminanceDeviation"] > 1.0, "the editor's window is blank")
if case == "renderer-crash":
    expect(not unavailable, "one renderer crash made the interface unavailable")
    expect("reloading the page" in log, "the child did not reload the page")
    expect(opens[0]["webViewProcesses"] == 1, "the child is gone after one renderer crash")
if case == "renderer-crashes-twice":
    expect(unavailable and "ended twice" in log, "two renderer crashes did not make the interface unavailable with the reason")
print("\n".join(problems) if problems else f"{case}: ok")
sys.exit(1 if problems else 0)
PY

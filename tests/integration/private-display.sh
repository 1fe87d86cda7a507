# Sourced by the editor tests: an Xvfb display of their own, with a window
# manager (a top-level window of the framework needs one), and a $work folder;
# both go when the script exits. Processes put in $pids are ended then too.
work=$(mktemp -d)
pids=()
cleanup_private_display() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup_private_display EXIT

start_private_display_with_window_manager() {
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
}

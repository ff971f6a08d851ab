# shellcheck shell=bash
# Sourced by the tests that run the real program under a window manager: their own Xvfb and
# openbox, the helpers they poll and fail with, and a clean-up that stops every process they
# started. The caller sets program_pid once it starts the program.
# Usage: . x_session.sh; start_x_session NAME TOOL...   (NAME names the temporary folder $dir)

skip() {
    echo "SKIP: $*"
    exit 77
}

fail() {
    echo "FAIL: $*"
    exit 1
}

# Bounded polling: CONDITION is retried every 50 ms for at most about 10 s.
poll() {
    for _ in $(seq 1 200); do
        "$@" && return 0
        sleep 0.05
    done
    return 1
}

# Every X client may hang on a wedged server; none waits longer than this.
x() { timeout 10 "$@"; }

stop() {
    [ -n "$1" ] || return 0
    kill "$1" 2>/dev/null || true
    wait "$1" 2>/dev/null || true
}

cleanup() {
    stop "$program_pid"
    stop "$openbox_pid"
    stop "$xvfb_pid"
    rm -rf "$dir"
}

display_written() { grep -q '^[0-9]\+$' "$dir/display"; }
wm_running() { x xdotool get_desktop >/dev/null 2>&1; }

start_x_session() {
    local name=$1 tool
    shift
    for tool in Xvfb openbox xdotool timeout "$@"; do
        command -v "$tool" >/dev/null || skip "$tool is not installed"
    done

    dir=$(mktemp -d "${TMPDIR:-/tmp}/$name.XXXXXX")
    xvfb_pid=""
    openbox_pid=""
    program_pid=""
    trap cleanup EXIT
    trap 'exit 1' INT TERM HUP

    # Xvfb picks a free display number itself and writes it on fd 3.
    Xvfb -displayfd 3 -screen 0 1280x900x24 -nolisten tcp 3>"$dir/display" 2>"$dir/xvfb.log" &
    xvfb_pid=$!
    poll display_written || { cat "$dir/xvfb.log"; fail "Xvfb did not start"; }
    DISPLAY=:$(cat "$dir/display")
    export DISPLAY

    # Neither openbox nor the program read the user's own settings.
    export HOME=$dir XDG_CONFIG_HOME=$dir/config XDG_DATA_HOME=$dir/data
    openbox >"$dir/openbox.log" 2>&1 &
    openbox_pid=$!
    poll wm_running || { cat "$dir/openbox.log"; fail "openbox did not start"; }
}

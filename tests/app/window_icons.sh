#!/usr/bin/env bash
# Every window of the program carries its icon (_NET_WM_ICON), so that a taskbar and the
# window manager show the ticket office's and not a generic one; and the menu's title names
# the database. Runs PROGRAM on a new database under its own Xvfb and openbox and opens the
# main menu, the sale window, the passenger list and the exit question.
# Exit 77 means skipped.
# Usage: window_icons.sh PROGRAM
set -euo pipefail
program=$1

skip() {
    echo "SKIP: $*"
    exit 77
}

fail() {
    echo "FAIL: $*"
    exit 1
}

for tool in Xvfb openbox xdotool xprop timeout; do
    command -v "$tool" >/dev/null || skip "$tool is not installed"
done

dir=$(mktemp -d "${TMPDIR:-/tmp}/window-icons.XXXXXX")
xvfb_pid=""
openbox_pid=""
program_pid=""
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
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

# Bounded polling: CONDITION is retried every 50 ms for at most about 10 s.
poll() {
    for _ in $(seq 1 200); do
        "$@" && return 0
        sleep 0.05
    done
    return 1
}

x() { timeout 10 "$@"; }

Xvfb -displayfd 3 -screen 0 1280x900x24 -nolisten tcp 3>"$dir/display" 2>"$dir/xvfb.log" &
xvfb_pid=$!
display_written() { grep -q '^[0-9]\+$' "$dir/display"; }
poll display_written || { cat "$dir/xvfb.log"; fail "Xvfb did not start"; }
DISPLAY=:$(cat "$dir/display")
export DISPLAY

export HOME=$dir XDG_CONFIG_HOME=$dir/config XDG_DATA_HOME=$dir/data
openbox >"$dir/openbox.log" 2>&1 &
openbox_pid=$!
wm_running() { x xdotool get_desktop >/dev/null 2>&1; }
poll wm_running || { cat "$dir/openbox.log"; fail "openbox did not start"; }

"$program" --create-database "$dir/office.sqlite" >/dev/null
"$program" --database "$dir/office.sqlite" >"$dir/program.log" 2>&1 &
program_pid=$!

visible_windows() { x xdotool search --all --onlyvisible --pid "$program_pid" 2>/dev/null || true; }
window_count() { visible_windows | wc -l; }
more_than() { [ "$(window_count)" -gt "$1" ]; }
has_icon() { x xprop -id "$1" -len 64 _NET_WM_ICON | grep -q '^_NET_WM_ICON(CARDINAL) = '; }
check_icons() {
    local w
    for w in $(visible_windows); do
        poll has_icon "$w" ||
            fail "window $w ($(x xdotool getwindowname "$w")) after $1 carries no icon"
    done
    echo "after $1: $(window_count) windows, each with its icon"
}
pointer_at() { x xdotool mousemove --sync --window "$1" "$2" "$3"; }

poll more_than 0 || { cat "$dir/program.log"; fail "the menu did not appear"; }
menu=$(visible_windows | head -n 1)
title=$(x xdotool getwindowname "$menu")
[ "$title" = "فروش بليط - office.sqlite" ] || fail "the menu's title is '$title'"
check_icons "the start"

# resources/form1.ui: Command1 at 88,8, Command3 at 88,56, Command4 at 88,152, each 273x41.
press() {
    local count
    count=$(window_count)
    x xdotool windowactivate --sync "$menu" || true
    pointer_at "$menu" 224 "$1"
    x xdotool click 1
    poll more_than "$count" || fail "no new window after $2"
    check_icons "$2"
}
press 28 "the sale button"
press 76 "the list button"
press 172 "the exit button"

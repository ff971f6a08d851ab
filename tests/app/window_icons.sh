#!/usr/bin/env bash
# Every window of the program carries its icon (_NET_WM_ICON), so that a taskbar and the
# window manager show the ticket office's and not a generic one; and the menu's title names
# the database. Runs PROGRAM on a new database under its own Xvfb and openbox and opens the
# main menu, the sale window, the passenger list and the exit question.
# Exit 77 means skipped.
# Usage: window_icons.sh PROGRAM
set -euo pipefail
program=$1

# shellcheck source=x_session.sh
. "$(dirname "${BASH_SOURCE[0]}")/x_session.sh"
start_x_session window-icons xprop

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

#!/usr/bin/env bash
# The main menu comes back where the clerk left it after about and back, under a real window
# manager (openbox re-places a window mapped again, which offscreen windows never show).
# Runs PROGRAM on a new database under its own Xvfb and openbox, drags the menu by its title
# bar, presses about, presses back in the about window and compares the menu's place before
# and after. Exit 77 means skipped.
# Usage: menu_place.sh PROGRAM
set -euo pipefail
program=$1

# shellcheck source=x_session.sh
. "$(dirname "${BASH_SOURCE[0]}")/x_session.sh"
start_x_session menu-place

"$program" --create-database "$dir/tickets.sqlite" >/dev/null
"$program" --database "$dir/tickets.sqlite" >"$dir/program.log" 2>&1 &
program_pid=$!

visible_windows() { x xdotool search --all --onlyvisible --pid "$program_pid" 2>/dev/null || true; }
is_visible() { visible_windows | grep -qx "$1"; }
is_active() { [ "$(x xdotool getactivewindow 2>/dev/null)" = "$1" ]; }
# The menu's place as xdotool reports it. For a window in a frame that figure is offset by
# the frame's borders, the same before and after, so only figures of this one are compared.
place() {
    x xdotool getwindowgeometry --shell "$1" | awk -F= '$1 == "X" { x = $2 } $1 == "Y" { y = $2 }
        END { print x "," y }'
}
stands_at() { [ "$(place "$1")" = "$2" ]; }
# Mouse at (X, Y) of WINDOW's own area; it may lie outside the area (the title bar above it).
pointer_at() { x xdotool mousemove --sync --window "$1" "$2" "$3"; }

# Only the menu is shown at the start; openbox has placed it once it has the focus.
menu_shown() { [ -n "$(visible_windows)" ]; }
poll menu_shown || { cat "$dir/program.log"; fail "the menu did not appear"; }
menu=$(visible_windows | head -n 1)
poll is_active "$menu" || fail "the menu did not get the focus"
placed=$(place "$menu")
echo "openbox placed the menu at $placed"

# The clerk drags the menu by the middle of its title bar, in small steps as a hand does.
IFS=, read -r px py <<<"$placed"
dx=200 dy=160
moved="$((px + dx)),$((py + dy))"
pointer_at "$menu" 213 0
x xdotool mousemove_relative --sync -- 0 -11 mousedown 1
for _ in $(seq 1 20); do
    x xdotool mousemove_relative --sync -- $((dx / 20)) $((dy / 20))
done
x xdotool mouseup 1
poll stands_at "$menu" "$moved" || fail "the drag left the menu at $(place "$menu"), not $moved"
echo "dragged to $moved"

# About (resources/form1.ui: Command2 at 88,104 273x41).
pointer_at "$menu" 224 124
x xdotool click 1
about_shown() { x xdotool search --all --onlyvisible --pid "$program_pid" --name '^درباره$' >/dev/null 2>&1; }
poll about_shown || fail "the about window did not appear"
about=$(x xdotool search --all --onlyvisible --pid "$program_pid" --name '^درباره$' | head -n 1)
[ "$about" != "$menu" ] || fail "the menu itself carries the about window's title"
menu_hidden() { ! is_visible "$menu"; }
poll menu_hidden || fail "the menu stayed on screen beside the about window"
poll is_active "$about" || fail "the about window did not get the focus"

# Back (resources/form3.ui: Command1 at 80,248 145x17).
pointer_at "$about" 152 256
x xdotool click 1
about_hidden() { ! is_visible "$about"; }
poll is_visible "$menu" || fail "the menu did not come back"
poll about_hidden || fail "the about window stayed on screen"
poll is_active "$menu" || fail "the menu did not get the focus back"
poll stands_at "$menu" "$moved" || fail "the menu came back at $(place "$menu"), not at $moved"
echo "back at $(place "$menu")"

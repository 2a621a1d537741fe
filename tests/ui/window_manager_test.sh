#!/usr/bin/env bash
# The window program under a real window manager (openbox on Xvfb), clicked as a user would:
# HELP brings the help window forward, a click on the main window brings that forward again,
# and HELP the help window once more. Neither window may stay above the other for good. The
# main window asks for a fixed dialog border with a close box only, and at twice the scale it
# opens where its title bar and its top-left part stay on the screen.
#   window_manager_test.sh path/to/telvaris
set -euo pipefail
program=$(readlink -f "$1")
work=$(mktemp -d)
pids=()
cleanup() {
    kill "${pids[@]}" 2>/dev/null || true
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.05; done
export DISPLAY=":$(cat "$work/display")"
export QT_QPA_PLATFORM=xcb  # this test is about an X server, whatever the caller's platform
unset QT_SCALE_FACTOR
openbox --sm-disable 2>/dev/null &
pids+=($!)
for _ in $(seq 100); do xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q window && break; sleep 0.05; done
sleep 0.5  # openbox names itself before it manages windows

cd "$work"  # the program browses an empty folder, so a click on its file list selects nothing
"$program" 2>/dev/null &
pids+=($!)
main=$(timeout 10 xdotool search --sync --name '^Orvanta$' | head -n 1)
for _ in $(seq 200); do xwininfo -id "$main" | grep -q IsViewable && break; sleep 0.05; done

# The topmost of the program's windows, as the window manager stacks them.
top() {
    xprop -root _NET_CLIENT_LIST_STACKING | awk '{ print $NF }'
}
expect_top() {  # expect_top WINDOW WHAT
    local want
    want=$(printf '0x%x' "$1")
    for _ in $(seq 100); do
        [ "$(top)" = "$want" ] && return 0
        sleep 0.05
    done
    echo "FAIL: after $2 the top window is $(top), not $want" >&2
    exit 1
}
read -r x y < <(xwininfo -id "$main" | awk '/Absolute upper-left X/ { x = $NF } /Absolute upper-left Y/ { y = $NF } END { print x, y }')
click() {  # click X Y, in the main window's client area
    xdotool mousemove --sync $((x + $1)) $((y + $2)) click 1
}

click 560 31  # HELP
help=$(timeout 10 xdotool search --sync --onlyvisible --name '^telvaris@example.org$' | head -n 1)
expect_top "$help" "clicking HELP"
click 560 170  # the main window's file list, beside the help window
expect_top "$main" "clicking the main window"
click 560 31
expect_top "$help" "clicking HELP again"

# A dialog to the window manager: never resized, never maximised.
xprop -id "$main" _NET_WM_WINDOW_TYPE | grep -q _NET_WM_WINDOW_TYPE_DIALOG ||
    { echo "FAIL: the main window is not a dialog to the window manager" >&2; exit 1; }
actions=$(xprop -id "$main" _NET_WM_ALLOWED_ACTIONS)
case $actions in
    *MAXIMIZE* | *RESIZE*) echo "FAIL: the window manager allows $actions" >&2; exit 1 ;;
esac
# A close box only: the Motif hints, which window managers read for the functions and buttons a
# window wants, ask for neither minimise nor maximise (flags, functions, decorations: functions
# 0x1 all, 0x8 minimise, 0x10 maximise; decorations 0x1 all, 0x20 minimise, 0x40 maximise).
# Openbox reads them for moving and resizing only, and offers minimise to every dialog whatever
# they say, so _NET_WM_ALLOWED_ACTIONS cannot show this under openbox.
read -r flags functions decorations < <(xprop -id "$main" _MOTIF_WM_HINTS |
    sed 's/.*= //' | tr -d ',' | awk '{ print $1, $2, $3 }')
if (( (flags & 0x3) != 0x3 || (functions & 0x19) != 0 || (decorations & 0x61) != 0 ||
    (functions & 0x20) == 0 )); then
    echo "FAIL: the main window's Motif hints are $flags $functions $decorations:" \
        "minimise or maximise is asked for, or closing is not" >&2
    exit 1
fi

# Twice the scale on a screen of 1024 x 768: the window is larger than the screen, so it starts
# at the screen's top-left corner, title bar and all.
kill "${pids[2]}"
QT_SCALE_FACTOR=2 "$program" 2>/dev/null &
pids+=($!)
big=""
for _ in $(seq 100); do
    big=$(xdotool search --onlyvisible --name '^Orvanta$' 2>/dev/null | head -n 1) && [ -n "$big" ] && break
    sleep 0.1
done
sleep 0.5  # placed once the window manager has framed it
read -r bx by < <(xwininfo -id "$big" | awk '/Absolute upper-left X/ { x = $NF } /Absolute upper-left Y/ { y = $NF } END { print x, y }')
frame=$(xprop -id "$big" _NET_FRAME_EXTENTS | sed 's/.*= //')  # left, right, top, bottom
top=$(echo "$frame" | cut -d, -f3 | tr -d ' ')
left=$(echo "$frame" | cut -d, -f1 | tr -d ' ')
if [ "$((bx - left))" -ne 0 ] || [ "$((by - top))" -ne 0 ]; then
    echo "FAIL: at twice the scale the window's frame starts at $((bx - left)),$((by - top)), not 0,0" >&2
    exit 1
fi
echo "1 passed, 0 failed"

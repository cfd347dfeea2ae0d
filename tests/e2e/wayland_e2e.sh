#!/usr/bin/env bash
# The program in a Wayland session: weston, on its X11 back end inside Xvfb, is the Wayland
# desktop and Xvfb stands for its Xwayland. With the session's variables set and no platform
# chosen, the program comes up on X11 at the layout's place and a contact is added; with
# QT_QPA_PLATFORM=wayland chosen by the user it runs as a Wayland client.
#   wayland_e2e.sh EXECUTABLE SCREENSHOT_DIR DOCS_SCREENSHOT_DIR
# shellcheck source=tests/e2e/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
e2e_init

executable=$1
screenshot_dir=$2
[[ -x "$executable" ]] || e2e_fail "no executable at $executable"
e2e_require_tools Xvfb weston xdotool xwininfo xdpyinfo import identify sqlite3 timeout
shots="$screenshot_dir/wayland"
rm -rf "$shots"
mkdir -p "$shots"

program_dir="$E2E_TMP/program"
mkdir -p "$program_dir"
cp "$executable" "$program_dir/lingkabu"
contact_file="$program_dir/ming.edb"

e2e_start_xvfb
socket=lingkabu-wayland
weston --backend=x11-backend.so --socket="$socket" --width=800 --height=600 --idle-time=0 \
    >"$E2E_TMP/weston.log" 2>&1 &
E2E_PIDS+=($!)
for ((polls = 0; ; polls++)); do
    [[ -S "$XDG_RUNTIME_DIR/$socket" ]] && break
    ((polls < 100)) || { cat "$E2E_TMP/weston.log" >&2; e2e_fail "weston did not start"; }
    sleep 0.1
done
e2e_log "weston on $socket"

unset QT_QPA_PLATFORM
export WAYLAND_DISPLAY=$socket XDG_SESSION_TYPE=wayland

# Qt's platform plugin as loaded into the running program.
platform_of() {
    grep -oE 'libq(xcb|wayland)[a-z-]*\.so' "/proc/$1/maps" | sed 's/-.*\.so/.so/' | sort -u | tr '\n' ' '
}

# --- no platform chosen: X11, at 50,50, and a contact added through the menu ----------------
e2e_start_program "$program_dir/lingkabu"
card="$(e2e_wait_window "$E2E_PID" 20)"
e2e_geometry "$card"
[[ "$E2E_X,$E2E_Y ${E2E_W}x$E2E_H" == "50,50 408x240" ]] ||
    e2e_fail "the card is at $E2E_X,$E2E_Y ${E2E_W}x$E2E_H, not at 50,50 408x240"
[[ "$(platform_of "$E2E_PID")" == "libqxcb.so " ]] ||
    e2e_fail "the program runs on $(platform_of "$E2E_PID"), not on X11"
e2e_log "in the Wayland session the card is an X11 window at 50,50"

e2e_click "$card" 200 150 3
xdotool key Down Return  # 增加记录
editor="$(e2e_wait_titled "$E2E_PID" 加入记录)"
e2e_geometry "$editor"
[[ "$E2E_X,$E2E_Y" == "50,50" ]] || e2e_fail "the editor is at $E2E_X,$E2E_Y, not at 50,50"
xdotool windowfocus --sync "$editor"
xdotool type --delay 30 Wayland
xdotool key Return
box="$(e2e_wait_titled "$E2E_PID" 翎卡簿)"
e2e_screenshot "$box" "$shots/message-added.png" >/dev/null
xdotool windowfocus --sync "$box" key Return
e2e_wait_gone "$box"
xdotool windowfocus --sync "$editor" key Escape
e2e_wait_gone "$editor"
e2e_screenshot "$card" "$shots/card.png" >/dev/null
e2e_click "$card" 396 16  # the X
e2e_wait_exit "$E2E_PID" 5
((E2E_EXIT_CODE == 0)) || { e2e_program_log; e2e_fail "exit code $E2E_EXIT_CODE"; }
[[ "$(sqlite3 "$contact_file" 'SELECT f1 FROM records')" == Wayland ]] ||
    e2e_fail "the contact added in the Wayland session is not in the file"
e2e_log "a contact added in the Wayland session"

# --- the user's choice wins: a Wayland client, no X11 window --------------------------------
QT_QPA_PLATFORM=wayland e2e_start_program "$program_dir/lingkabu"
for ((polls = 0; ; polls++)); do
    [[ "$(platform_of "$E2E_PID")" == "libqwayland.so " ]] && break
    e2e_running "$E2E_PID" || { e2e_program_log; e2e_fail "the program ended on QT_QPA_PLATFORM=wayland"; }
    ((polls < 100)) || { e2e_program_log; e2e_fail "the program runs on $(platform_of "$E2E_PID"), not on Wayland"; }
    sleep 0.1
done
sleep 1
e2e_running "$E2E_PID" || { e2e_program_log; e2e_fail "the Wayland client ended"; }
if xdotool search --onlyvisible --pid "$E2E_PID" >/dev/null 2>&1; then
    e2e_fail "with QT_QPA_PLATFORM=wayland the program still made an X11 window"
fi
import -window root "$shots/weston.png" || e2e_fail "import failed"
kill -TERM "$E2E_PID"
e2e_wait_exit "$E2E_PID" 5
e2e_log "PASS: X11 in a Wayland session, Wayland when the user asks for it"

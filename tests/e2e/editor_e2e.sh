#!/usr/bin/env bash
# The record editor in a real X server: two contacts typed into the real dialog (one with a
# Chinese name), a duplicate refused, one contact modified; each message's text and the boxes the
# modify opens with are read through the accessibility bus, the file with sqlite3.
#   editor_e2e.sh EXECUTABLE SCREENSHOT_DIR DOCS_SCREENSHOT_DIR
# With LINGKABU_UPDATE_SCREENSHOTS=1 the dialog's screenshots also go to DOCS_SCREENSHOT_DIR.
# shellcheck source=tests/e2e/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
e2e_init

executable=$1
screenshot_dir=$2
docs_screenshot_dir=$3
[[ -x "$executable" ]] || e2e_fail "no executable at $executable"
e2e_require_tools Xvfb xdotool xwininfo xdpyinfo import identify sqlite3 timeout setxkbmap xkbcomp

program_dir="$E2E_TMP/program"
mkdir -p "$program_dir"
cp "$executable" "$program_dir/lingkabu"
contact_file="$program_dir/ming.edb"

# The engine holds the file exclusively while the program runs: read it once the program ended.
records() {
    sqlite3 -separator '|' "$contact_file" 'SELECT f1, f2, f3, f4, f5, f6, f7 FROM records ORDER BY rowid' ||
        e2e_fail "sqlite3 cannot read the records"
}

visible_windows() {
    xdotool search --all --onlyvisible --pid "$E2E_PID" 2>/dev/null | wc -l
}

# open_from_menu DOWNS TITLE: a right press on the card, DOWNS times Down and Return in the menu;
# prints the id of the dialog that opens.
open_from_menu() {
    local downs=$1 title=$2 i shown polls=0
    shown="$(visible_windows)"
    e2e_click "$card" 200 150 3
    until (($(visible_windows) > shown)); do  # the menu is up
        ((polls++ < 100)) || e2e_fail "no menu after the right press"
        sleep 0.1
    done
    for ((i = 0; i < downs; i++)); do
        xdotool key Down
    done
    xdotool key Return
    e2e_wait_titled "$E2E_PID" "$title"
}

# answer_message TEXT [SCREENSHOT]: the message box the save showed says TEXT and gets Return on
# its default button, 确定.
answer_message() {
    local box
    box="$(e2e_wait_titled "$E2E_PID" 翎卡簿)"
    e2e_expect_message "$E2E_PID" "$1"
    [[ -z "${2:-}" ]] || e2e_screenshot "$box" "$2"
    xdotool windowfocus --sync "$box" key Return
    e2e_wait_gone "$box"
}

# save DIALOG TEXT [SCREENSHOT]: clicks 按钮1 and answers the message TEXT, taking its picture
# first.
save() {
    e2e_click "$1" 72 204  # 按钮1
    answer_message "$2" "${3:-}"
}

e2e_start_xvfb
e2e_map_characters "张三丰 掌门 武当派 湖北十堰 重复"
e2e_start_program "$program_dir/lingkabu"
card="$(e2e_wait_window "$E2E_PID" 20)"

# Add mode: two contacts, typed, then a duplicate name.
editor="$(open_from_menu 1 加入记录)"
e2e_geometry "$editor"
[[ "${E2E_W}x${E2E_H}" == "308x225" ]] || e2e_fail "the editor's client area is ${E2E_W}x${E2E_H}, not 308x225"
e2e_screenshot "$editor" "$screenshot_dir/editor-add.png"
e2e_fill "$editor" "张三丰" "掌门" "武当派" "湖北十堰" "10001" "010-12345678" "zhang@example.cn"
e2e_screenshot "$editor" "$screenshot_dir/editor-add-filled.png"
save "$editor" 加入成功
e2e_fill "$editor" "Li Si" "Engineer" "" "" "" "" "li@example.cn"
save "$editor" 加入成功
e2e_fill "$editor" "张三丰" "重复"
save "$editor" 这个人已经有记录了。 "$screenshot_dir/duplicate-message.png"
e2e_click "$editor" 240 204  # 按钮2, 返回
e2e_wait_gone "$editor"

# Modify mode opens on the record of the duplicate name, where the cursor stands.
editor="$(open_from_menu 2 修改记录)"
e2e_expect_editor "$E2E_PID" 修改记录 "张三丰|掌门|武当派|湖北十堰|10001|010-12345678|zhang@example.cn"
e2e_screenshot "$editor" "$screenshot_dir/editor-modify.png"
xdotool windowfocus --sync "$editor"
e2e_click "$editor" 188 146  # 编辑框6
xdotool key ctrl+a BackSpace
xdotool type --delay 30 "13900001111"
save "$editor" 修改成功
e2e_click "$editor" 240 204
e2e_wait_gone "$editor"
e2e_expect_card "$E2E_PID" 1 2 "张三丰|掌门|武当派|湖北十堰|10001|13900001111|zhang@example.cn"
e2e_screenshot "$card" "$screenshot_dir/card-after-editor.png"

if [[ "${LINGKABU_UPDATE_SCREENSHOTS:-0}" == 1 ]]; then
    mkdir -p "$docs_screenshot_dir"
    cp "$screenshot_dir/editor-add-filled.png" "$screenshot_dir/editor-modify.png" "$docs_screenshot_dir/"
    e2e_log "updated the editor's screenshots in $docs_screenshot_dir"
fi

e2e_click "$card" 396 16  # the X
e2e_wait_exit "$E2E_PID" 5
((E2E_EXIT_CODE == 0)) || { e2e_program_log; e2e_fail "exit code $E2E_EXIT_CODE after the X"; }

# Both adds, no duplicate, and the modify on the duplicate's record, not on the last added one.
expected="张三丰|掌门|武当派|湖北十堰|10001|13900001111|zhang@example.cn
Li Si|Engineer|||||li@example.cn"
[[ "$(records)" == "$expected" ]] || e2e_fail "the file holds: $(records)"
e2e_log "PASS: two contacts added, the duplicate refused, one modified"

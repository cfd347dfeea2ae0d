#!/usr/bin/env bash
# Two copies on one file: while the first runs, a second start gets the message and ends with
# exit code 0; the first keeps working (a contact added through it afterwards) and loses
# nothing. The texts are read through the accessibility bus.
#   two_copies_e2e.sh EXECUTABLE SCREENSHOT_DIR
# shellcheck source=tests/e2e/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
e2e_init

executable=$1
screenshot_dir=$2/two-copies
[[ -x "$executable" ]] || e2e_fail "no executable at $executable"
e2e_require_tools Xvfb xdotool xwininfo xdpyinfo import identify sqlite3 timeout
mkdir -p "$screenshot_dir"
program_dir="$E2E_TMP/program"
mkdir -p "$program_dir"
cp "$executable" "$program_dir/lingkabu"
file="$program_dir/ming.edb"

e2e_start_xvfb

# A file with one contact, made by a first start and filled in by the sqlite3 tool.
e2e_start_program "$program_dir/lingkabu"
card="$(e2e_wait_window "$E2E_PID" 20)"
e2e_click "$card" 396 16
e2e_wait_exit "$E2E_PID" 5
sqlite3 "$file" "INSERT INTO records (f1, f2, f3, f4, f5, f6, f7)
    VALUES ('张三', '经理', '某公司', '北京', '10001', '010-1', 'z@example.cn')"

e2e_start_program "$program_dir/lingkabu"
first=$E2E_PID
card="$(e2e_wait_window "$first" 20)"
e2e_expect_card "$first" 1 1 "张三|经理|某公司|北京|10001|010-1|z@example.cn"

e2e_start_program "$program_dir/lingkabu"
second=$E2E_PID
box="$(e2e_wait_window "$second" 20)"
e2e_screenshot "$box" "$screenshot_dir/second-copy-message.png"
e2e_geometry "$box"
[[ "${E2E_W}x${E2E_H}" != "408x240" ]] || e2e_fail "the second copy showed the card"
[[ "$(xdotool getwindowname "$box")" == 翎卡簿 ]] || e2e_fail "the second copy showed no message"
e2e_expect_message "$second" 联系人文件正被另一个程序使用。22222222222
xdotool windowfocus --sync "$box" key Return
e2e_wait_exit "$second" 10
((E2E_EXIT_CODE == 0)) || e2e_fail "the second copy ended with $E2E_EXIT_CODE"
e2e_running "$first" || e2e_fail "the first copy ended too"

# The first copy adds a contact: 增加记录 is the menu's first item.
E2E_PID=$first
shown="$(xdotool search --all --onlyvisible --pid "$first" 2>/dev/null | wc -l)"
e2e_click "$card" 200 150 3
polls=0
until (($(xdotool search --all --onlyvisible --pid "$first" 2>/dev/null | wc -l) > shown)); do
    ((polls++ < 100)) || e2e_fail "no menu after the right press"
    sleep 0.1
done
xdotool key Down Return
editor="$(e2e_wait_titled "$first" 加入记录 10)"
xdotool windowfocus --sync "$editor"
e2e_click "$editor" 188 26  # 编辑框1
xdotool type --delay 30 "Li Si"
e2e_click "$editor" 72 204  # 按钮1
message="$(e2e_wait_titled "$first" 翎卡簿 10)"
e2e_expect_message "$first" 加入成功
e2e_screenshot "$message" "$screenshot_dir/first-copy-added.png"
xdotool windowfocus --sync "$message" key Return
e2e_wait_gone "$message"
e2e_click "$editor" 240 204  # 按钮2, 返回
e2e_wait_gone "$editor"
e2e_expect_card "$first" 2 2 "Li Si||||||"
e2e_screenshot "$card" "$screenshot_dir/first-copy-card.png"
e2e_click "$card" 396 16
e2e_wait_exit "$first" 5
((E2E_EXIT_CODE == 0)) || e2e_fail "the first copy ended with $E2E_EXIT_CODE"

names="$(sqlite3 "$file" 'SELECT f1 FROM records ORDER BY rowid' | paste -sd,)"
[[ "$names" == "张三,Li Si" ]] || e2e_fail "the file holds \"$names\", not 张三,Li Si"
[[ "$(sqlite3 "$file" 'pragma integrity_check')" == ok ]] || e2e_fail "integrity check failed"
e2e_log "PASS: second copy refused with exit code 0; the first added Li Si and lost nothing"

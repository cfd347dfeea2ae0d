#!/usr/bin/env bash
# The context menu in a real X server: a real right-button press opens it at the pointer,
# "尾记录" and "删除记录" are chosen from it with the keyboard, the question is answered Yes,
# and "退出" ends the program with 0, leaving the other records in ming.edb. The card's values
# and the question's text are read through the accessibility bus.
#   navigation_e2e.sh EXECUTABLE SCREENSHOT_DIR DOCS_SCREENSHOT_DIR
# shellcheck source=tests/e2e/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
e2e_init

executable=$1
screenshot_dir=$2
[[ -x "$executable" ]] || e2e_fail "no executable at $executable"
e2e_require_tools Xvfb xdotool xwininfo xdpyinfo import identify compare sqlite3 timeout

program_dir="$E2E_TMP/program"
mkdir -p "$program_dir"
cp "$executable" "$program_dir/lingkabu"
contact_file="$program_dir/ming.edb"

e2e_start_xvfb

# The menu's items as the arrow keys reach them; separators are skipped.
items=(增加记录 修改记录 删除记录 首记录 上一记录 下一记录 尾记录 查找记录 帮助 关于 退出)

# open_menu X Y: a real right-button press on the card at client X, Y; prints the menu's id.
open_menu() {
    e2e_click "$window" "$1" "$2" 3
    e2e_menu_window "$E2E_PID" "$window"
}

# choose ITEM: arrows down to the item of the open menu, then Return.
choose() {
    local i
    for i in "${!items[@]}"; do
        xdotool key Down
        if [[ "${items[$i]}" == "$1" ]]; then
            xdotool key Return
            return
        fi
    done
    e2e_fail "no menu item $1"
}

# The first start makes the file; the close label ends the program.
e2e_start_program "$program_dir/lingkabu"
window="$(e2e_wait_window "$E2E_PID" 20)"
e2e_click "$window" 396 16
e2e_wait_exit "$E2E_PID" 5
((E2E_EXIT_CODE == 0)) || e2e_fail "first start ended with $E2E_EXIT_CODE"
sqlite3 "$contact_file" "INSERT INTO records (f1, f2, f3, f4, f5, f6, f7) VALUES
    ('张三', '经理', '甲公司', '北京', '10001', '010-1', 'zs@example.cn'),
    ('李四', '会计', '乙公司', '上海', '10002', '021-2', 'ls@example.cn'),
    ('王五', '司机', '丙公司', '广州', '10003', '020-3', 'ww@example.cn');" ||
    e2e_fail "sqlite3 cannot fill ming.edb"

e2e_start_program "$program_dir/lingkabu"
window="$(e2e_wait_window "$E2E_PID" 20)"
e2e_expect_card "$E2E_PID" 1 3 "张三|经理|甲公司|北京|10001|010-1|zs@example.cn"
e2e_screenshot "$window" "$screenshot_dir/navigation-card.png"

# The menu opens with its corner at the pointer.
menu="$(open_menu 200 120)"
e2e_geometry "$window"
card_x=$E2E_X card_y=$E2E_Y
e2e_geometry "$menu"
((E2E_X >= card_x + 200 - 2 && E2E_X <= card_x + 200 + 2 && E2E_Y >= card_y + 120 - 2 &&
    E2E_Y <= card_y + 120 + 2)) ||
    e2e_fail "menu at $E2E_X,$E2E_Y, the press was at $((card_x + 200)),$((card_y + 120))"
((E2E_H > 15 * 10)) || e2e_fail "menu is only $E2E_H pixels high"
e2e_screenshot "$menu" "$screenshot_dir/navigation-menu.png"
choose 尾记录
e2e_wait_gone "$menu"
e2e_expect_card "$E2E_PID" 3 3 "王五|司机|丙公司|广州|10003|020-3|ww@example.cn"
e2e_screenshot "$window" "$screenshot_dir/navigation-last.png"
changed="$(compare -metric AE "$screenshot_dir/navigation-card.png" \
    "$screenshot_dir/navigation-last.png" null: 2>&1)" || true
((${changed%% *} > 100)) || e2e_fail "the card did not change after 尾记录 ($changed pixels differ)"

menu="$(open_menu 60 60)"
choose 删除记录
# Polled: a search that meets the closing menu's window fails on it.
question="$(e2e_wait_titled "$E2E_PID" 询问)"
e2e_expect_message "$E2E_PID" 你决定删除这条记录吗？
e2e_screenshot "$question" "$screenshot_dir/navigation-question.png"
# The question box's mnemonic for "是(&Y)".
xdotool key --window "$question" y
e2e_wait_gone "$question"
e2e_expect_card "$E2E_PID" 1 2 "张三|经理|甲公司|北京|10001|010-1|zs@example.cn"
e2e_screenshot "$window" "$screenshot_dir/navigation-after-delete.png"

menu="$(open_menu 300 200)"
choose 退出
e2e_wait_exit "$E2E_PID" 5
if ((E2E_EXIT_CODE != 0)); then
    e2e_program_log
    e2e_fail "exit code $E2E_EXIT_CODE after 退出, expected 0"
fi

left="$(sqlite3 "$contact_file" 'SELECT f1 FROM records ORDER BY rowid' | tr '\n' ' ')" ||
    e2e_fail "sqlite3 cannot read ming.edb after 退出"
[[ "$left" == "张三 李四 " ]] || e2e_fail "ming.edb holds '$left', expected the first two"
integrity="$(sqlite3 "$contact_file" 'pragma integrity_check')"
[[ "$integrity" == ok ]] || e2e_fail "integrity check of ming.edb: $integrity"

# The file is free again: a second start opens it and shows the card.
e2e_start_program "$program_dir/lingkabu"
window="$(e2e_wait_window "$E2E_PID" 20)"
e2e_geometry "$window"
[[ "${E2E_W}x${E2E_H}" == "408x240" ]] || e2e_fail "the start after 退出 shows a ${E2E_W}x${E2E_H} window, not the card"
e2e_expect_card "$E2E_PID" 1 2 "张三|经理|甲公司|北京|10001|010-1|zs@example.cn"
e2e_click "$window" 396 16
e2e_wait_exit "$E2E_PID" 5
((E2E_EXIT_CODE == 0)) || e2e_fail "the start after 退出 ended with $E2E_EXIT_CODE"

e2e_log "PASS: menu at the pointer, 尾记录 and 删除记录 removed the last record, 退出 ended with 0"

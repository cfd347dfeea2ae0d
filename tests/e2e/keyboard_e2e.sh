#!/usr/bin/env bash
# The card by keyboard and screen reader in a real X server: the card has the keyboard focus at
# start and its focused overlay says the status line and the seven captions with their values;
# the keys page, show the boundary message, open the help, and every move and closed window
# leaves the focus on the card, saying the new card. The red X is a button named 关闭 whose press
# action ends the program with 0; the about window's link is a link to its target.
#   keyboard_e2e.sh EXECUTABLE SCREENSHOT_DIR DOCS_SCREENSHOT_DIR
# shellcheck source=tests/e2e/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
e2e_init

executable=$1
[[ -x "$executable" ]] || e2e_fail "no executable at $executable"
e2e_require_tools Xvfb xdotool xwininfo xdpyinfo xprop sqlite3 timeout

program_dir="$E2E_TMP/program"
mkdir -p "$program_dir"
cp "$executable" "$program_dir/lingkabu"
contact_file="$program_dir/ming.edb"

e2e_start_xvfb

# expect_focused_card NUMBER NAME POSITION: the focused card says record NUMBER of three.
expect_focused_card() {
    local expected="当前第 $1 条，总计 3 条；姓名 $2；职务 $3；工作单位 $4；家庭地址 $5；QQ号码 $6；联系电话 $7；电子邮件 $8"
    e2e_a11y "$E2E_PID" focused --expect "$expected" >/dev/null ||
        e2e_fail "the focused card does not say record $1"
}
first=(1 张三 经理 甲公司 北京 10001 010-1 zs@example.cn)
second=(2 李四 会计 乙公司 上海 10002 021-2 ls@example.cn)
third=(3 王五 司机 丙公司 广州 10003 020-3 ww@example.cn)

# The first start makes the file; the X's press action, through the bus, ends the program.
e2e_start_program "$program_dir/lingkabu"
window="$(e2e_wait_window "$E2E_PID" 20)"
e2e_a11y "$E2E_PID" object 关闭 --expect "push button; ; Press" >/dev/null ||
    e2e_fail "the red X is no button named 关闭 with a press action"
e2e_a11y "$E2E_PID" press 关闭 >/dev/null 2>&1 || true  # the program may end before it answers
e2e_wait_exit "$E2E_PID" 5
((E2E_EXIT_CODE == 0)) || e2e_fail "the X's press action ended the program with $E2E_EXIT_CODE"
sqlite3 "$contact_file" "INSERT INTO records (f1, f2, f3, f4, f5, f6, f7) VALUES
    ('张三', '经理', '甲公司', '北京', '10001', '010-1', 'zs@example.cn'),
    ('李四', '会计', '乙公司', '上海', '10002', '021-2', 'ls@example.cn'),
    ('王五', '司机', '丙公司', '广州', '10003', '020-3', 'ww@example.cn');" ||
    e2e_fail "sqlite3 cannot fill ming.edb"

e2e_start_program "$program_dir/lingkabu"
window="$(e2e_wait_window "$E2E_PID" 20)"
expect_focused_card "${first[@]}"
# The keys go to the card as it is, with no click first.
xdotool key Right
expect_focused_card "${second[@]}"
xdotool key End
expect_focused_card "${third[@]}"
e2e_expect_card "$E2E_PID" 3 3 "王五|司机|丙公司|广州|10003|020-3|ww@example.cn"

# At the last card: the boundary message, then the focus is back on the card.
xdotool key Right
e2e_expect_message "$E2E_PID" "已到尾记录了。"
box="$(e2e_wait_titled "$E2E_PID" 翎卡簿)"
xdotool windowfocus --sync "$box" key Return
e2e_wait_gone "$box"
xdotool key Home
expect_focused_card "${first[@]}"

# F1 opens the help; once it is closed, the card has the keys again.
xdotool key F1
help="$(e2e_wait_titled "$E2E_PID" 帮助)"
xdotool windowfocus --sync "$help" key Return
e2e_wait_gone "$help"
expect_focused_card "${first[@]}"
xdotool key space
expect_focused_card "${second[@]}"

# The menu from the keyboard opens on its first entry: Up wraps to 退出, Up again is 关于.
xdotool key Menu
menu="$(e2e_menu_window "$E2E_PID" "$window")"
xdotool key Up Up Return
e2e_wait_gone "$menu"
about="$(e2e_wait_titled "$E2E_PID" 关于)"
e2e_a11y "$E2E_PID" object 欢迎来到禾川工作室查看更多资料。 \
    --expect "link; http://bbs.hechuan.example/; activate; SetFocus" >/dev/null ||
    e2e_fail "the about window's link is no link to its target with an activate action"
xdotool windowfocus --sync "$about" key Escape
e2e_wait_gone "$about"
expect_focused_card "${second[@]}"

xdotool key ctrl+q
e2e_wait_exit "$E2E_PID" 5
((E2E_EXIT_CODE == 0)) || e2e_fail "Ctrl+Q ended the program with $E2E_EXIT_CODE"
e2e_log "the card by keyboard and screen reader: ok"

#!/usr/bin/env bash
# The whole user story in a real X server, on the program as scripts/install.sh installs it into
# a fresh HOME and started through the launcher ~/.local/bin/lingkabu: first start, three
# contacts typed in (Chinese included), a duplicate refused, one modified, a search that finds and
# one that does not, first/previous/next/last with their boundary messages, delete answered No
# and then Yes, help, about and "退出"; then a second start and a start after the "X" show the
# saved contacts, and uninstalling keeps ming.edb unless asked.
#   story_e2e.sh EXECUTABLE SCREENSHOT_DIR DOCS_SCREENSHOT_DIR BUILD_DIR
# With LINGKABU_UPDATE_SCREENSHOTS=1 the windows' screenshots also go to DOCS_SCREENSHOT_DIR.
#
# The program holds ming.edb under an exclusive lock while it runs, so a plain sqlite3 gets
# "database is locked". Every change is committed durably (rollback journal, synchronous FULL)
# before the program shows its message, so while it waits for the user the file on disk is
# complete: the checks during the run read it with SQLite's immutable=1, which takes no lock.
# After each end of the program the file is read the ordinary way and its integrity checked.
# Every message's text, the card's values and the editor's boxes are read as a screen reader reads
# them, through the accessibility bus.
# shellcheck source=tests/e2e/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
e2e_init

executable=$1
screenshot_dir=$2
docs_screenshot_dir=$3
build_dir=$4
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
[[ -x "$executable" ]] || e2e_fail "no executable at $executable"
e2e_require_tools Xvfb xdotool xwininfo xdpyinfo import identify compare sqlite3 timeout \
    setxkbmap xkbcomp
shots="$screenshot_dir/story"
rm -rf "$shots"
mkdir -p "$shots"

# --- install into a fresh HOME --------------------------------------------------------------
e2e_install "$build_dir"
program_dir="$HOME/.local/share/lingkabu"
launcher="$HOME/.local/bin/lingkabu"
contact_file="$program_dir/ming.edb"
[[ -x "$program_dir/lingkabu" ]] || e2e_fail "no program in $program_dir"
[[ -L "$launcher" && "$(readlink "$launcher")" == "$program_dir/lingkabu" ]] ||
    e2e_fail "the launcher $launcher is not a link to the program"
cmp -s "$executable" "$program_dir/lingkabu" || e2e_fail "the installed program is not the one built"
desktop_entry="$HOME/.local/share/applications/lingkabu.desktop"
grep -qxF "Exec=$launcher %F" "$desktop_entry" || e2e_fail "the desktop entry does not start $launcher with the files"
[[ -f "$HOME/.local/share/icons/hicolor/scalable/apps/lingkabu.svg" ]] || e2e_fail "no icon installed"
[[ ! -e "$contact_file" ]] || e2e_fail "installing made a ming.edb"
e2e_log "installed into $HOME"

# --- helpers --------------------------------------------------------------------------------
# records [plain]: the file's contacts, one line each, fields joined by "|".
records() {
    local source="file:$contact_file?immutable=1"
    [[ "${1:-}" == plain ]] && source="$contact_file"
    sqlite3 -separator '|' "$source" 'SELECT f1, f2, f3, f4, f5, f6, f7 FROM records ORDER BY rowid' ||
        e2e_fail "sqlite3 cannot read the records"
}

# expect_records STEP [plain] LINE...: the file holds exactly these contacts, in this order.
expect_records() {
    local step=$1 mode="" expected actual
    shift
    [[ "${1:-}" == plain ]] && { mode=plain; shift; }
    expected="$(printf '%s\n' "$@")"
    [[ $# -gt 0 ]] || expected=""
    actual="$(records $mode)"
    [[ "$actual" == "$expected" ]] ||
        e2e_fail "$step: the file holds
$actual
expected
$expected"
    e2e_log "$step: the file holds $# contacts as expected"
}

shot() {
    e2e_screenshot "$1" "$shots/$2.png" >/dev/null
}

# The menu's items as the arrow keys reach them; separators are skipped.
items=(增加记录 修改记录 删除记录 首记录 上一记录 下一记录 尾记录 查找记录 帮助 关于 退出)

# choose ITEM [SCREENSHOT]: a real right press on the card, then Down to the item and Return.
choose() {
    local item=$1 i menu
    e2e_click "$card" 200 150 3
    menu="$(e2e_menu_window "$E2E_PID" "$card")"
    [[ -z "${2:-}" ]] || { sleep 0.2; shot "$menu" "$2"; }
    for i in "${!items[@]}"; do
        xdotool key Down
        if [[ "${items[$i]}" == "$item" ]]; then
            xdotool key Return
            e2e_wait_gone "$menu"
            return
        fi
    done
    e2e_fail "no menu item $item"
}

# message TEXT [SCREENSHOT]: the message box that shows now says TEXT and gets Return on its only
# button.
message() {
    local box
    box="$(e2e_wait_titled "$E2E_PID" 翎卡簿)"
    e2e_expect_message "$E2E_PID" "$1"
    [[ -z "${2:-}" ]] || shot "$box" "$2"
    xdotool windowfocus --sync "$box" key Return
    e2e_wait_gone "$box"
}

no_message() {
    e2e_no_window_titled "$E2E_PID" 翎卡簿 0.7
}

# card NUMBER COUNT [RECORD]: the card shows record NUMBER of COUNT with RECORD's values.
card_is() {
    e2e_expect_card "$E2E_PID" "$@"
}

# centred_over BOX OWNER: the message box stands centred over the window it belongs to.
centred_over() {
    local box_x box_y dx dy
    e2e_geometry "$1"
    box_x=$((E2E_X + E2E_W / 2)) box_y=$((E2E_Y + E2E_H / 2))
    e2e_geometry "$2"
    dx=$((box_x - E2E_X - E2E_W / 2)) dy=$((box_y - E2E_Y - E2E_H / 2))
    ((dx * dx <= 4 && dy * dy <= 4)) ||
        e2e_fail "the message box's centre $box_x,$box_y is not over its window ($E2E_X,$E2E_Y ${E2E_W}x$E2E_H)"
}

# card_shot NAME: the card as it is drawn now.
card_shot() {
    sleep 0.3
    shot "$card" "$1"
}

same() {
    e2e_same_picture "$shots/$1.png" "$shots/$2.png" || e2e_fail "$3: the card shows $1 and $2 differently"
}

differ() {
    ! e2e_same_picture "$shots/$1.png" "$shots/$2.png" || e2e_fail "$3: the card did not change"
}

start() {
    e2e_start_program "$launcher"
    card="$(e2e_wait_window "$E2E_PID" 20)"
    e2e_geometry "$card"
    [[ "${E2E_W}x${E2E_H}" == "408x240" ]] || e2e_fail "the card is ${E2E_W}x${E2E_H}, not 408x240"
}

# ended HOW: the program ended with exit code 0 and left a sound file.
ended() {
    e2e_wait_exit "$E2E_PID" 5
    ((E2E_EXIT_CODE == 0)) || { e2e_program_log; e2e_fail "exit code $E2E_EXIT_CODE after $1"; }
    [[ "$(sqlite3 "$contact_file" 'pragma integrity_check')" == ok ]] ||
        e2e_fail "ming.edb fails its integrity check after $1"
}

zhang='张三丰|掌门|武当派|湖北十堰|10001|010-12345678|zhang@example.cn'
li='李四|会计|乙公司|上海市|10002|021-2222|ls@example.cn'
li_modified='李四|会计|乙公司|上海市|10002|13900001111|ls@example.cn'
wang='王小明|工程师|丙公司|广州市|10003|020-3333|wxm@example.cn'

e2e_start_xvfb
e2e_map_characters "$zhang $li $wang 重复 赵六"

# --- first start: the file is made, the card is empty ---------------------------------------
start
card_is 0 0
card_shot card-empty
[[ -f "$contact_file" ]] || e2e_fail "the first start made no $contact_file"
expect_records "first start"

# --- three contacts, then a duplicate -------------------------------------------------------
choose 增加记录 menu
editor="$(e2e_wait_titled "$E2E_PID" 加入记录)"
shot "$editor" editor-add-empty
saves=()
for contact in "$zhang" "$li" "$wang"; do
    IFS='|' read -r -a fields <<<"$contact"
    e2e_fill "$editor" "${fields[@]}"
    [[ "$contact" != "$wang" ]] || shot "$editor" editor-add
    e2e_click "$editor" 72 204  # 按钮1, 加入记录
    centred_over "$(e2e_wait_titled "$E2E_PID" 翎卡簿)" "$editor"
    message 加入成功 message-added
    saves+=("$contact")
    expect_records "add ${fields[0]}" "${saves[@]}"
done
e2e_fill "$editor" 李四 重复
e2e_click "$editor" 72 204
message 这个人已经有记录了。 message-duplicate
expect_records "duplicate 李四 refused" "$zhang" "$li" "$wang"
e2e_click "$editor" 240 204  # 按钮2, 返回
e2e_wait_gone "$editor"

# --- modify: the refused add left the cursor on 李四, whose fields the editor opens with -----
choose 修改记录
editor="$(e2e_wait_titled "$E2E_PID" 修改记录)"
e2e_expect_editor "$E2E_PID" 修改记录 "$li"
shot "$editor" editor-modify
xdotool windowfocus --sync "$editor"
e2e_click "$editor" 188 146  # 编辑框6, 联系电话
xdotool key ctrl+a BackSpace
xdotool type --delay 25 13900001111
e2e_expect_editor "$E2E_PID" 修改记录 "$li_modified"
e2e_click "$editor" 72 204  # 确定修改
message 修改成功
expect_records "modify 李四" "$zhang" "$li_modified" "$wang"
e2e_click "$editor" 240 204
e2e_wait_gone "$editor"

# --- search: found puts the record on the card; not found says so and leaves the card -------
choose 查找记录
search="$(e2e_wait_titled "$E2E_PID" 记录查找)"
xdotool windowfocus --sync "$search"
e2e_click "$search" 136 26  # 编辑框1
xdotool type --delay 25 " 王小明 "
shot "$search" search
e2e_click "$search" 244 28  # 开始查找
no_message
e2e_click "$search" 136 26
xdotool key ctrl+a BackSpace
xdotool type --delay 25 赵六
e2e_click "$search" 244 28
message 没有找到这个人已经有记录了。 message-not-found
e2e_click "$search" 328 28  # 取消
e2e_wait_gone "$search"
# The dialogs open over the card; it is compared once they are gone. The hit drew 王小明, the
# miss drew nothing: the card shows what 尾记录 shows below.
card_is 3 3 "$wang"
card_shot card-found
expect_records "search" "$zhang" "$li_modified" "$wang"

# --- first, previous, next, last and their boundaries ---------------------------------------
choose 首记录
no_message
card_is 1 3 "$zhang"
card_shot card-1
choose 上一记录
message 已到首记录了。 message-first
card_is 1 3 "$zhang"
card_shot card-1-again
same card-1 card-1-again "上一记录 on the first record"
choose 下一记录
no_message
card_is 2 3 "$li_modified"
card_shot card-2
differ card-1 card-2 "下一记录"
choose 尾记录
no_message
card_is 3 3 "$wang"
card_shot card-3
same card-found card-3 "尾记录 (the search found the last record)"
choose 下一记录
message 已到尾记录了。 message-last
e2e_click "$card" 120 120  # a left press pages forward too
message 已到尾记录了。
card_is 3 3 "$wang"
card_shot card-3-again
same card-3 card-3-again "下一记录 and a left press on the last record"
expect_records "navigation" "$zhang" "$li_modified" "$wang"

# --- delete: No keeps everything, Yes removes the record and shows the first ----------------
choose 删除记录
question="$(e2e_wait_titled "$E2E_PID" 询问)"
e2e_expect_message "$E2E_PID" 你决定删除这条记录吗？
shot "$question" question
xdotool windowfocus --sync "$question" key Return  # No is the default
e2e_wait_gone "$question"
card_is 3 3 "$wang"
card_shot card-after-no
same card-3 card-after-no "删除记录 answered No"
expect_records "delete answered No" "$zhang" "$li_modified" "$wang"
choose 删除记录
question="$(e2e_wait_titled "$E2E_PID" 询问)"
xdotool windowfocus --sync "$question" key y  # 是(&Y)
e2e_wait_gone "$question"
card_is 1 2 "$zhang"
card_shot card-after-delete
differ card-1 card-after-delete "删除记录 answered Yes (the count is 2 now)"
expect_records "delete answered Yes" "$zhang" "$li_modified"

# --- help and about -------------------------------------------------------------------------
choose 帮助
help="$(e2e_wait_titled "$E2E_PID" 帮助)"
sleep 0.2
shot "$help" help
e2e_click "$help" 296 212  # 确定
e2e_wait_gone "$help"
choose 关于
about="$(e2e_wait_titled "$E2E_PID" 关于)"
sleep 0.2
shot "$about" about
e2e_click "$about" 60 30  # the product name: any press outside the link closes
e2e_wait_gone "$about"
expect_records "help and about" "$zhang" "$li_modified"

# --- 退出, a second start, a start after the X ----------------------------------------------
choose 退出
ended 退出
expect_records "after 退出" plain "$zhang" "$li_modified"
start
card_is 1 2 "$zhang"
card_shot card-second-start
same card-after-delete card-second-start "the second start"
e2e_click "$card" 396 16  # the X
ended "the X"
start
card_is 1 2 "$zhang"
card_shot card-after-x
same card-after-delete card-after-x "the start after the X"
choose 退出
ended "退出 after the X"
expect_records "the end" plain "$zhang" "$li_modified"

# --- uninstall keeps the contacts unless asked ----------------------------------------------
bash "$root/scripts/uninstall.sh" >"$E2E_TMP/uninstall.log" 2>&1 || e2e_fail "uninstall.sh failed"
[[ ! -e "$launcher" && ! -e "$program_dir/lingkabu" && ! -e "$desktop_entry" ]] ||
    e2e_fail "uninstall.sh left the program, its launcher or its desktop entry"
expect_records "after uninstall" plain "$zhang" "$li_modified"
bash "$root/scripts/uninstall.sh" --remove-data >"$E2E_TMP/uninstall.log" 2>&1 ||
    e2e_fail "uninstall.sh --remove-data failed: $(cat "$E2E_TMP/uninstall.log")"
# Only the last copy stays, and it holds the contacts the file held.
left="$(cd "$program_dir" && find . -mindepth 1 | sort)"
[[ "$left" =~ ^\./backups$'\n'\./backups/ming-[0-9]{8}-[0-9]{6}-remove-data\.edb$ ]] ||
    e2e_fail "uninstall.sh --remove-data left $left in $program_dir"
contact_file="$(echo "$program_dir"/backups/ming-*.edb)"
grep -qF "$contact_file" "$E2E_TMP/uninstall.log" || e2e_fail "uninstall.sh did not say where the copy is"
expect_records "the last copy" "$zhang" "$li_modified"

if [[ "${LINGKABU_UPDATE_SCREENSHOTS:-0}" == 1 ]]; then
    mkdir -p "$docs_screenshot_dir"
    cp "$shots/card-1.png" "$docs_screenshot_dir/window-card.png"
    for name in menu editor-add editor-modify search help about question message-duplicate; do
        cp "$shots/$name.png" "$docs_screenshot_dir/window-$name.png"
    done
    e2e_log "updated the windows' screenshots in $docs_screenshot_dir"
fi
e2e_log "PASS: the whole story on the installed program"

#!/usr/bin/env bash
# The running program takes the work that others bring to it, on the program as
# scripts/install.sh installs it into a fresh HOME: with the card open, lingkabu-contacts import
# adds the cards and the card shows the new count on the same record; 取消 in the progress window
# over the card imports nothing; `lingkabu FILE` hands its file over (no window of its own, the
# outcome over the card) while a command that comes meanwhile waits its turn and says so; an
# export while the card is open is the export with it closed; `lingkabu -- FILE` with the card
# closed starts it and imports; and after `xdg-mime default`, xdg-open of a .vcf does the same
# through the desktop entry. What the card and the boxes show is read through the accessibility
# bus.
#   door_e2e.sh EXECUTABLE SCREENSHOT_DIR DOCS_SCREENSHOT_DIR BUILD_DIR
# With LINGKABU_UPDATE_SCREENSHOTS=1 the progress window and the outcome over the card also go to
# DOCS_SCREENSHOT_DIR.
# shellcheck source=tests/e2e/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
e2e_init

executable="$(realpath -m "$1")"
# Absolute: the test works in its own folder.
shots="$(realpath -m "$2")/door"
docs_screenshot_dir="$(realpath -m "$3")"
build_dir="$(realpath -m "$4")"
[[ -x "$executable" ]] || e2e_fail "no executable at $executable"
e2e_require_tools Xvfb xdotool xwininfo xdpyinfo import identify sqlite3 xdg-mime xdg-open file
rm -rf "$shots"
mkdir -p "$shots"

# --- install into a fresh HOME, outside any desktop -----------------------------------------
unset XDG_CONFIG_HOME XDG_DATA_DIRS XDG_CURRENT_DESKTOP DESKTOP_SESSION KDE_FULL_SESSION \
    GNOME_DESKTOP_SESSION_ID
e2e_install "$build_dir"
launcher="$HOME/.local/bin/lingkabu"
contacts_tool="$HOME/.local/bin/lingkabu-contacts"
contact_file="$HOME/.local/share/lingkabu/ming.edb"
cmp -s "$executable" "$HOME/.local/share/lingkabu/lingkabu" || e2e_fail "the installed program is not the one built"
cd "$E2E_TMP" || e2e_fail "cannot enter $E2E_TMP"

# --- helpers --------------------------------------------------------------------------------
# names: the file's names in file order, joined by ",", read without taking its lock (every
# change is committed durably before the program or the command answers).
names() {
    sqlite3 "file:$contact_file?immutable=1" 'SELECT f1 FROM records ORDER BY rowid' | paste -sd, ||
        e2e_fail "sqlite3 cannot read the records"
}

expect_names() {
    local step=$1 actual
    shift
    actual="$(names)"
    [[ "$actual" == "$(IFS=,; echo "$*")" ]] || e2e_fail "$step: the file holds $actual"
    e2e_log "$step: the file holds $# contacts as expected"
}

# vcard FILE NAME...: a vCard file of one card for each name, each with a telephone.
vcard() {
    local file=$1 name k=0
    shift
    for name in "$@"; do
        k=$((k + 1))
        printf 'BEGIN:VCARD\r\nVERSION:3.0\r\nFN:%s\r\nTEL:1390000%04d\r\nEND:VCARD\r\n' "$name" "$k"
    done >"$file"
}

# card_window PID: the card (408x240) among PID's visible windows, once it shows.
card_window() {
    local id polls=0
    while :; do
        for id in $(xdotool search --onlyvisible --pid "$1" 2>/dev/null); do
            e2e_geometry "$id"
            [[ "${E2E_W}x${E2E_H}" == 408x240 ]] && { echo "$id"; return; }
        done
        ((polls++ < 200)) || { e2e_program_log; e2e_fail "no card of process $1 within 20 s"; }
        sleep 0.1
    done
}

# shot_over BOX CARD NAME: the screen's rectangle that holds both windows, the box over the card.
shot_over() {
    local left top right bottom colours tries=0
    e2e_geometry "$1"
    left=$E2E_X top=$E2E_Y right=$((E2E_X + E2E_W)) bottom=$((E2E_Y + E2E_H))
    e2e_geometry "$2"
    ((E2E_X < left)) && left=$E2E_X
    ((E2E_Y < top)) && top=$E2E_Y
    ((E2E_X + E2E_W > right)) && right=$((E2E_X + E2E_W))
    ((E2E_Y + E2E_H > bottom)) && bottom=$((E2E_Y + E2E_H))
    sleep 0.3
    while :; do
        import -window root -crop "$((right - left))x$((bottom - top))+$left+$top" +repage "$shots/$3.png" ||
            e2e_fail "import failed"
        colours="$(identify -format '%k' "$shots/$3.png")"
        ((colours > 1)) && break
        ((tries++ < 50)) || e2e_fail "the screen stays one flat colour"
        sleep 0.1
    done
    e2e_log "screenshot $shots/$3.png"
}

# over BOX CARD: the box's centre lies on the card.
over() {
    local x y
    e2e_geometry "$1"
    x=$((E2E_X + E2E_W / 2)) y=$((E2E_Y + E2E_H / 2))
    e2e_geometry "$2"
    ((x >= E2E_X && x < E2E_X + E2E_W && y >= E2E_Y && y < E2E_Y + E2E_H)) ||
        e2e_fail "the box's centre $x,$y is not on the card"
}

# outcome PID CARD TEXT NAME: the outcome box over PID's card says TEXT; it is photographed and
# answered with Return.
outcome() {
    local box
    e2e_wait_titled "$1" 翎卡簿 20 >/dev/null
    e2e_a11y "$1" message --contains "$3" >/dev/null || e2e_fail "the outcome does not say \"$3\""
    # Asked again once the outcome shows: the progress window, of the same title, is gone by then.
    box="$(e2e_wait_titled "$1" 翎卡簿 20)"
    over "$box" "$2"
    shot_over "$box" "$2" "$4"
    xdotool windowfocus --sync "$box" key Return
    e2e_wait_gone "$box"
}

# alone_until PID BOX SECONDS NAME: BOX stays PID's only dialog until SECONDS since the epoch,
# still saying what it said; photographed at the end.
alone_until() {
    local others
    while (($(date +%s) < $3)); do
        others="$(e2e_titled "$1" 翎卡簿 | grep -vx "$2" || true)"
        [[ -z "$others" ]] || { shot_over "$2" "$card" "$4"; e2e_fail "another window showed over the outcome: $others"; }
        sleep 0.3
    done
    e2e_a11y "$1" message --contains "已导入 1 位联系人" >/dev/null || e2e_fail "the outcome changed"
    shot_over "$2" "$card" "$4"
    e2e_log "$4: the outcome stood alone"
}

# command_in_background NAME ARGUMENT...: lingkabu-contacts in the background, its output in NAME.out and
# NAME.err; sets PID.
command_in_background() {
    local name=$1
    shift
    "$contacts_tool" "$@" >"$E2E_TMP/$name.out" 2>"$E2E_TMP/$name.err" &
    PID=$!
    E2E_PIDS+=("$PID")
}

# finished PID CODE NAME: the command ended with that exit code.
finished() {
    local code=0 polls=0
    while e2e_running "$1"; do
        ((polls++ < 300)) || e2e_fail "$3 still runs after 30 s"
        sleep 0.1
    done
    wait "$1" || code=$?
    ((code == $2)) || e2e_fail "$3 ended with $code, not $2: $(cat "$E2E_TMP/$3.out" "$E2E_TMP/$3.err" 2>/dev/null)"
}

zhang='张三|||||010-1|' li='李四|||||021-2|'

e2e_start_xvfb

# --- a file of three contacts, imported while the card is closed ------------------------------
printf '姓名,职务,单位,地址,QQ号,电话,邮箱\n张三,,,,,010-1,\n李四,,,,,021-2,\n王五,,,,,020-3,\n' >seed.csv
"$contacts_tool" import seed.csv >/dev/null || e2e_fail "the first import failed"
expect_names "seed" 张三 李四 王五

e2e_start_program "$launcher"
first=$E2E_PID
card="$(card_window "$first")"
e2e_expect_card "$first" 1 3 "$zhang"
e2e_click "$card" 120 120  # a left press: the next record
e2e_expect_card "$first" 2 3 "$li"

# --- lingkabu-contacts import with the card open: the new count, the same record --------------
vcard phone.vcf 赵六 钱七
command_in_background import import phone.vcf
finished "$PID" 0 import
grep -qF "已导入 2 位联系人" "$E2E_TMP/import.out" || e2e_fail "the import said: $(cat "$E2E_TMP/import.out")"
e2e_expect_card "$first" 2 5 "$li"
expect_names "import with the card open" 张三 李四 王五 赵六 钱七

# --- the progress window over the card; 取消 imports nothing ----------------------------------
mapfile -t many < <(seq -f '批量%g' 1 24000)
vcard many.vcf "${many[@]}"
# The cards come slowly, a first batch of them, then after a pause the rest: the window stands
# over the card meanwhile. The first batch is past the first megabyte, which settles the
# charset before any card is read.
{ head -n 90000 many.vcf; sleep 4; tail -n +90001 many.vcf; } | "$contacts_tool" import - \
    >"$E2E_TMP/cancelled.out" 2>"$E2E_TMP/cancelled.err" &
slow=$!
E2E_PIDS+=("$slow")
progress="$(e2e_wait_titled "$first" 翎卡簿 10)"
over "$progress" "$card"
shot_over "$progress" "$card" progress-over-card
xdotool windowfocus --sync "$progress" key Escape
e2e_wait_gone "$progress"
finished "$slow" 1 cancelled
grep -qF "导入已取消，没有导入任何联系人。" "$E2E_TMP/cancelled.err" ||
    e2e_fail "取消 said: $(cat "$E2E_TMP/cancelled.out" "$E2E_TMP/cancelled.err")"
e2e_expect_card "$first" 2 5 "$li"
expect_names "取消" 张三 李四 王五 赵六 钱七

# --- lingkabu FILE with the card open: no window of its own, the outcome over the card; a
# command that comes while the box is open waits its turn and says so ---------------------------
vcard other.vcf 孙八
e2e_start_program "$launcher" other.vcf
second=$E2E_PID
box="$(e2e_wait_titled "$first" 翎卡簿 20)"
box_shown=$(date +%s)
[[ -z "$(xdotool search --onlyvisible --pid "$second" 2>/dev/null)" ]] || e2e_fail "the second start showed a window"
e2e_running "$second" || e2e_fail "the second start ended before its outcome was answered"
vcard waiting.vcf 周九
command_in_background waiting import waiting.vcf
waiting=$PID
sleep 2
e2e_running "$waiting" || e2e_fail "the command did not wait for the box: $(cat "$E2E_TMP/waiting.err")"
[[ "$(cat "$E2E_TMP/waiting.err")" == 等待翎卡簿… ]] ||
    e2e_fail "the waiting command said \"$(cat "$E2E_TMP/waiting.err")\""
expect_names "lingkabu FILE" 张三 李四 王五 赵六 钱七 孙八
# Left open for 10 s: the request's progress window never comes back over it.
alone_until "$first" "$box" $((box_shown + 10)) outcome-left-open
outcome "$first" "$card" "已导入 1 位联系人" outcome-over-card
e2e_wait_exit "$second" 10
((E2E_EXIT_CODE == 0)) || { e2e_program_log; e2e_fail "the second start ended with $E2E_EXIT_CODE"; }
finished "$waiting" 0 waiting
e2e_no_window_titled "$first" 翎卡簿 0.5
e2e_expect_card "$first" 2 7 "$li"
expect_names "the command that waited" 张三 李四 王五 赵六 钱七 孙八 周九

# --- an export while the card is open is the export with it closed ----------------------------
"$contacts_tool" export open.vcf >/dev/null || e2e_fail "the export with the card open failed"
e2e_click "$card" 396 16  # the X
e2e_wait_exit "$first" 5
((E2E_EXIT_CODE == 0)) || e2e_fail "the card ended with $E2E_EXIT_CODE"
"$contacts_tool" export closed.vcf >/dev/null || e2e_fail "the export with the card closed failed"
cmp -s open.vcf closed.vcf || e2e_fail "the export through the card differs: $(diff open.vcf closed.vcf | head -n 5)"
[[ "$(grep -c '^BEGIN:VCARD' open.vcf)" == 7 ]] || e2e_fail "the export holds $(grep -c '^BEGIN:VCARD' open.vcf) cards"

# --- lingkabu -- FILE with the card closed: the card starts, then imports ----------------------
vcard ./-手机.vcf 吴十
e2e_start_program "$launcher" -- -手机.vcf
card="$(card_window "$E2E_PID")"
outcome "$E2E_PID" "$card" "已导入 1 位联系人" start-and-import
e2e_expect_card "$E2E_PID" 1 8 "$zhang"
e2e_click "$card" 396 16
e2e_wait_exit "$E2E_PID" 5
((E2E_EXIT_CODE == 0)) || e2e_fail "the card ended with $E2E_EXIT_CODE"
expect_names "lingkabu -- FILE" 张三 李四 王五 赵六 钱七 孙八 周九 吴十

# --- xdg-open of a .vcf, once the person chose 翎卡簿 for vCard files -------------------------
[[ "$(xdg-mime query default text/csv)" != lingkabu* ]] || e2e_fail "CSV files open with 翎卡簿"
xdg-mime default lingkabu.desktop text/vcard
[[ "$(xdg-mime query default text/vcard)" == lingkabu.desktop ]] || e2e_fail "the association did not take"
vcard 名片.vcf 郑十一
[[ "$(xdg-mime query filetype 名片.vcf)" == text/vcard* ]] || e2e_fail "名片.vcf is $(xdg-mime query filetype 名片.vcf)"
e2e_start_program xdg-open 名片.vcf
opener=$E2E_PID
polls=0
until window="$(xdotool search --onlyvisible --name '^翎卡簿$' 2>/dev/null | head -n 1)" && [[ -n "$window" ]]; do
    ((polls++ < 200)) || { e2e_program_log; e2e_fail "xdg-open started no card"; }
    sleep 0.1
done
program="$(xdotool getwindowpid "$window")"
card="$(card_window "$program")"
outcome "$program" "$card" "已导入 1 位联系人" xdg-open
e2e_expect_card "$program" 1 9 "$zhang"
e2e_click "$card" 396 16
e2e_wait_exit "$opener" 10
((E2E_EXIT_CODE == 0)) || { e2e_program_log; e2e_fail "xdg-open ended with $E2E_EXIT_CODE"; }
expect_names "xdg-open" 张三 李四 王五 赵六 钱七 孙八 周九 吴十 郑十一
[[ "$(sqlite3 "$contact_file" 'pragma integrity_check')" == ok ]] || e2e_fail "integrity check failed"
if [[ "${LINGKABU_UPDATE_SCREENSHOTS:-0}" == 1 ]]; then
    mkdir -p "$docs_screenshot_dir"
    cp "$shots/progress-over-card.png" "$docs_screenshot_dir/window-import-progress.png"
    cp "$shots/outcome-over-card.png" "$docs_screenshot_dir/window-import-outcome.png"
    e2e_log "updated the import's screenshots in $docs_screenshot_dir"
fi
e2e_log "PASS: imports and exports through the running program, from the command, a second start and xdg-open"

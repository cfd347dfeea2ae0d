#!/usr/bin/env bash
# The card's own sync, on the program as scripts/install.sh installs it into a fresh HOME, with a
# real Radicale as the phone's server and a real gnome-keyring (the test runs under
# tests/keyring/with_keyring.sh, whose session bus also carries the accessibility bus): the
# account set up by the command with the card closed, its password in the keyring; the card's
# first sync sends its contacts; a card the phone puts on the server reaches the open card
# through `lingkabu-contacts sync`, and with no command at all by the sync a change on the card
# starts, which also sends that change, and only once the editor is closed; the program killed
# during its sync of an import loses nothing and makes nothing twice. What the card shows is read
# through the accessibility bus, the file with sqlite3, the server with the phone's requests.
#   sync_e2e.sh EXECUTABLE SCREENSHOT_DIR BUILD_DIR
# shellcheck source=tests/e2e/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
# shellcheck source=tests/e2e/radicale.sh
source "$E2E_DIR/radicale.sh"
e2e_init

executable="$(realpath -m "$1")"
# Absolute: the test works in its own folder.
shots="$(realpath -m "$2")/sync"
build_dir="$(realpath -m "$3")"
[[ -x "$executable" ]] || e2e_fail "no executable at $executable"
e2e_require_tools Xvfb xdotool xwininfo xdpyinfo import identify sqlite3 curl secret-tool
/usr/bin/python3 -c 'import radicale' 2>/dev/null || e2e_fail "python3-radicale is not installed (run scripts/install-deps.sh)"
dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true' ||
    e2e_fail "no Secret Service on the session bus: run the test under tests/keyring/with_keyring.sh"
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
# records: the file's contacts as "NAME|TELEPHONE", sorted, read without taking its lock (every
# change is committed durably before the program answers).
records() {
    sqlite3 "file:$contact_file?immutable=1" "SELECT f1 || '|' || f6 FROM records" | sort ||
        e2e_fail "sqlite3 cannot read the records"
}

# expect_records STEP RECORD...: the file holds exactly these contacts ("NAME|TELEPHONE").
expect_records() {
    local step=$1 actual
    shift
    actual="$(records)"
    [[ "$actual" == "$(printf '%s\n' "$@" | sort)" ]] || e2e_fail "$step: the file holds: $actual"
    e2e_log "$step: the file holds $# contacts as expected"
}

# wait_server STEP SECONDS RECORD...: polls until the server holds exactly these contacts.
wait_server() {
    local step=$1 seconds=$2 wanted polls=0
    shift 2
    wanted="$(printf '%s\n' "$@" | sort)"
    until [[ "$(radicale_cards "$book")" == "$wanted" ]]; do
        ((polls++ < seconds * 5)) ||
            { e2e_program_log; e2e_fail "$step: after $seconds s the server holds: $(radicale_cards "$book")"; }
        sleep 0.2
    done
    e2e_log "$step: the server holds $# contacts as expected"
}

# vcard FILE NAME|TELEPHONE...: a vCard file of one card for each contact.
vcard() {
    local file=$1 contact
    shift
    for contact in "$@"; do
        printf 'BEGIN:VCARD\r\nVERSION:3.0\r\nFN:%s\r\nTEL:%s\r\nEND:VCARD\r\n' "${contact%|*}" "${contact#*|}"
    done >"$file"
}

# phone_puts NAME|TELEPHONE: the phone adds that contact to the address book, a card of its own
# with its own UID, as a phone writes one.
phone_puts() {
    local uid="phone-$RANDOM$RANDOM"
    printf 'BEGIN:VCARD\r\nVERSION:3.0\r\nPRODID:-//phone//e2e//ZH\r\nUID:%s\r\nN:;%s;;;\r\nFN:%s\r\nTEL;TYPE=CELL:%s\r\nEND:VCARD\r\n' \
        "$uid" "${1%|*}" "${1%|*}" "${1#*|}" >"$E2E_TMP/$uid.vcf"
    radicale_put "$book" "$uid.vcf" "$E2E_TMP/$uid.vcf"
}

# expect_card_within SECONDS NUMBER COUNT RECORD: the card comes to show record NUMBER of COUNT
# with RECORD's seven values (joined by "|") within SECONDS.
expect_card_within() {
    e2e_a11y "$card_pid" card --expect "$(e2e_card_text "$2" "$3" "$4")" --seconds "$1" >/dev/null ||
        { e2e_program_log; e2e_fail "the card does not come to show record $2 of $3 within $1 s"; }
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

# answer_message TEXT: the message box over the card says TEXT and gets Return on 确定.
answer_message() {
    local box
    box="$(e2e_wait_titled "$card_pid" 翎卡簿)"
    e2e_expect_message "$card_pid" "$1"
    xdotool windowfocus --sync "$box" key Return
    e2e_wait_gone "$box"
}

password="e2e-$RANDOM$RANDOM$RANDOM"
radicale_start lin "$password"
book="$(radicale_address_book phone 手机通讯录)"
e2e_start_xvfb

# --- the account, set up with the card closed: the password goes into the keyring -----------
printf '%s' "$password" |
    "$contacts_tool" sync --setup "$RADICALE_URL" --user lin --password-stdin --addressbook phone \
        >setup.out 2>&1 || e2e_fail "the setup failed: $(cat setup.out)"
grep -qF '已设置同步：通讯录“手机通讯录”' setup.out || e2e_fail "the setup said: $(cat setup.out)"
secret-tool search --all server lingkabu 2>&1 | grep -qxF "secret = $password" ||
    e2e_fail "the keyring holds no password of lingkabu's: $(secret-tool search --all server lingkabu 2>&1)"
grep -rqF "$password" "$HOME" && e2e_fail "the password is in a file: $(grep -rlF "$password" "$HOME")"
"$contacts_tool" sync --status >status.out || e2e_fail "sync --status failed: $(cat status.out)"
grep -qxF "密码：在钥匙环里" status.out || e2e_fail "sync --status said: $(cat status.out)"
zhang='张三|010-1' li='李四|021-2'
vcard seed.vcf "$zhang" "$li"
"$contacts_tool" import seed.vcf >/dev/null || e2e_fail "the import failed"
expect_records "seed" "$zhang" "$li"
[[ -z "$(radicale_cards "$book")" ]] || e2e_fail "the server holds cards before any sync"

# --- the card opens and syncs by itself: the server gets its contacts ------------------------
e2e_start_program "$launcher"
card_pid=$E2E_PID
card="$(card_window "$card_pid")"
e2e_expect_card "$card_pid" 1 2 '张三|||||010-1|'
wait_server "the first sync" 15 "$zhang" "$li"

# --- the phone adds a card; lingkabu-contacts sync hands the sync to the open card ------------
wang='王五|020-3'
phone_puts "$wang"
"$contacts_tool" sync >door-sync.out 2>&1 || e2e_fail "the sync through the card failed: $(cat door-sync.out)"
grep -qxF "上传 0，下载 1，删除 0，冲突 0" door-sync.out || e2e_fail "the sync through the card said: $(cat door-sync.out)"
expect_card_within 20 1 3 '张三|||||010-1|'
expect_records "the phone's card through the command" "$zhang" "$li" "$wang"
e2e_screenshot "$card" "$shots/card-after-arrival.png"

# --- with no command: a change on the card starts a sync, which sends the change and brings
# what the phone added meanwhile; nothing moves while the editor is open ------------------------
zhao='赵六|0755-4'
phone_puts "$zhao"
xdotool windowfocus --sync "$card" key Menu
e2e_menu_window "$card_pid" "$card" >/dev/null
xdotool key Down Return  # the menu opens on 加入记录; the next is 修改记录
editor="$(e2e_wait_titled "$card_pid" 修改记录)"
e2e_expect_editor "$card_pid" 修改记录 '张三|||||010-1|'
xdotool windowfocus --sync "$editor" key Tab Tab Tab Tab Tab
e2e_a11y "$card_pid" focused --expect 联系电话 >/dev/null || e2e_fail "Tab did not reach the telephone's box"
xdotool key ctrl+a BackSpace
xdotool type --delay 30 13911112222
xdotool key Return  # 按钮1, the dialog's default
answer_message 修改成功
# The sync starts 3 s after the save and waits for the editor to close.
sleep 5
e2e_running "$card_pid" || { e2e_program_log; e2e_fail "the program ended while the editor was open"; }
expect_records "the editor open" '张三|13911112222' "$li" "$wang"
[[ "$(radicale_cards "$book")" == "$(printf '%s\n' "$zhang" "$li" "$wang" "$zhao" | sort)" ]] ||
    e2e_fail "the server changed while the editor was open: $(radicale_cards "$book")"
xdotool windowfocus --sync "$editor" key Escape  # 按钮2, 返回
e2e_wait_gone "$editor"
zhang='张三|13911112222'
wait_server "the change on the card" 15 "$zhang" "$li" "$wang" "$zhao"
expect_card_within 15 1 4 '张三|||||13911112222|'
expect_records "the phone's card with no command" "$zhang" "$li" "$wang" "$zhao"
e2e_screenshot "$card" "$shots/card-after-change.png"

# --- an import through the card, and the program killed during the sync it starts -------------
many=()
for k in $(seq 1 400); do
    many+=("$(printf '批量%03d|139%08d' "$k" "$k")")
done
vcard many.vcf "${many[@]}"
"$contacts_tool" import many.vcf >import.out 2>&1 || e2e_fail "the import through the card failed: $(cat import.out)"
expect_card_within 10 1 404 '张三|||||13911112222|'
polls=0
# Killed in the middle of its uploads, a good part of them sent.
until (($(radicale_stored phone) >= 4 + 40)); do
    ((polls++ < 300)) || { e2e_program_log; e2e_fail "the sync after the import sent $(($(radicale_stored phone) - 4)) cards within 15 s"; }
    sleep 0.05
done
kill -KILL "$card_pid"
wait "$card_pid" 2>/dev/null || true
sent=$(($(radicale_stored phone) - 4))
((sent < 400)) || e2e_fail "the sync had sent all 400 cards before the kill: make it longer"
e2e_log "killed the program after its sync had sent $sent of the 400 imported cards"

# --- the next sync, by the command on the file, finishes the rest: nothing lost, nothing twice --
printf '%s' "$password" | "$contacts_tool" sync --password-stdin >final.out 2>&1 ||
    e2e_fail "the sync after the kill failed: $(cat final.out)"
grep -q "^上传 [0-9]*，下载 0，删除 0，冲突 0$" final.out || e2e_fail "the sync after the kill said: $(cat final.out)"
all=("$zhang" "$li" "$wang" "$zhao" "${many[@]}")
expect_records "after the kill" "${all[@]}"
wait_server "after the kill" 5 "${all[@]}"
[[ -z "$(records | uniq -d)$(radicale_cards "$book" | uniq -d)" ]] || e2e_fail "a contact is there twice"
# Nothing is left over for another sync.
printf '%s' "$password" | "$contacts_tool" sync --password-stdin >again.out 2>&1 ||
    e2e_fail "the sync after that failed: $(cat again.out)"
grep -qxF "上传 0，下载 0，删除 0，冲突 0" again.out || e2e_fail "the sync after that said: $(cat again.out)"
[[ "$(sqlite3 "$contact_file" 'pragma integrity_check')" == ok ]] || e2e_fail "integrity check failed"
e2e_log "PASS: the card's own sync with a real server and keyring, killed during a sync"

#!/usr/bin/env bash
# The real program started on every kind of file and directory it must refuse or cope with, in a
# real X server: each case ends with the message (answered with Return) and exit code 0, or
# works; no file changes unless the program opened it (sha256 of everything before and after).
# The message's text is read through the accessibility bus, except in the cases run as "nobody",
# whose program (as root: another user) cannot reach the private session bus.
#   files_e2e.sh EXECUTABLE SCREENSHOT_DIR
# shellcheck source=tests/e2e/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
e2e_init

executable=$1
screenshot_dir=$2/files
[[ -x "$executable" ]] || e2e_fail "no executable at $executable"
e2e_require_tools Xvfb xdotool xwininfo xdpyinfo import identify sqlite3 sha256sum timeout setpriv
mkdir -p "$screenshot_dir"
chmod 755 "$E2E_TMP"

# As root, permissions bind nobody but the unprivileged: those cases run as "nobody".
as_nobody=()
if ((EUID == 0)); then
    as_nobody=(setpriv --reuid=65534 --regid=65534 --clear-groups)
    nobody_runtime="$E2E_TMP/runtime-nobody"
    mkdir -m 700 "$nobody_runtime"
    chown 65534:65534 "$nobody_runtime"
fi

# Everything under a directory, with modes: what must not change.
fingerprint() {
    (cd "$1" && find . -printf '%p %y %m %s\n' | sort &&
        find . -type f -readable -exec sha256sum {} + 2>/dev/null | sort -k 2)
}

# new_program_dir NAME: a directory holding a copy of the program; prints its path.
new_program_dir() {
    local dir="$E2E_TMP/cases/$1"
    mkdir -p "$dir"
    cp "$executable" "$dir/lingkabu"
    chmod 755 "$dir" "$dir/lingkabu"
    echo "$dir"
}

# A healthy contact file to break in various ways: made by the program's first start.
template="$E2E_TMP/template.edb"
make_template() {
    local dir card
    dir="$(new_program_dir template)"
    e2e_start_program "$dir/lingkabu"
    card="$(e2e_wait_window "$E2E_PID" 20)"
    e2e_click "$card" 396 16  # the X
    e2e_wait_exit "$E2E_PID" 5
    sqlite3 "$dir/ming.edb" "INSERT INTO records (f1, f2, f3, f4, f5, f6, f7)
        VALUES ('张三', '经理', '某公司', '北京', '10001', '010-1', 'z@example.cn')"
    cp "$dir/ming.edb" "$template"
}

# run_case NAME EXPECT [nobody] [START_PATH]: starts the program of case NAME (its program
# directory prepared by the caller) and checks the outcome. EXPECT is "message" (a message box,
# answered with Return, then exit code 0 and nothing changed) or "works" (the card, closed with
# its X, exit code 0).
cases=0
run_case() {
    local name=$1 expect=$2 who=${3:-} start=${4:-} dir before after window text runner=()
    dir="$E2E_TMP/cases/$name"
    start=${start:-$dir/lingkabu}
    if [[ "$who" == nobody && ${#as_nobody[@]} -gt 0 ]]; then
        runner=("${as_nobody[@]}" env XDG_RUNTIME_DIR="$nobody_runtime" HOME="$E2E_TMP")
    fi
    before="$(fingerprint "$dir")"
    e2e_start_program "${runner[@]}" "$start"
    window="$(e2e_wait_window "$E2E_PID" 20)"
    e2e_geometry "$window"
    e2e_screenshot "$window" "$screenshot_dir/$name.png"
    if [[ "$expect" == message ]]; then
        [[ "${E2E_W}x${E2E_H}" != "408x240" ]] || e2e_fail "$name: the card showed, not a message"
        [[ "$(xdotool getwindowname "$window")" == 翎卡簿 ]] ||
            e2e_fail "$name: the window is \"$(xdotool getwindowname "$window")\", not the message"
        if [[ "$who" != nobody ]]; then
            # The message names the file it refuses, and the open's refusal ends in its marker.
            text="$(e2e_a11y "$E2E_PID" message --contains "$dir/ming.edb" --contains 22222222222)" ||
                e2e_fail "$name: the message does not name $dir/ming.edb"
            e2e_log "$name: $text"
        fi
        xdotool windowfocus --sync "$window" key Return
    else
        [[ "${E2E_W}x${E2E_H}" == "408x240" ]] || e2e_fail "$name: no card (${E2E_W}x${E2E_H})"
        e2e_expect_card "$E2E_PID" 1 1 "张三|经理|某公司|北京|10001|010-1|z@example.cn"
        e2e_click "$window" 396 16
    fi
    e2e_wait_exit "$E2E_PID" 10
    ((E2E_EXIT_CODE == 0)) || { e2e_program_log; e2e_fail "$name: exit code $E2E_EXIT_CODE"; }
    after="$(fingerprint "$dir")"
    if [[ "$expect" == message && "$before" != "$after" ]]; then
        diff <(echo "$before") <(echo "$after") >&2 || true
        e2e_fail "$name: files changed although the program refused them"
    fi
    cases=$((cases + 1))
    e2e_log "$name: $expect, exit code 0"
}

e2e_start_xvfb
make_template

dir="$(new_program_dir zero-byte)" && : >"$dir/ming.edb"
run_case zero-byte message
dir="$(new_program_dir not-sqlite)" && printf '姓名,电话\n张三,010-1\n' >"$dir/ming.edb"
run_case not-sqlite message
dir="$(new_program_dir truncated)" && head -c 1536 "$template" >"$dir/ming.edb"
run_case truncated message
dir="$(new_program_dir corrupt)" && cp "$template" "$dir/ming.edb" &&
    printf '\xff%.0s' {1..200} | dd of="$dir/ming.edb" bs=1 seek=100 conv=notrunc status=none
run_case corrupt message
dir="$(new_program_dir foreign-sqlite)" &&
    sqlite3 "$dir/ming.edb" "CREATE TABLE notes (t TEXT); INSERT INTO notes VALUES ('x')"
run_case foreign-sqlite message
dir="$(new_program_dir newer-version)" && cp "$template" "$dir/ming.edb" &&
    sqlite3 "$dir/ming.edb" "PRAGMA user_version = 99"
run_case newer-version message
dir="$(new_program_dir directory)" && mkdir "$dir/ming.edb" && touch "$dir/ming.edb/inside"
run_case directory message
dir="$(new_program_dir unreadable)" && cp "$template" "$dir/ming.edb" && chmod 000 "$dir/ming.edb"
run_case unreadable message nobody
dir="$(new_program_dir read-only-file)" && cp "$template" "$dir/ming.edb" &&
    chmod 444 "$dir/ming.edb"
run_case read-only-file message nobody
dir="$(new_program_dir unwritable-directory)" && chmod 555 "$dir"
run_case unwritable-directory message nobody
[[ ! -e "$dir/ming.edb" ]] || e2e_fail "unwritable-directory: a file was made"
dir="$(new_program_dir read-only-directory)" && cp "$template" "$dir/ming.edb" &&
    chmod 666 "$dir/ming.edb" && chmod 555 "$dir"
run_case read-only-directory message nobody

# Reached through a symbolic link: the program works on the file in the real directory.
dir="$(new_program_dir linked)" && cp "$template" "$dir/ming.edb"
ln -s "$dir" "$E2E_TMP/cases/link-to-linked"
run_case linked works "" "$E2E_TMP/cases/link-to-linked/lingkabu"
[[ "$(sqlite3 "$dir/ming.edb" 'SELECT f1 FROM records')" == 张三 ]] ||
    e2e_fail "linked: the record is gone"
[[ "$(sqlite3 "$dir/ming.edb" 'pragma integrity_check')" == ok ]] || e2e_fail "linked: not ok"

e2e_log "PASS: $cases file cases, each refused with its message or worked, exit code 0"

#!/usr/bin/env bash
# First start in a real X server: the program, copied into a fresh directory whose path holds a
# space and Chinese characters and started from another directory, creates ming.edb beside
# itself, shows the card, and ends at once with exit code 0 on a press on the red "X".
#   close_label.sh EXECUTABLE SCREENSHOT_DIR DOCS_SCREENSHOT_DIR
# With LINGKABU_UPDATE_SCREENSHOTS=1 the card's screenshot also goes to DOCS_SCREENSHOT_DIR.
# shellcheck source=tests/e2e/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
e2e_init

executable=$1
screenshot_dir=$2
docs_screenshot_dir=$3
[[ -x "$executable" ]] || e2e_fail "no executable at $executable"
e2e_require_tools Xvfb xdotool xwininfo xdpyinfo import identify sqlite3 timeout

program_dir="$E2E_TMP/我的 程序"
elsewhere="$E2E_TMP/别处 cwd"
mkdir -p "$program_dir" "$elsewhere"
cp "$executable" "$program_dir/lingkabu"
contact_file="$program_dir/ming.edb"

e2e_start_xvfb

cd "$elsewhere" || e2e_fail "cannot enter $elsewhere"
e2e_start_program "$program_dir/lingkabu"
window="$(e2e_wait_window "$E2E_PID" 20)"
e2e_geometry "$window"
[[ "${E2E_W}x${E2E_H}" == "408x240" ]] || e2e_fail "window is ${E2E_W}x${E2E_H}, not 408x240"
[[ "$E2E_X,$E2E_Y" == "50,50" ]] || e2e_fail "window is at $E2E_X,$E2E_Y, not 50,50"
e2e_expect_card "$E2E_PID" 0 0

e2e_screenshot "$window" "$screenshot_dir/card.png"
if [[ "${LINGKABU_UPDATE_SCREENSHOTS:-0}" == 1 ]]; then
    mkdir -p "$docs_screenshot_dir"
    cp "$screenshot_dir/card.png" "$docs_screenshot_dir/card.png"
    e2e_log "updated $docs_screenshot_dir/card.png"
fi

# The middle of the close label, client 384..408 x 10..22.
e2e_click "$window" 396 16
e2e_wait_exit "$E2E_PID" 5
if ((E2E_EXIT_CODE != 0)); then
    e2e_program_log
    e2e_fail "exit code $E2E_EXIT_CODE after the press on the X, expected 0"
fi

[[ -f "$contact_file" ]] || e2e_fail "no ming.edb beside the program in $program_dir"
[[ ! -e "$elsewhere/ming.edb" ]] || e2e_fail "ming.edb was created in the current directory"
integrity="$(sqlite3 "$contact_file" 'pragma integrity_check')" || e2e_fail "sqlite3 cannot read ming.edb"
[[ "$integrity" == ok ]] || e2e_fail "integrity check of ming.edb: $integrity"
application_id="$(sqlite3 "$contact_file" 'pragma application_id')"
[[ "$application_id" =~ ^-?[0-9]+$ && "$application_id" != 0 ]] ||
    e2e_fail "ming.edb carries no application id ($application_id)"
[[ -n "$(sqlite3 "$contact_file" .schema)" ]] || e2e_fail "ming.edb has no tables"
dump="$(sqlite3 "$contact_file" .dump)"
for field in 姓名 职务 单位 地址 QQ号 电话 邮箱; do
    grep -qF "$field" <<<"$dump" || e2e_fail "ming.edb does not describe the field $field"
done

e2e_log "PASS: card shown, X ended the program with 0, ming.edb created beside it"

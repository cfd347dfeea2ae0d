# shellcheck shell=bash
# Shared pieces of the end-to-end tests: a private X server, the program's window, screenshots,
# presses at client coordinates, and what the program shows read through the accessibility bus.
# Source it; every function fails loudly with "e2e: ...". The caller owns cleanup: call
# e2e_cleanup from an EXIT trap (e2e_init sets one). The tests run under dbus-run-session (see
# CMakeLists.txt): the accessibility bus joins that private session bus.
E2E_DIR="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

e2e_fail() {
    echo "e2e: FAIL: $*" >&2
    exit 1
}

e2e_log() {
    echo "e2e: $*"
}

e2e_require_tools() {
    local tool
    for tool in "$@"; do
        command -v "$tool" >/dev/null || e2e_fail "$tool is not installed (run scripts/install-deps.sh)"
    done
}

# Makes a fresh temporary directory ($E2E_TMP), sets the cleanup trap and the environment the
# program runs in on a real X server.
e2e_init() {
    set -euo pipefail
    E2E_MAIN_PID=$BASHPID
    E2E_TMP="$(mktemp -d "${TMPDIR:-/tmp}/lingkabu-e2e.XXXXXX")"
    E2E_XVFB_PID=""
    E2E_A11Y_PID=""
    E2E_PIDS=()
    trap e2e_cleanup EXIT
    trap 'exit 130' INT
    trap 'exit 143' TERM
    export QT_QPA_PLATFORM=xcb
    export LC_ALL=C.UTF-8
    export XDG_RUNTIME_DIR="$E2E_TMP/runtime"
    mkdir -m 700 "$XDG_RUNTIME_DIR"
    unset WAYLAND_DISPLAY
}

e2e_cleanup() {
    # A forked child that has not yet run its command still holds these traps.
    [[ "$BASHPID" == "$E2E_MAIN_PID" ]] || return 0
    local pid
    for pid in "${E2E_PIDS[@]}"; do
        if kill -KILL "$pid" 2>/dev/null; then
            wait "$pid" 2>/dev/null || true
        fi
    done
    # Ended gently, the bus launcher takes its bus daemon with it.
    if [[ -n "$E2E_A11Y_PID" ]] && kill -TERM "$E2E_A11Y_PID" 2>/dev/null; then
        wait "$E2E_A11Y_PID" 2>/dev/null || true
    fi
    if [[ -n "$E2E_XVFB_PID" ]] && kill -KILL "$E2E_XVFB_PID" 2>/dev/null; then
        wait "$E2E_XVFB_PID" 2>/dev/null || true
    fi
    [[ -n "${E2E_TMP:-}" ]] && rm -rf "$E2E_TMP"
}

# Starts Xvfb on a display number it picks itself (-displayfd: no race with other servers) and
# exports DISPLAY once the server accepts clients.
e2e_start_xvfb() {
    local fd_file="$E2E_TMP/xvfb.display" waited=0
    : >"$fd_file"
    Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset \
        3>"$fd_file" >"$E2E_TMP/xvfb.log" 2>&1 &
    E2E_XVFB_PID=$!
    until grep -q '^[0-9][0-9]*$' "$fd_file"; do
        kill -0 "$E2E_XVFB_PID" 2>/dev/null || { cat "$E2E_TMP/xvfb.log" >&2; e2e_fail "Xvfb did not start"; }
        ((waited++ < 100)) || e2e_fail "Xvfb gave no display number within 10 s"
        sleep 0.1
    done
    DISPLAY=":$(head -n 1 "$fd_file")"
    export DISPLAY
    xdpyinfo >/dev/null 2>&1 || e2e_fail "display $DISPLAY does not answer"
    e2e_log "Xvfb on $DISPLAY"
    e2e_start_window_manager
    e2e_start_a11y
}

# With LINGKABU_E2E_WM=openbox a window manager runs on the server, as on a desktop: title bars,
# placement and focus are its own. Without it no window manager runs.
e2e_start_window_manager() {
    local polls=0
    case "${LINGKABU_E2E_WM:-}" in
        "") return ;;
        openbox) e2e_require_tools openbox xprop ;;
        *) e2e_fail "unknown window manager LINGKABU_E2E_WM=$LINGKABU_E2E_WM" ;;
    esac
    openbox >"$E2E_TMP/wm.log" 2>&1 &
    E2E_PIDS+=("$!")
    until xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; do
        ((polls++ < 100)) || { cat "$E2E_TMP/wm.log" >&2; e2e_fail "openbox did not start within 10 s"; }
        sleep 0.1
    done
    e2e_log "openbox manages the windows"
}

# Starts the accessibility bus on the session bus of dbus-run-session and has every program
# started afterwards put its windows on it. The launcher is started here, not by the session
# bus on demand: so it runs with this test's XDG_RUNTIME_DIR and its socket is this test's own.
# The wait asks whether the name has its owner, which starts nothing.
e2e_start_a11y() {
    local launcher=/usr/libexec/at-spi-bus-launcher polls=0
    [[ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ]] ||
        e2e_fail "no session bus: run the test under dbus-run-session (as ctest does)"
    [[ -x "$launcher" ]] || e2e_fail "$launcher is not installed (run scripts/install-deps.sh)"
    /usr/bin/python3 -c 'import gi; gi.require_version("Atspi", "2.0")' 2>/dev/null ||
        e2e_fail "python3-pyatspi is not installed (run scripts/install-deps.sh)"
    "$launcher" --launch-immediately >"$E2E_TMP/a11y.log" 2>&1 &
    E2E_A11Y_PID=$!
    until dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.NameHasOwner string:org.a11y.Bus 2>/dev/null | grep -q 'boolean true'; do
        ((polls++ < 100)) || { cat "$E2E_TMP/a11y.log" >&2; e2e_fail "no accessibility bus within 10 s"; }
        sleep 0.1
    done
    export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
}

# e2e_a11y PID card|message|editor TITLE [--expect TEXT]: what PID shows, read as a screen
# reader reads it (tests/e2e/a11y.py).
e2e_a11y() {
    /usr/bin/python3 "$E2E_DIR/a11y.py" "$@"
}

# e2e_expect_message PID TEXT: the message box showing now says exactly TEXT.
e2e_expect_message() {
    e2e_a11y "$1" message --expect "$2" >/dev/null || e2e_fail "the message is not \"$2\""
}

# e2e_card_text NUMBER COUNT [RECORD]: what the card says of record NUMBER of COUNT, its status
# line and its seven values (RECORD: joined by "|"; none given: all seven blank).
e2e_card_text() {
    local expected fields caption k=0
    IFS='|' read -r -a fields <<<"${3:-||||||}"
    expected="当前第 $1 条 总计 $2 条"
    for caption in 姓名 职务 工作单位 家庭地址 QQ号码 联系电话 电子邮件; do
        expected+=$'\n'"$caption: ${fields[$k]:-}"
        k=$((k + 1))
    done
    printf '%s' "$expected"
}

# e2e_expect_card PID NUMBER COUNT [RECORD]: the card shows "当前第 NUMBER 条 总计 COUNT 条" and
# the record's seven values.
e2e_expect_card() {
    e2e_a11y "$1" card --expect "$(e2e_card_text "$2" "$3" "${4:-}")" >/dev/null ||
        e2e_fail "the card does not show record $2 of $3"
}

# e2e_expect_editor PID TITLE RECORD: the dialog's seven boxes hold RECORD's values.
e2e_expect_editor() {
    local expected fields caption k=0
    IFS='|' read -r -a fields <<<"$3"
    expected=""
    for caption in 姓名 职务 工作单位 地址 QQ号码 联系电话 电子邮箱; do
        [[ -z "$expected" ]] || expected+=$'\n'
        expected+="$caption: ${fields[$k]:-}"
        k=$((k + 1))
    done
    e2e_a11y "$1" editor "$2" --expect "$expected" >/dev/null || e2e_fail "the boxes of $2 do not hold $3"
}

# Starts a program in the background with its output in $E2E_TMP/program.log; sets E2E_PID.
e2e_start_program() {
    "$@" >"$E2E_TMP/program.log" 2>&1 &
    E2E_PID=$!
    E2E_PIDS+=("$E2E_PID")
}

e2e_program_log() {
    echo "---- program output ----" >&2
    cat "$E2E_TMP/program.log" >&2 || true
    echo "------------------------" >&2
}

# e2e_wait_window PID [SECONDS]: prints the id of the visible window that PID has mapped.
# Polled rather than one "search --sync": a search that meets a window as it closes fails.
e2e_wait_window() {
    local pid=$1 seconds=${2:-20} window="" polls=0
    until window="$(xdotool search --onlyvisible --pid "$pid" 2>/dev/null | head -n 1)" &&
        [[ -n "$window" ]]; do
        if ((polls++ >= seconds * 10)); then
            e2e_program_log
            e2e_fail "no visible window of process $pid within $seconds s"
        fi
        sleep 0.1
    done
    echo "$window"
}

# e2e_geometry WINDOW: sets E2E_X E2E_Y E2E_W E2E_H to the window's place on the screen.
e2e_geometry() {
    local info
    info="$(xwininfo -id "$1")" || e2e_fail "xwininfo failed for window $1"
    E2E_X="$(awk -F: '/Absolute upper-left X/ {print $2 + 0}' <<<"$info")"
    E2E_Y="$(awk -F: '/Absolute upper-left Y/ {print $2 + 0}' <<<"$info")"
    E2E_W="$(awk -F: '/^ *Width/ {print $2 + 0}' <<<"$info")"
    E2E_H="$(awk -F: '/^ *Height/ {print $2 + 0}' <<<"$info")"
}

# e2e_frame WINDOW: sets E2E_X E2E_Y E2E_W E2E_H to the window's place with the window manager's
# frame around it (its title bar); the window's own place when it has none.
e2e_frame() {
    local extents left right top bottom
    e2e_geometry "$1"
    extents="$(xprop -id "$1" _NET_FRAME_EXTENTS 2>/dev/null | sed -n 's/.*= *//p')"
    [[ -n "$extents" ]] || return 0
    IFS=', ' read -r left right top bottom <<<"$extents"
    E2E_X=$((E2E_X - left)) E2E_Y=$((E2E_Y - top))
    E2E_W=$((E2E_W + left + right)) E2E_H=$((E2E_H + top + bottom))
}

# e2e_screenshot WINDOW FILE: the window's rectangle of the screen, its title bar included when
# a window manager draws one, taken once it is painted (a window just mapped may still show
# nothing but its background colour).
e2e_screenshot() {
    local window=$1 file=$2 tries=0 colours
    mkdir -p "$(dirname "$file")"
    e2e_frame "$window"
    while :; do
        import -window root -crop "${E2E_W}x${E2E_H}+${E2E_X}+${E2E_Y}" +repage "$file" ||
            e2e_fail "import failed"
        colours="$(identify -format '%k' "$file")"
        ((colours > 1)) && break
        ((tries++ < 50)) || e2e_fail "window $window stays one flat colour"
        sleep 0.1
    done
    e2e_log "screenshot $file (${E2E_W}x${E2E_H}+${E2E_X}+${E2E_Y}, $colours colours)"
}

# e2e_click WINDOW X Y [BUTTON]: a real press and release at client coordinates X, Y. The move
# goes without --sync, which waits ~15 s for a motion that never comes when the pointer is
# already there; the pointer's place is checked instead.
e2e_click() {
    local window=$1 x=$2 y=$3 button=${4:-1} screen_x screen_y polls=0
    e2e_geometry "$window"
    screen_x=$((E2E_X + x))
    screen_y=$((E2E_Y + y))
    xdotool mousemove "$screen_x" "$screen_y" || e2e_fail "xdotool could not move to $x,$y"
    until [[ "$(xdotool getmouselocation --shell | head -n 2 | tr '\n' ' ')" == "X=$screen_x Y=$screen_y " ]]; do
        ((polls++ < 100)) || e2e_fail "the pointer did not reach $x,$y"
        sleep 0.02
    done
    xdotool click "$button" || e2e_fail "xdotool could not click at $x,$y"
}

# e2e_wait_exit PID [SECONDS]: waits for the program to end; sets E2E_EXIT_CODE. A program
# still running after SECONDS is killed and the test fails.
e2e_wait_exit() {
    local pid=$1 seconds=${2:-10} polls=0
    while e2e_running "$pid"; do
        if ((polls++ >= seconds * 10)); then
            kill -KILL "$pid" 2>/dev/null || true
            wait "$pid" 2>/dev/null || true
            e2e_program_log
            e2e_fail "process $pid still running after $seconds s"
        fi
        sleep 0.1
    done
    local code=0
    wait "$pid" || code=$?
    # shellcheck disable=SC2034  # read by the test that sources this
    E2E_EXIT_CODE=$code
}

# True while PID runs: an ended child stays a zombie (state Z) until it is waited for.
e2e_running() {
    local stat
    stat="$(cat "/proc/$1/stat" 2>/dev/null)" || return 1
    stat="${stat##*) }"
    [[ "${stat:0:1}" != Z ]]
}

# e2e_map_characters TEXT...: puts every non-ASCII character of the texts on a spare key of the
# server's keymap before the program starts. xdotool otherwise binds each such character to a
# scratch key just for its press and unbinds it at once; a program busy at that moment reads the
# key after the unbinding and the character is lost.
e2e_map_characters() {
    local dir="$E2E_TMP/xkb" keycode=208 char
    mkdir -p "$dir/symbols"
    {
        echo 'default xkb_symbols "typed" {'
        while IFS= read -r char; do
            ((keycode <= 255)) || e2e_fail "too many different characters to map"
            printf '    key <I%d> { [ U%04X ] };\n' "$keycode" "'$char"
            keycode=$((keycode + 1))
        done < <(printf '%s' "$*" | grep -o . | grep -v '^[ -~]$' | sort -u)
        echo '};'
    } >"$dir/symbols/e2e"
    setxkbmap -print | sed 's/\(xkb_symbols[^"]*"[^"]*\)"/\1+e2e(typed)"/' |
        xkbcomp -w 0 -I"$dir" - "$DISPLAY" || e2e_fail "xkbcomp could not load the keymap"
}

# e2e_titled PID TITLE: the ids of PID's visible dialogs and message boxes of that title. The
# card bears the program's name too, for task bars, but it is an ordinary window, not a dialog.
e2e_titled() {
    local id
    for id in $(xdotool search --all --onlyvisible --pid "$1" --name "^$2\$" 2>/dev/null); do
        if xprop -id "$id" _NET_WM_WINDOW_TYPE 2>/dev/null | grep -q '_NET_WM_WINDOW_TYPE_DIALOG'; then
            echo "$id"
        fi
    done
}

# e2e_wait_titled PID TITLE [SECONDS]: prints the id of PID's visible dialog or message box of
# that title.
e2e_wait_titled() {
    local pid=$1 title=$2 seconds=${3:-10} window polls=0
    until window="$(e2e_titled "$pid" "$title" | head -n 1)" && [[ -n "$window" ]]; do
        ((polls++ < seconds * 10)) || { e2e_program_log; e2e_fail "no window titled \"$title\" within $seconds s"; }
        sleep 0.1
    done
    echo "$window"
}

# e2e_no_window_titled PID TITLE [SECONDS]: fails when such a dialog or message box shows
# within SECONDS.
e2e_no_window_titled() {
    local pid=$1 title=$2 polls
    polls="$(awk -v s="${3:-1}" 'BEGIN { print int(s * 10 + 0.5) }')"
    while :; do
        [[ -z "$(e2e_titled "$pid" "$title")" ]] || e2e_fail "a window titled \"$title\" showed"
        ((polls-- > 0)) || return 0
        sleep 0.1
    done
}

# e2e_install BUILD_DIR: installs that build with scripts/install.sh, without building it again,
# into a fresh HOME under E2E_TMP (exported), as a person installs it; fails when the install does.
e2e_install() {
    export HOME="$E2E_TMP/home"
    unset XDG_DATA_HOME
    mkdir -p "$HOME"
    LINGKABU_BUILD_DIR="$1" bash "$E2E_DIR/../../scripts/install.sh" --no-build >"$E2E_TMP/install.log" 2>&1 ||
        { cat "$E2E_TMP/install.log" >&2; e2e_fail "install.sh failed"; }
}

# e2e_wait_gone WINDOW [SECONDS]: waits until the window is no longer shown.
e2e_wait_gone() {
    local window=$1 seconds=${2:-10} polls=0
    while xwininfo -id "$window" 2>/dev/null | grep -q IsViewable; do
        ((polls++ < seconds * 10)) || e2e_fail "window $window is still shown after $seconds s"
        sleep 0.1
    done
}

# e2e_same_picture A B: true when the two screenshots are identical, pixel for pixel.
e2e_same_picture() {
    local differ
    differ="$(compare -metric AE "$1" "$2" null: 2>&1)" || true
    [[ "${differ%% *}" == 0 ]]
}

# e2e_menu_window PID OWNER: prints the id of PID's visible window other than OWNER (the pop-up
# menu OWNER has just opened), once it shows.
e2e_menu_window() {
    local pid=$1 owner=$2 tries=0 id
    while :; do
        for id in $(xdotool search --onlyvisible --pid "$pid" 2>/dev/null); do
            [[ "$id" != "$owner" ]] && { echo "$id"; return; }
        done
        ((tries++ < 50)) || e2e_fail "no pop-up menu showed"
        sleep 0.1
    done
}

# e2e_fill DIALOG TEXT...: clicks into 编辑框1, then types each text into the next box, with Tab.
e2e_fill() {
    local dialog=$1 text first=1
    shift
    xdotool windowfocus --sync "$dialog"
    e2e_click "$dialog" 188 26
    for text in "$@"; do
        ((first)) || xdotool key Tab
        first=0
        xdotool key ctrl+a BackSpace
        [[ -z "$text" ]] || xdotool type --delay 30 "$text"
    done
}

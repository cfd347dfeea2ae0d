#!/usr/bin/env bash
# Both commands' --help and --version print, exit 0 and need no display: without one, Qt's X11
# platform would end a program that made its application object before it printed anything.
# After "--" they are names. lingkabu-contacts --gui shows its box on a real X server without a
# word from Qt on standard error (its icon is among its resources). Each manual page renders
# without a warning and gives man its one-line description, and the metainfo's newest release
# is this version.
#   commands_test.sh LINGKABU LINGKABU_CONTACTS VERSION MAN_DIR METAINFO
set -euo pipefail
export LC_ALL=C.UTF-8

program=$1 contacts=$2 version=$3 man_dir=$4 metainfo=$5
work="$(mktemp -d "${TMPDIR:-/tmp}/lingkabu-commands.XXXXXX")"
xvfb=""
cleanup() {
    if [[ -n "$xvfb" ]] && kill -KILL "$xvfb" 2>/dev/null; then
        wait "$xvfb" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT
mkdir -m 700 "$work/runtime"
failures=0

fail() {
    echo "commands: FAIL: $*" >&2
    failures=$((failures + 1))
}

without_display() {
    env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR="$work/runtime" "$@"
}

# expect_printed FIRST-LINE COMMAND...: exit 0, FIRST-LINE first on standard output, nothing on
# standard error.
expect_printed() {
    local first=$1 status=0
    shift
    without_display "$@" >"$work/out" 2>"$work/err" || status=$?
    ((status == 0)) || fail "${*##*/}: exit code $status: $(head -n 2 "$work/err")"
    [[ "$(head -n 1 "$work/out")" == "$first" ]] || fail "${*##*/} printed \"$(head -n 3 "$work/out")\""
    [[ ! -s "$work/err" ]] || fail "${*##*/} wrote to standard error: $(head -n 4 "$work/err")"
}

# A copy, so that whatever a start does beside the program stays in this test's folder.
cp "$program" "$work/lingkabu"
expect_printed "用法：" "$work/lingkabu" --help
expect_printed "lingkabu $version" "$work/lingkabu" --version
expect_printed "lingkabu $version" "$work/lingkabu" 名片.vcf --version -- b.vcf
expect_printed "用法：" "$contacts" --help
expect_printed "lingkabu-contacts $version" "$contacts" --version
if without_display "$work/lingkabu" -- --version >"$work/out" 2>&1; then
    fail "lingkabu -- --version ran without a display: $(cat "$work/out")"
elif grep -qF "$version" "$work/out"; then
    fail "lingkabu -- --version printed the version"
fi

# The manual pages: groff's every warning, through the same UTF-8 input man gives it.
for page in "$man_dir"/*.[1-9]; do
    name="$(basename "$page")"
    groff -k -man -Tutf8 -ww -z "$page" 2>"$work/err" || fail "groff could not render $name"
    [[ ! -s "$work/err" ]] || fail "$name: $(cat "$work/err")"
    [[ "$(lexgrog "$page" 2>&1)" == "$page: \"${name%.*} - "* ]] ||
        fail "lexgrog reads no description from $name: $(lexgrog "$page" 2>&1)"
done

# The software centre's newest release is the one built.
newest="$(grep -o '<release version="[^"]*"' "$metainfo" | head -n 1 | cut -d'"' -f2)"
[[ "$newest" == "$version" ]] || fail "the metainfo's newest release is \"$newest\", not $version"

# --gui on a server of its own: the box of --version, closed with Enter.
fd_file="$work/display"
: >"$fd_file"
Xvfb -displayfd 3 -screen 0 800x600x24 -nolisten tcp 3>"$fd_file" >"$work/xvfb.log" 2>&1 &
xvfb=$!
for _ in $(seq 100); do
    grep -q '^[0-9][0-9]*$' "$fd_file" && break
    sleep 0.1
done
grep -q '^[0-9][0-9]*$' "$fd_file" || { cat "$work/xvfb.log" >&2; fail "Xvfb did not start"; exit 1; }
DISPLAY=":$(head -n 1 "$fd_file")"
export DISPLAY
# Under the sanitizers the leak checker would report what Qt's X11 platform keeps until exit on
# the standard error this checks: Qt's warnings are what it is about.
ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" \
    QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR="$work/runtime" "$contacts" --gui --version \
    >"$work/out" 2>"$work/err" &
gui=$!
window=""
for _ in $(seq 100); do
    window="$(xdotool search --onlyvisible --pid "$gui" 2>/dev/null | head -n 1)" && [[ -n "$window" ]] && break
    sleep 0.1
done
if [[ -z "$window" ]]; then
    fail "lingkabu-contacts --gui showed no window"
    kill -KILL "$gui" 2>/dev/null || true
else
    xdotool windowfocus --sync "$window" key Return
fi
status=0
wait "$gui" || status=$?
((status == 0)) || fail "lingkabu-contacts --gui --version: exit code $status"
[[ ! -s "$work/err" ]] || fail "lingkabu-contacts --gui wrote to standard error: $(head -n 4 "$work/err")"

if ((failures)); then
    echo "commands: $failures checks failed" >&2
    exit 1
fi
echo "commands: --help and --version without a display, the --gui box without a warning, the manual pages clean"

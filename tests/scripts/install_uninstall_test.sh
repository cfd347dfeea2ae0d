#!/usr/bin/env bash
# Installs the program built in BUILD_DIR into a fresh HOME, puts the person's own files and our
# contact file beside it, and uninstalls: exactly what was installed goes, with --remove-data
# also ming.edb, its journal and our stale ming.edb.new-* files, and nothing else ever. The same
# for an install made before the installer kept its manifest.
#   install_uninstall_test.sh BUILD_DIR
set -euo pipefail
export LC_ALL=C

build_dir=$1
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
work="$(mktemp -d "${TMPDIR:-/tmp}/lingkabu-uninstall.XXXXXX")"
trap 'rm -rf "$work"' EXIT
failures=0 cases=0

fail() {
    echo "install_uninstall: FAIL: $case_name: $*" >&2
    failures=$((failures + 1))
}

# Every file and link under HOME, relative to it, one a line.
listing() {
    (cd "$HOME" && find . -mindepth 1 \( -type f -o -type l \) -printf '%P\n' | sort)
}

# new_home NAME: a fresh HOME with the program installed and nothing of the person's yet.
new_home() {
    case_name=$1
    cases=$((cases + 1))
    export HOME="$work/$1/home 家"  # a space and Chinese characters in the path
    unset XDG_DATA_HOME
    mkdir -p "$HOME"
    LINGKABU_BUILD_DIR="$build_dir" bash "$root/scripts/install.sh" --no-build >"$work/$1.install.log" 2>&1 ||
        { cat "$work/$1.install.log" >&2; fail "install.sh failed"; return 1; }
    program_dir="$HOME/.local/share/lingkabu"
    [[ -x "$program_dir/lingkabu" && -L "$HOME/.local/bin/lingkabu" &&
        -f "$HOME/.local/share/applications/lingkabu.desktop" ]] || fail "install.sh installed no program"
}

# The person's own files, in the program directory and in the shared directories the installer
# writes into; none of them may ever go.
add_own_files() {
    mkdir -p "$program_dir/笔记" "$HOME/.local/bin" "$HOME/.local/share/applications" \
        "$HOME/.local/share/icons/hicolor/scalable/apps"
    echo backup >"$program_dir/ming.edb.bak"
    echo note >"$program_dir/笔记/电话.txt"
    echo mine >"$program_dir/lingkabu-notes.txt"
    echo other >"$program_dir/ming.edb.new-mine"  # not the pattern of our temporary files
    echo tool >"$HOME/.local/bin/other-tool"
    echo entry >"$HOME/.local/share/applications/other.desktop"
    echo icon >"$HOME/.local/share/icons/hicolor/scalable/apps/other.svg"
}

add_contact_files() {
    echo data >"$program_dir/ming.edb"
    echo journal >"$program_dir/ming.edb-journal"
    echo stale >"$program_dir/ming.edb.new-4242-0"
}

# uninstall [--remove-data]: runs the uninstaller; what is left must be what was there before
# less exactly the paths given on standard input (relative to HOME, one a line). Not the end of
# a pipeline: it counts the failures.
uninstall() {
    local before after expected
    before="$(listing)"
    bash "$root/scripts/uninstall.sh" "$@" >"$work/$case_name.uninstall.log" 2>&1 ||
        { cat "$work/$case_name.uninstall.log" >&2; fail "uninstall.sh $* failed"; return 0; }
    after="$(listing)"
    expected="$(comm -23 <(echo "$before") <(sort -u))"
    if [[ "$after" != "$expected" ]]; then
        diff <(echo "$expected") <(echo "$after") >&2 || true
        fail "uninstall.sh $* removed the wrong files (< should be left, > was left)"
    fi
}

program_files=(
    .local/share/lingkabu/lingkabu
    .local/bin/lingkabu
    .local/share/applications/lingkabu.desktop
    .local/share/icons/hicolor/scalable/apps/lingkabu.svg
    .local/share/icons/hicolor/32x32/apps/lingkabu.png
    .local/share/icons/hicolor/64x64/apps/lingkabu.png
    .local/share/icons/hicolor/256x256/apps/lingkabu.png
)
contact_files=(
    .local/share/lingkabu/ming.edb
    .local/share/lingkabu/ming.edb-journal
    .local/share/lingkabu/ming.edb.new-4242-0
)

# Our own files: what the installer listed in its manifest, and the manifest itself.
installed_files() {
    local manifest="$program_dir/install-manifest.txt"
    [[ -f "$manifest" ]] || return 0
    local path
    while read -r _ path; do
        echo "${path#"$HOME"/}"
    done <"$manifest"
    echo ".local/share/lingkabu/install-manifest.txt"
}

# --- kept contacts: the program goes, the contacts and the person's files stay --------------
if new_home keep; then
    add_own_files
    add_contact_files
    installed_files | grep -qxF .local/share/lingkabu/lingkabu || fail "the manifest lists no program"
    uninstall < <(printf '%s\n' "${program_files[@]}"; installed_files)
    [[ -d "$program_dir" ]] || fail "the program directory went although files are left in it"
fi

# --- --remove-data: the contact file, its journal and our stale temporaries go too ----------
if new_home remove-data; then
    add_own_files
    add_contact_files
    uninstall --remove-data < <(
        printf '%s\n' "${program_files[@]}" "${contact_files[@]}"
        installed_files
    )
fi

# --- a directory left empty goes, with --remove-data or without contacts --------------------
if new_home empty; then
    add_contact_files
    bash "$root/scripts/uninstall.sh" --remove-data >/dev/null 2>&1 || fail "uninstall.sh failed"
    [[ ! -e "$program_dir" ]] || fail "the empty program directory is left: $(ls -A "$program_dir")"
    [[ ! -e "$HOME/.local/bin/lingkabu" ]] || fail "the launcher is left"
fi

# --- an install made before the manifest: the earlier installer's fixed list ----------------
if new_home before-manifest; then
    rm -f "$program_dir/install-manifest.txt"
    add_own_files
    add_contact_files
    uninstall --remove-data < <(printf '%s\n' "${program_files[@]}" "${contact_files[@]}")
fi

# --- a launcher that is no longer ours stays ------------------------------------------------
if new_home replaced-launcher; then
    rm "$HOME/.local/bin/lingkabu"
    echo "#!/bin/sh" >"$HOME/.local/bin/lingkabu"
    uninstall < <({ printf '%s\n' "${program_files[@]}"; installed_files; } | grep -vxF .local/bin/lingkabu)
fi

if ((failures)); then
    echo "install_uninstall: $failures of $cases cases failed" >&2
    exit 1
fi
echo "install_uninstall: $cases cases: exactly the installed files removed, nothing of the person's"

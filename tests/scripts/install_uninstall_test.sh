#!/usr/bin/env bash
# Installs the program built in BUILD_DIR into a fresh HOME, puts the person's own files and our
# contact file beside it, and uninstalls: exactly what was installed goes, with --remove-data
# also ming.edb, its journal and our stale ming.edb.new-* files, and nothing else ever; a last
# copy of the contacts stays in backups/, and --remove-data is refused while the file is held.
# The same for an install made before the installer kept its manifest. A manifest line that
# leads to the contact file or out of the installer's places is refused, and the folders the
# installer made go when they are left empty. The card's desktop entry validates, opens vCard
# files and no CSV, and starts the launcher with the files it is given; the sync settings' entry
# validates, opens nothing and starts `lingkabu-contacts sync --gui`; an install over the earlier
# version, and its uninstall, remove that version's import entry and the associations a desktop
# remembered for it, so that CSV files go back to the spreadsheet. The metainfo validates and man
# finds both manual pages through ~/.local/bin on the PATH. A build that fails shows the
# compiler's error and installs nothing.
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

# Every file and link under HOME, relative to it, one a line; the contacts' copies apart.
listing() {
    (cd "$HOME" && find . -mindepth 1 \( -type f -o -type l \) -printf '%P\n' | sort) |
        grep -v '^\.local/share/lingkabu/backups/' || true
}

copies() {
    (cd "$program_dir" && find backups -type f -printf '%f\n' 2>/dev/null | sort) || true
}

contacts_tool="$build_dir/lingkabu-contacts"

# The number of contacts in a contact file, read with the command built in this tree.
contact_count() {
    local csv
    csv="$("$contacts_tool" export --file "$1" --format csv - 2>/dev/null)" || { echo "unreadable"; return; }
    echo $(($(wc -l <<<"$csv") - 1))
}

# xdg-mime as it answers outside any desktop, which reads the files alone.
mime() {
    env -u XDG_CURRENT_DESKTOP -u DESKTOP_SESSION -u KDE_FULL_SESSION -u GNOME_DESKTOP_SESSION_ID \
        -u XDG_DATA_DIRS -u DISPLAY xdg-mime "$@"
}

# The desktop entries installed: lingkabu.desktop, lingkabu-sync.desktop and
# lingkabu-duplicates.desktop, all valid; lingkabu.desktop the only one that opens vCard files,
# the sync settings none at all; none offers
# to open CSV, which would make it the default where nothing else claims it.
check_entries() {
    local desktop_dir="$HOME/.local/share/applications" types entry
    [[ "$(cd "$desktop_dir" && find . -name '*.desktop' -printf '%P\n' | grep -v '^other' | sort)" == \
        $'lingkabu-duplicates.desktop\nlingkabu-sync.desktop\nlingkabu.desktop' ]] ||
        fail "not exactly lingkabu.desktop, lingkabu-sync.desktop and lingkabu-duplicates.desktop installed: $(ls "$desktop_dir")"
    if command -v desktop-file-validate >/dev/null; then
        for entry in lingkabu.desktop lingkabu-sync.desktop lingkabu-duplicates.desktop; do
            desktop-file-validate "$desktop_dir/$entry" >&2 || fail "$entry does not validate"
        done
    fi
    types="$(sed -n 's/^MimeType=//p' "$desktop_dir/lingkabu.desktop")"
    [[ "$types" == "text/vcard;text/x-vcard;text/directory;" ]] || fail "lingkabu.desktop opens \"$types\""
    if grep '^MimeType=' "$desktop_dir/lingkabu-sync.desktop" \
        "$desktop_dir/lingkabu-duplicates.desktop" >&2; then
        fail "lingkabu-sync.desktop or lingkabu-duplicates.desktop claims file types"
    fi
    if grep -il '^MimeType=.*csv' "$desktop_dir"/*.desktop >&2; then
        fail "an installed desktop entry claims CSV files"
    fi
}

# The metainfo validates and names the installed entry; man finds each command's page where the
# installer put it, with nothing but ~/.local/bin on the PATH to lead it there; and the manifest
# lists them, so that uninstall.sh removes them.
check_documents() {
    local metainfo="$HOME/.local/share/metainfo/lingkabu.metainfo.xml" command page found
    appstreamcli validate --no-net "$metainfo" >&2 || fail "the metainfo does not validate"
    grep -qF '<launchable type="desktop-id">lingkabu.desktop</launchable>' "$metainfo" ||
        fail "the metainfo does not launch lingkabu.desktop"
    for command in lingkabu lingkabu-contacts; do
        page=".local/share/man/man1/$command.1"
        found="$(env -u MANPATH PATH="$HOME/.local/bin:/usr/bin:/bin" man -w "$command" 2>&1)" || true
        [[ "$found" == "$HOME/$page" ]] || fail "man -w $command: $found"
        installed_files | grep -xF "$page" >/dev/null || fail "the manifest does not list $page"
    done
    installed_files | grep -xF .local/share/metainfo/lingkabu.metainfo.xml >/dev/null ||
        fail "the manifest does not list the metainfo"
}

# new_home NAME [HOME-NAME]: a fresh HOME with the program installed and nothing of the person's
# yet; by default its name holds a space and Chinese characters.
new_home() {
    case_name=$1
    cases=$((cases + 1))
    export HOME="$work/$1/${2:-home 家}"
    unset XDG_DATA_HOME XDG_CONFIG_HOME
    mkdir -p "$HOME"
    LINGKABU_BUILD_DIR="$build_dir" bash "$root/scripts/install.sh" --no-build >"$work/$1.install.log" 2>&1 ||
        { cat "$work/$1.install.log" >&2; fail "install.sh failed"; return 1; }
    program_dir="$HOME/.local/share/lingkabu"
    [[ -x "$program_dir/lingkabu" && -L "$HOME/.local/bin/lingkabu" &&
        -f "$HOME/.local/share/applications/lingkabu.desktop" ]] || fail "install.sh installed no program"
    check_entries
    check_documents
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

# A contact file of three cards, imported twice so that an import's copy is in backups/ too, a
# journal and a temporary file an ended creation left.
add_contact_files() {
    printf '姓名\n甲\n乙\n' >"$work/$case_name.csv"
    "$contacts_tool" import --file "$program_dir/ming.edb" "$work/$case_name.csv" >/dev/null
    printf '姓名\n丙\n' >"$work/$case_name.csv"
    "$contacts_tool" import --file "$program_dir/ming.edb" "$work/$case_name.csv" >/dev/null
    [[ "$(copies)" == ming-*-import.edb ]] || fail "the import left no copy: $(copies)"
    echo journal >"$program_dir/ming.edb-journal"
    echo stale >"$program_dir/ming.edb.new-4242-0"
}

# Folders the installer made and that are left with nothing in them.
empty_folders() {
    (cd "$HOME" && find .local/bin .local/share/applications .local/share/icons \
        .local/share/metainfo .local/share/man .local/share/lingkabu -type d -empty -printf '%p\n' \
        2>/dev/null) || true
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
    local kind path
    while read -r kind path; do
        [[ "$kind" == dir ]] || echo "${path#"$HOME"/}"
    done <"$manifest"
    echo ".local/share/lingkabu/install-manifest.txt"
}

# --- kept contacts: the program goes, the contacts and the person's files stay --------------
if new_home keep; then
    add_own_files
    add_contact_files
    # grep -q would stop reading early, and the writer's SIGPIPE fails the pipe under pipefail.
    installed_files | grep -xF .local/share/lingkabu/lingkabu >/dev/null || fail "the manifest lists no program"
    before_copies="$(copies)"
    uninstall < <(printf '%s\n' "${program_files[@]}"; installed_files)
    [[ -d "$program_dir" ]] || fail "the program directory went although files are left in it"
    [[ "$(copies)" == "$before_copies" ]] || fail "the copies changed: $(copies)"
    [[ -z "$(empty_folders)" ]] || fail "empty folders are left: $(empty_folders)"
fi

# --- --remove-data: the contact file, its journal and our stale temporaries go too; only the
# copy made just before stays, and the uninstaller says where ----------------------------------
if new_home remove-data; then
    add_own_files
    add_contact_files
    echo partial >"$program_dir/backups/ming.edb.new-4242-0"  # a copy that was ended
    uninstall --remove-data < <(
        printf '%s\n' "${program_files[@]}" "${contact_files[@]}"
        installed_files
    )
    left="$(copies)"
    if [[ "$left" != ming-*-remove-data.edb || "$left" == *$'\n'* ]]; then
        fail "not exactly the last copy is left in backups/: $left"
    elif [[ "$(contact_count "$program_dir/backups/$left")" != 3 ]]; then
        fail "the last copy does not hold the three contacts"
    fi
    grep -qF "$left" "$work/$case_name.uninstall.log" || fail "the uninstaller did not say where the copy is"
fi

# --- --remove-data keeps a file copied with a journal that was rolled back, and says where -----
if new_home remove-data-journal; then
    add_own_files
    add_contact_files
    journal_copy="ming-000099-20270101-000000Z-journal.edb"
    cp "$program_dir/backups/$(copies | head -n 1)" "$program_dir/backups/$journal_copy"
    echo journal >"$program_dir/backups/$journal_copy.journal"
    uninstall --remove-data < <(
        printf '%s\n' "${program_files[@]}" "${contact_files[@]}"
        installed_files
    )
    left="$(copies | grep -v -e "^$journal_copy\$" -e "^$journal_copy.journal\$")"
    [[ "$(copies | grep -c journal)" == 2 ]] || fail "the journal's copy went: $(copies)"
    [[ "$left" == ming-*-remove-data.edb && "$left" != *$'\n'* ]] ||
        fail "not exactly the last copy besides the journal's: $left"
    grep -qF "$journal_copy" "$work/$case_name.uninstall.log" ||
        fail "the uninstaller does not name the journal's copy"
fi

# --- --remove-data while the file is held: refused, and nothing at all removed, whether the
# installed command says so or, with the command gone, the process that has the file open does --
for holder in command missing-command; do
    new_home "refused-$holder" || continue
    add_contact_files
    [[ "$holder" == command ]] || rm "$program_dir/lingkabu-contacts"
    before="$(listing)" before_copies="$(copies)"
    # SQLite's own lock, as the running program holds it, kept until the input ends.
    mkfifo "$work/$case_name.in"
    sqlite3 "$program_dir/ming.edb" <"$work/$case_name.in" >"$work/$case_name.held" &
    held=$!
    exec 3>"$work/$case_name.in"
    printf '%s\n' "PRAGMA locking_mode = EXCLUSIVE;" "BEGIN EXCLUSIVE;" "SELECT 'held';" >&3
    for _ in $(seq 100); do
        grep -q held "$work/$case_name.held" && break
        sleep 0.1
    done
    if bash "$root/scripts/uninstall.sh" --remove-data >"$work/$case_name.uninstall.log" 2>&1; then
        fail "uninstall.sh --remove-data succeeded"
    fi
    grep -qF "翎卡簿" "$work/$case_name.uninstall.log" ||
        fail "the refusal does not say to close the program: $(cat "$work/$case_name.uninstall.log")"
    [[ "$(listing)" == "$before" && "$(copies)" == "$before_copies" ]] || fail "files were removed"
    exec 3>&-
    wait "$held" || true
done

# --- manifest lines that lead to the contact file, its copies or out of the installer's places
# are refused ---------------------------------------------------------------------------------
if new_home hostile-manifest; then
    add_own_files
    add_contact_files
    {
        echo "file $program_dir//ming.edb"
        echo "file $program_dir/./ming.edb-journal"
        echo "file $program_dir/../lingkabu/ming.edb"
        echo "file $program_dir/backups//$(copies)"
        echo "file $HOME/.local/bin/other-tool"
        echo "link $HOME/.local/share/applications/other.desktop"
        echo "file $HOME/.local/share/icons/hicolor/scalable/apps/../../../../../.profile"
        echo "file $HOME//.profile"
    } >>"$program_dir/install-manifest.txt"
    echo profile >"$HOME/.profile"
    uninstall < <(printf '%s\n' "${program_files[@]}"; installed_files | grep -vE 'ming\.edb|other|profile|backups')
fi

# --- a folder left empty goes, with --remove-data or without contacts: only the last copy is
# left ---------------------------------------------------------------------------------------
if new_home empty; then
    add_contact_files
    bash "$root/scripts/uninstall.sh" --remove-data >/dev/null 2>&1 || fail "uninstall.sh failed"
    [[ "$(cd "$program_dir" && find . -mindepth 1 -printf '%P\n' | sed 's/-[0-9-]*Z\?-/-N-/')" == \
        $'backups\nbackups/ming-N-remove-data.edb' ]] ||
        fail "more than the last copy is left: $(ls -AR "$program_dir")"
    [[ ! -e "$HOME/.local/bin/lingkabu" ]] || fail "the launcher is left"
    [[ -z "$(empty_folders)" ]] || fail "empty folders are left: $(empty_folders)"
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

# --- the desktop entry hands the launcher the files it opens, each one argument, and the sync
# settings' entry starts the companion command's window, whatever the path to the launchers
# holds ---------------------------------------------------------------------------------------
if new_home desktop-entry "home 家 \"\$\`\\'"; then
    # The programs that the launchers lead to, replaced by ones that write down what they got.
    for program in lingkabu lingkabu-contacts; do
        printf '#!/bin/sh\nprintf "%%s\\n" "$@" >"%s/%s.new" && mv "%s/%s.new" "%s/%s"\n' \
            "$work" "$program" "$work" "$program" "$work" "$program" >"$program_dir/$program"
    done
    gio launch "$HOME/.local/share/applications/lingkabu-sync.desktop" 2>&1 ||
        fail "gio could not start the sync settings' entry"
    for _ in $(seq 50); do
        [[ -f "$work/lingkabu-contacts" ]] && break
        sleep 0.1
    done
    [[ "$(cat "$work/lingkabu-contacts" 2>/dev/null)" == $'sync\n--gui' ]] ||
        fail "the sync settings' entry started lingkabu-contacts with \"$(cat "$work/lingkabu-contacts" 2>/dev/null)\""
    files=("$work/電話 本.vcf" "$work/-名片.vcf")
    touch "${files[@]}"
    gio launch "$HOME/.local/share/applications/lingkabu.desktop" "${files[@]}" 2>&1 ||
        fail "gio could not start the desktop entry"
    for _ in $(seq 50); do
        [[ -f "$work/lingkabu" ]] && break
        sleep 0.1
    done
    [[ "$(cat "$work/lingkabu" 2>/dev/null)" == "$(printf '%s\n' "${files[@]}")" ]] ||
        fail "the entry started the program with \"$(cat "$work/lingkabu" 2>/dev/null)\""
fi

# An install of the version before this one, as it left HOME: its hidden import entry, listed in
# the manifest, the default for CSV files through the MIME cache; and a mimeapps.list in which a
# file manager remembered that entry for CSV and vCard files, beside the person's own choices.
older_install() {
    local desktop_dir="$HOME/.local/share/applications"
    old_entry="$desktop_dir/lingkabu-contacts.desktop"
    printf '%s\n' '[Desktop Entry]' 'Type=Application' 'Name=导入联系人到翎卡簿' \
        "Exec=$HOME/.local/bin/lingkabu-contacts import --gui %F" 'NoDisplay=true' \
        'MimeType=text/vcard;text/x-vcard;text/directory;text/csv;' >"$old_entry"
    echo "file $old_entry" >>"$program_dir/install-manifest.txt"
    update-desktop-database -q "$desktop_dir"
    [[ "$(mime query default text/csv)" == lingkabu-contacts.desktop ]] ||
        fail "the earlier install is not the CSV default: $(mime query default text/csv)"
    mkdir -p "$HOME/.config"
    printf '%s\n' '[Default Applications]' 'text/csv=lingkabu-contacts.desktop' \
        'text/vcard=lingkabu-contacts.desktop;' 'application/pdf=reader.desktop' \
        '[Added Associations]' 'text/csv=lingkabu-contacts.desktop;calc.desktop;' \
        'text/x-vcard=lingkabu-contacts.desktop;' '# lingkabu-contacts.desktop' >"$HOME/.config/mimeapps.list"
}

# expect_associations LINE...: ~/.config/mimeapps.list holds exactly these lines.
expect_associations() {
    local actual
    actual="$(cat "$HOME/.config/mimeapps.list")"
    [[ "$actual" == "$(printf '%s\n' "$@")" ]] || fail "mimeapps.list holds
$actual"
}

# --- an install over the earlier one: its entry goes, and so do the associations remembered for
# it; a CSV file is the spreadsheet's again, a vCard file opens with lingkabu.desktop ----------
if new_home older-install home; then  # xdg-mime without a desktop cannot read paths with spaces
    older_install
    LINGKABU_BUILD_DIR="$build_dir" bash "$root/scripts/install.sh" --no-build >"$work/$case_name.install.log" 2>&1 ||
        { cat "$work/$case_name.install.log" >&2; fail "install.sh over the earlier install failed"; }
    check_entries
    [[ ! -e "$old_entry" ]] || fail "the earlier import entry is still there"
    if grep -F lingkabu-contacts.desktop "$program_dir/install-manifest.txt" >&2; then
        fail "the manifest still lists the earlier import entry"
    fi
    expect_associations '[Default Applications]' 'text/vcard=lingkabu.desktop;' \
        'application/pdf=reader.desktop' '[Added Associations]' 'text/csv=calc.desktop;' \
        '# lingkabu-contacts.desktop'
    [[ "$(mime query default text/csv)" != lingkabu* ]] || fail "CSV files open with $(mime query default text/csv)"
    rm "$HOME/.config/mimeapps.list"
    [[ "$(mime query default text/csv)" != lingkabu* ]] || fail "CSV files open with $(mime query default text/csv)"
    [[ "$(mime query default text/vcard)" == lingkabu.desktop ]] ||
        fail "vCard files open with \"$(mime query default text/vcard)\""
    uninstall < <(printf '%s\n' "${program_files[@]}"; installed_files)
fi

# --- uninstalling the earlier install removes its entry and what was remembered for it --------
if new_home older-uninstall home; then
    older_install
    uninstall < <(printf '%s\n' "${program_files[@]}" .local/share/applications/lingkabu-contacts.desktop
        installed_files)
    expect_associations '[Default Applications]' 'application/pdf=reader.desktop' \
        '[Added Associations]' 'text/csv=calc.desktop;' '# lingkabu-contacts.desktop'
    [[ "$(mime query default text/csv)" != lingkabu* ]] || fail "CSV files open with $(mime query default text/csv)"
fi

# --- a build that fails: the compiler's error reaches the terminal, and nothing is installed. A
# tree of one broken file, with the installer's own scripts, costs a second to configure ------
case_name="broken-build"
cases=$((cases + 1))
broken="$work/$case_name"
mkdir -p "$broken/tree/scripts" "$broken/home"
cp "$root"/scripts/*.sh "$broken/tree/scripts/"
echo 'echo "install-deps: nothing to install for this tree"' >"$broken/tree/scripts/install-deps.sh"
printf '%s\n' 'cmake_minimum_required(VERSION 3.25)' 'project(broken CXX)' \
    'add_executable(lingkabu broken.cpp)' >"$broken/tree/CMakeLists.txt"
echo 'int main() { return undeclared_on_purpose; }' >"$broken/tree/broken.cpp"
if HOME="$broken/home" LINGKABU_BUILD_DIR="$broken/build" bash "$broken/tree/scripts/install.sh" \
    >"$broken/out" 2>"$broken/err"; then
    fail "install.sh succeeded"
fi
grep -q "broken.cpp.*undeclared_on_purpose.*not declared" "$broken/err" ||
    fail "the compiler's error is not on standard error: $(cat "$broken/err")"
[[ -z "$(ls -A "$broken/home")" ]] || fail "a failed build installed $(cd "$broken/home" && find .)"

if ((failures)); then
    echo "install_uninstall: $failures of $cases cases failed" >&2
    exit 1
fi
echo "install_uninstall: $cases cases: exactly the installed files removed, nothing of the person's"

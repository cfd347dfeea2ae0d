#!/usr/bin/env bash
# Removes exactly what scripts/install.sh installed: the paths in its manifest
# (~/.local/share/lingkabu/install-manifest.txt), or, for an install made before it kept one,
# the fixed list of what it installed then. A launcher goes only while it is still our link into
# the program directory. The contact file ming.edb is kept unless --remove-data is given, which
# removes ming.edb, its journal and the program's own stale ming.edb.new-PID-N files, after the
# installed lingkabu-contacts has made a last copy of it into backups/ (and so found that the
# running program does not hold it: a shell cannot see SQLite's lock); only that newest copy is
# left there. Nothing else in the program directory is touched; the folders the installer made
# go only when they end up empty. The file associations a desktop remembered for an earlier
# version's import entry go too.
set -euo pipefail
# shellcheck source=scripts/associations.sh
source "$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/associations.sh"

remove_data=0
case "${1:-}" in
"") ;;
--remove-data) remove_data=1 ;;
*) echo "用法：$0 [--remove-data]" >&2; exit 2 ;;
esac

# The path with "//" and "/./" collapsed and no trailing "/", as the file system reads it; fails
# for a relative path or one with "..", which could lead anywhere.
normal() {
    local part out=""
    local -a parts
    [[ "$1" == /* ]] || return 1
    IFS=/ read -r -a parts <<<"$1"
    for part in "${parts[@]}"; do
        case "$part" in
        "" | .) ;;
        ..) return 1 ;;
        *) out+="/$part" ;;
        esac
    done
    printf '%s\n' "${out:-/}"
}

if ! data_home="$(normal "${XDG_DATA_HOME:-$HOME/.local/share}")" ||
    ! bin_dir="$(normal "$HOME/.local/bin")"; then
    echo "uninstall：HOME 和 XDG_DATA_HOME 必须是绝对路径" >&2
    exit 1
fi
program_dir="$data_home/lingkabu"
desktop_dir="$data_home/applications"
icon_home="$data_home/icons"
icon_dir="$icon_home/hicolor"
metainfo_dir="$data_home/metainfo"
man_home="${bin_dir%/bin}/share/man"  # beside ~/.local/bin, where man looks, whatever XDG_DATA_HOME
manifest="$program_dir/install-manifest.txt"
contact_file="$program_dir/ming.edb"
backup_dir="$program_dir/backups"

if [[ ! -d "$program_dir" && ! -L "$bin_dir/lingkabu" ]]; then
    echo "uninstall：程序没有安装"
    exit 0
fi

# Whether a process of this user has the file open: with the program removed, the only way left
# to see that the running program still holds it.
held_open() {
    local file fd
    file="$(realpath -e "$1")" || return 1
    for fd in /proc/[0-9]*/fd/*; do
        [[ "$(readlink "$fd" 2>/dev/null)" == "$file" ]] && return 0
    done
    return 1
}

# copy_closed: the last copy of a file that no process has open, made with cp, its journal
# (hot after a crash) beside it under the copy's name, so that opening the copy rolls it back.
# Printed like the installed command prints its copy, on the last line.
copy_closed() {
    local name partial
    name="ming-$(date +%Y%m%d-%H%M%S)-remove-data.edb"
    mkdir -p "$backup_dir"
    partial="$backup_dir/ming.edb.new-$$-0"
    cp "$contact_file" "$partial" || return 1
    if [[ -s "$contact_file-journal" ]]; then
        cp "$contact_file-journal" "$backup_dir/$name-journal" || return 1
    fi
    sync "$partial" 2>/dev/null || true
    mv "$partial" "$backup_dir/$name" || return 1
    printf '%s\n' "$backup_dir/$name"
}

# Before anything goes: the contact file's last copy, made by the installed command, which
# refuses while the program holds the file. Once the program is removed, no process that has the
# file open proves it free, and a plain copy is then a consistent one.
last_copy=""
if ((remove_data)) && [[ -e "$contact_file" || -L "$contact_file" ]]; then
    tool="$program_dir/lingkabu-contacts"
    if [[ -x "$tool" ]]; then
        made="$("$tool" backup --reason remove-data --file "$contact_file" 2>&1)" || copied=no
    elif held_open "$contact_file"; then
        made="还有程序开着 $contact_file：请先关闭翎卡簿" copied=no
    else
        made="$(copy_closed 2>&1)" || copied=no
    fi
    if [[ "${copied:-yes}" == no ]]; then
        printf 'uninstall：%s\n' "$made" >&2
        echo "uninstall：什么也没有删除" >&2
        exit 1
    fi
    last_copy="${made##*$'\n'}"
fi

# The sync account goes with the contacts, and its password with it from the desktop's keyring.
# A command that fails, or an install from before sync that has none, does not stop the
# uninstall.
if ((remove_data)) && [[ -e "$contact_file" && -x "$program_dir/lingkabu-contacts" ]]; then
    if ! said="$("$program_dir/lingkabu-contacts" sync --off --file "$contact_file" \
        </dev/null 2>&1)"; then
        printf 'uninstall：注意：同步的密码可能还留在钥匙环里：%s\n' \
            "${said##*$'\n'}" >&2
    fi
fi

# "KIND PATH" lines of what the installer put there.
installed() {
    if [[ -f "$manifest" ]]; then
        cat "$manifest"
        return
    fi
    local size
    echo "file $program_dir/lingkabu"
    echo "link $bin_dir/lingkabu"
    echo "file $desktop_dir/lingkabu.desktop"
    echo "file $icon_dir/scalable/apps/lingkabu.svg"
    for size in 32 64 256; do
        echo "file $icon_dir/${size}x${size}/apps/lingkabu.png"
    done
}

# ours KIND PATH (normal): only what the installer puts in its places, namely the program's
# files, a launcher each, desktop entries, icons, metainfo, manual pages and the folders it made
# for them; never the contact file or its copies.
ours() {
    local kind=$1 path=$2
    case "$path" in
    "$contact_file" | "$contact_file"[.-]* | "$backup_dir" | "$backup_dir"/*) return 1 ;;
    esac
    case "$kind" in
    file)
        [[ "$path" == "$program_dir"/?* ]] && return 0
        [[ "$path" == "$desktop_dir"/*.desktop && "${path#"$desktop_dir"/}" != */* ]] && return 0
        [[ "$path" == "$metainfo_dir"/*.metainfo.xml && "${path#"$metainfo_dir"/}" != */* ]] && return 0
        [[ "$path" == "$man_home"/* && "${path#"$man_home"/}" =~ ^man[1-9]/[^/]+\.[1-9]$ ]] && return 0
        [[ "$path" == "$icon_dir"/* && "${path#"$icon_dir"/}" =~ ^[^/]+/apps/[^/]+$ ]]
        ;;
    link) [[ "$path" == "$bin_dir"/?* && "${path#"$bin_dir"/}" != */* ]] ;;
    dir)
        [[ "$path" == "$program_dir" || "$path" == "$program_dir"/* || "$path" == "$bin_dir" ||
            "$path" == "$desktop_dir" || "$path" == "$icon_home" || "$path" == "$icon_home"/* ||
            "$path" == "$metainfo_dir" || "$path" == "$man_home" || "$path" == "$man_home"/man[1-9] ]]
        ;;
    *) return 1 ;;
    esac
}

# remove KIND PATH: the path, when it is still what was installed there, and the fresh copies
# (PATH.new.PID) an interrupted install may have left beside it.
remove() {
    local kind=$1 path=$2 leftover
    if [[ "$kind" == link ]]; then
        [[ -L "$path" && "$(normal "$(readlink "$path")")" == "$program_dir"/* ]] && rm -f "$path"
    elif [[ -f "$path" || -L "$path" ]]; then
        rm -f "$path"
    fi
    for leftover in "$path".new.*; do
        [[ "${leftover##*.new.}" =~ ^[0-9]+$ && ( -f "$leftover" || -L "$leftover" ) ]] &&
            rm -f "$leftover"
    done
    return 0
}

directories=() made_directories=()
while IFS= read -r line; do
    kind="${line%% *}" listed="${line#* }"
    [[ "$kind" == file || "$kind" == link || "$kind" == dir ]] || continue
    if ! path="$(normal "$listed")" || ! ours "$kind" "$path"; then
        echo "uninstall：注意：$listed 不在程序安装的地方，不删除" >&2
        continue
    fi
    if [[ "$kind" == dir ]]; then
        made_directories+=("$path")
        continue
    fi
    remove "$kind" "$path"
    [[ "$path" == "$program_dir"/*/* ]] && directories+=("$(dirname "$path")")
done < <(installed)
rm -f "$manifest"
# An earlier version's hidden import entry is gone now, whichever install it came with.
forget_entry lingkabu-contacts.desktop
if command -v update-desktop-database >/dev/null; then
    update-desktop-database -q "$desktop_dir" 2>/dev/null || true
fi

if ((remove_data)) && [[ -d "$program_dir" ]]; then
    rm -f "$contact_file" "$contact_file-journal"
    for file in "$program_dir"/ming.edb.new-*; do
        [[ "$(basename "$file")" =~ ^ming\.edb\.new-[0-9]+-[0-9]+$ && -f "$file" ]] && rm -f "$file"
    done
    # Of the copies only the one just made stays, and no copy broken off; but a file copied
    # with a journal that was rolled back stays too: it may be the only one of what it held.
    if [[ -n "$last_copy" ]]; then
        for file in "$backup_dir"/ming-* "$backup_dir"/ming.edb.new-*; do
            name="$(basename "$file")"
            [[ "$name" != "$(basename "$last_copy")" && -f "$file" && ! -L "$file" ]] || continue
            causes='(import|upgrade|remove-data|restore|manual|merge|server-deletion)'
            if [[ "$name" =~ ^ming-[0-9]{8}-[0-9]{6}(-[0-9]+)?-$causes\.edb$ ||
                "$name" =~ ^ming-[0-9]+-[0-9]{8}-[0-9]{6}Z-$causes\.edb(\.journal)?$ ||
                "$name" =~ ^ming\.edb\.new-[0-9]+-[0-9]+(-journal)?$ ]]; then
                rm -f "$file"
            fi
        done
    fi
fi

# Directories the installer made inside the program directory, deepest first, and the program
# directory itself: each only when nothing is left in it.
while IFS= read -r directory; do
    while [[ "$directory" == "$program_dir"/* ]]; do
        rmdir "$directory" 2>/dev/null || break
        directory="$(dirname "$directory")"
    done
done < <(printf '%s\n' "${directories[@]}" | sort -ru)
# The folders the installer made where there were none, deepest first, each only when empty.
while IFS= read -r directory; do
    if [[ -n "$directory" && -d "$directory" && ! -L "$directory" ]]; then
        rmdir "$directory" 2>/dev/null || true
    fi
done < <(printf '%s\n' "${made_directories[@]}" | sort -ru)
if [[ -d "$program_dir" ]]; then
    rmdir "$program_dir" 2>/dev/null || true
fi

if [[ ! -d "$program_dir" ]]; then
    if ((remove_data)); then
        echo "uninstall：已删除程序和联系人"
    else
        echo "uninstall：已删除程序"
    fi
elif [[ -e "$contact_file" ]]; then
    echo "uninstall：已删除程序；联系人还保存在 $contact_file"
elif [[ -n "$last_copy" ]]; then
    echo "uninstall：已删除程序和联系人；刚才复制的一份联系人保存在 $last_copy"
else
    echo "uninstall：已删除程序；你自己的文件还在 $program_dir 里"
fi
if ((remove_data)); then
    for file in "$backup_dir"/ming-*-journal.edb; do
        if [[ -f "$file" ]]; then
            echo "uninstall：撤销那次没有完成的修改之前的联系人文件保存在 $file"
        fi
    done
fi

#!/usr/bin/env bash
# Removes exactly what scripts/install.sh installed: the paths in its manifest
# (~/.local/share/lingkabu/install-manifest.txt), or, for an install made before it kept one,
# the fixed list of what it installed then. A launcher goes only while it is still our link into
# the program directory. The contact file ming.edb is kept unless --remove-data is given, which
# removes ming.edb, its journal and the program's own stale ming.edb.new-PID-N files. Nothing
# else in the program directory is touched; the directory goes only when it ends up empty.
set -euo pipefail

remove_data=0
case "${1:-}" in
"") ;;
--remove-data) remove_data=1 ;;
*) echo "usage: $0 [--remove-data]" >&2; exit 2 ;;
esac

data_home="${XDG_DATA_HOME:-$HOME/.local/share}"
program_dir="$data_home/lingkabu"
bin_dir="$HOME/.local/bin"
desktop_dir="$data_home/applications"
icon_dir="$data_home/icons/hicolor"
manifest="$program_dir/install-manifest.txt"

if [[ ! -d "$program_dir" && ! -L "$bin_dir/lingkabu" ]]; then
    echo "uninstall: the program was not installed"
    exit 0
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

# Only the places the installer writes to, never a way out of them, never the contact file.
ours() {
    local path=$1
    case "$path" in
    */../* | */./* | */.. | */.) return 1 ;;
    "$program_dir"/ming.edb | "$program_dir"/ming.edb-* | "$program_dir"/ming.edb.*) return 1 ;;
    "$program_dir"/?* | "$bin_dir"/?* | "$desktop_dir"/?* | "$icon_dir"/?*) return 0 ;;
    esac
    return 1
}

# remove KIND PATH: the path, when it is still what was installed there, and the fresh copies
# (PATH.new.PID) an interrupted install may have left beside it.
remove() {
    local kind=$1 path=$2 leftover
    if [[ "$kind" == link ]]; then
        [[ -L "$path" && "$(readlink "$path")" == "$program_dir"/* ]] && rm -f "$path"
    elif [[ -f "$path" || -L "$path" ]]; then
        rm -f "$path"
    fi
    for leftover in "$path".new.*; do
        [[ "${leftover##*.new.}" =~ ^[0-9]+$ && ( -f "$leftover" || -L "$leftover" ) ]] &&
            rm -f "$leftover"
    done
    return 0
}

directories=()
while IFS= read -r line; do
    kind="${line%% *}" path="${line#* }"
    [[ "$kind" == file || "$kind" == link ]] || continue
    if ! ours "$path"; then
        echo "uninstall: note: not removing $path, which is outside the program's places" >&2
        continue
    fi
    remove "$kind" "$path"
    [[ "$path" == "$program_dir"/*/* ]] && directories+=("$(dirname "$path")")
done < <(installed)
rm -f "$manifest"
if command -v update-desktop-database >/dev/null; then
    update-desktop-database -q "$desktop_dir" 2>/dev/null || true
fi

if ((remove_data)) && [[ -d "$program_dir" ]]; then
    rm -f "$program_dir/ming.edb" "$program_dir/ming.edb-journal"
    for file in "$program_dir"/ming.edb.new-*; do
        [[ "$(basename "$file")" =~ ^ming\.edb\.new-[0-9]+-[0-9]+$ && -f "$file" ]] && rm -f "$file"
    done
fi

# Directories the installer made inside the program directory, deepest first, and the program
# directory itself: each only when nothing is left in it.
while IFS= read -r directory; do
    while [[ "$directory" == "$program_dir"/* ]]; do
        rmdir "$directory" 2>/dev/null || break
        directory="$(dirname "$directory")"
    done
done < <(printf '%s\n' "${directories[@]}" | sort -ru)
if [[ -d "$program_dir" ]]; then
    rmdir "$program_dir" 2>/dev/null || true
fi

if [[ ! -d "$program_dir" ]]; then
    if ((remove_data)); then
        echo "uninstall: removed the program and your contacts"
    else
        echo "uninstall: removed the program"
    fi
elif [[ -e "$program_dir/ming.edb" ]]; then
    echo "uninstall: removed the program; your contacts are kept in $program_dir/ming.edb"
else
    echo "uninstall: removed the program; your own files are kept in $program_dir"
fi

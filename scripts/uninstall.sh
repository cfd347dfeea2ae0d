#!/usr/bin/env bash
# Removes the program, its launcher, desktop entry and icon. The contact file ming.edb is kept
# unless --remove-data is given.
set -euo pipefail

remove_data=0
case "${1:-}" in
"") ;;
--remove-data) remove_data=1 ;;
*) echo "usage: $0 [--remove-data]" >&2; exit 2 ;;
esac

data_home="${XDG_DATA_HOME:-$HOME/.local/share}"
program_dir="$data_home/lingkabu"

rm -f "$HOME/.local/bin/lingkabu" "$data_home/applications/lingkabu.desktop"
rm -f "$data_home/icons/hicolor/scalable/apps/lingkabu.svg"
for size in 32 64 256; do
    rm -f "$data_home/icons/hicolor/${size}x${size}/apps/lingkabu.png"
done
command -v update-desktop-database >/dev/null && update-desktop-database -q "$data_home/applications" || true

if [[ -d "$program_dir" ]]; then
    find "$program_dir" -mindepth 1 -maxdepth 1 ! -name 'ming.edb' ! -name 'ming.edb-journal' \
        -exec rm -rf {} +
    if ((remove_data)); then
        rm -f "$program_dir/ming.edb" "$program_dir/ming.edb-journal"
        rmdir "$program_dir" 2>/dev/null || true
        echo "uninstall: removed the program and your contacts"
    elif [[ -e "$program_dir/ming.edb" ]]; then
        echo "uninstall: removed the program; your contacts are kept in $program_dir/ming.edb"
    else
        rmdir "$program_dir" 2>/dev/null || true
        echo "uninstall: removed the program"
    fi
else
    echo "uninstall: the program was not installed"
fi

#!/usr/bin/env bash
# Builds the program and installs it for this user:
#   ~/.local/share/lingkabu/            the program, and beside it the contact file ming.edb
#   ~/.local/bin/lingkabu               a launcher on the PATH
#   ~/.local/share/applications/        the desktop entry, ~/.local/share/icons/ its icon
# Rebuilding or deleting build/ never touches ming.edb, and installing never replaces it.
#   --no-build   install what is already built in LINGKABU_BUILD_DIR (no apt, no configure, no
#                build), as the end-to-end test does with the tree it was built in
set -euo pipefail

build_first=1
case "${1:-}" in
"") ;;
--no-build) build_first=0 ;;
*) echo "usage: $0 [--no-build]" >&2; exit 2 ;;
esac

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${LINGKABU_BUILD_DIR:-$root/build}"
data_home="${XDG_DATA_HOME:-$HOME/.local/share}"
program_dir="$data_home/lingkabu"
bin_dir="$HOME/.local/bin"

if ((build_first)); then
    bash "$root/scripts/install-deps.sh"
    generator=()
    if [[ ! -f "$build/CMakeCache.txt" ]] && command -v ninja >/dev/null; then
        generator=(-G Ninja)
    fi
    echo "install: configure $build"
    cmake -S "$root" -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release \
        -DLINGKABU_TESTS=OFF -DLINGKABU_BENCHMARKS=OFF >/dev/null
    echo "install: build"
    cmake --build "$build" --parallel "$(nproc)" >/dev/null
elif [[ ! -f "$build/CMakeCache.txt" ]]; then
    echo "install: nothing is built in $build" >&2
    exit 1
fi

# Install into a staging tree first, then move each file into place under a fresh name and
# rename it over the old one: a running copy keeps its executable, and ming.edb (or its
# journal) is never among the files that reach the program directory.
stage="$build/install-stage"
rm -rf "$stage"
echo "install: program into $program_dir"
cmake --install "$build" --prefix "$stage" >/dev/null
mkdir -p "$program_dir"
(cd "$stage" && find . -type f -o -type l) | while IFS= read -r file; do
    case "$(basename "$file")" in
    ming.edb | ming.edb-*) continue ;;
    esac
    target="$program_dir/${file#./}"
    mkdir -p "$(dirname "$target")"
    cp -P --preserve=mode "$stage/${file#./}" "$target.new.$$"
    mv -f "$target.new.$$" "$target"
done
rm -rf "$stage"

# The launcher is a symbolic link: the program finds its directory, and so its contact file,
# through the link.
echo "install: launcher $bin_dir/lingkabu, desktop entry and icon"
mkdir -p "$bin_dir" "$data_home/applications" "$data_home/icons/hicolor/scalable/apps"
ln -sfn "$program_dir/lingkabu" "$bin_dir/lingkabu"
install -m 644 "$root/assets/desktop/lingkabu.svg" "$data_home/icons/hicolor/scalable/apps/lingkabu.svg"
for size in 32 64 256; do
    mkdir -p "$data_home/icons/hicolor/${size}x${size}/apps"
    install -m 644 "$root/assets/desktop/lingkabu-$size.png" \
        "$data_home/icons/hicolor/${size}x${size}/apps/lingkabu.png"
done
desktop_entry="$data_home/applications/lingkabu.desktop"
# Exec takes the launcher quoted, with the desktop entry's two levels of backslash escapes.
shopt -u patsub_replacement 2>/dev/null || true
launcher="$bin_dir/lingkabu"
launcher="${launcher//\\/\\\\\\\\}"
for special in '"' '`' '$'; do
    launcher="${launcher//"$special"/\\\\$special}"
done
template="$(<"$root/assets/desktop/lingkabu.desktop.in")"
printf '%s\n' "${template//@LAUNCHER@/\"$launcher\"}" >"$desktop_entry.new.$$"
mv -f "$desktop_entry.new.$$" "$desktop_entry"
command -v update-desktop-database >/dev/null && update-desktop-database -q "$data_home/applications" || true

case ":$PATH:" in
*":$bin_dir:"*) ;;
*) echo "install: note: $bin_dir is not on your PATH; start the program as $bin_dir/lingkabu" ;;
esac
echo "install: done; your contacts are kept in $program_dir/ming.edb"

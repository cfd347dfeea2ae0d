#!/usr/bin/env bash
# Builds the program, installs it into the user's own program directory and starts it there.
# The contact file ming.edb lives beside the installed program, outside the source and build
# trees, so rebuilding or deleting build/ never touches it; installing never replaces it.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${LINGKABU_BUILD_DIR:-$root/build}"
program_dir="${XDG_DATA_HOME:-$HOME/.local/share}/lingkabu"

bash "$root/scripts/install-deps.sh"

generator=()
if [[ ! -f "$build/CMakeCache.txt" ]] && command -v ninja >/dev/null; then
    generator=(-G Ninja)
fi
echo "run: configure $build"
cmake -S "$root" -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release \
    -DLINGKABU_TESTS=OFF -DLINGKABU_BENCHMARKS=OFF >/dev/null
echo "run: build"
cmake --build "$build" --parallel "$(nproc)" >/dev/null

# Install into a staging tree first, then move each file into place under a fresh name and
# rename it over the old one: a running copy keeps its executable, and ming.edb (or its
# journal) is never among the files that reach the program directory.
stage="$build/install-stage"
rm -rf "$stage"
echo "run: install into $program_dir"
DESTDIR="$stage" cmake --install "$build" --prefix "$program_dir" >/dev/null
mkdir -p "$program_dir"
(cd "$stage$program_dir" && find . -type f -o -type l) | while IFS= read -r file; do
    case "$(basename "$file")" in
    ming.edb | ming.edb-*) continue ;;
    esac
    target="$program_dir/${file#./}"
    mkdir -p "$(dirname "$target")"
    cp -P --preserve=mode "$stage$program_dir/${file#./}" "$target.new.$$"
    mv -f "$target.new.$$" "$target"
done
rm -rf "$stage"

echo "run: start $program_dir/lingkabu"
exec "$program_dir/lingkabu"

#!/usr/bin/env bash
# Builds the program and installs it for this user:
#   ~/.local/share/lingkabu/            the program, and beside it the contact file ming.edb
#   ~/.local/bin/lingkabu               a launcher on the PATH
#   ~/.local/share/applications/        the desktop entries: the card, which opens vCard
#                                       files, and its sync settings; ~/.local/share/icons/
#                                       their icon
#   ~/.local/share/metainfo/            the AppStream metainfo, for software centres
#   ~/.local/share/man/man1/            the manual pages, which man finds there through
#                                       ~/.local/bin on the PATH (even with XDG_DATA_HOME set)
# Rebuilding or deleting build/ never touches ming.edb, and installing never replaces it.
# Every path it writes is listed in ~/.local/share/lingkabu/install-manifest.txt, one
# "file PATH" or "link PATH" a line, before it is written, so that uninstall.sh removes exactly
# these and nothing a person saved beside them; "dir PATH" for each folder it makes where there
# was none, which uninstall.sh removes when it is left empty. Whatever CMake installs, every
# executable it installs (a launcher each), every assets/desktop/NAME.desktop.in, NAME.svg,
# NAME-SIZE.png and NAME.metainfo.xml and every docs/man/NAME.N is picked up here by itself;
# anything else written outside the program directory goes through `record` first. A desktop
# entry that an earlier install listed and this one does not ship is removed; for the earlier
# hidden import entry, so are the file associations a desktop remembered for it.
#   --no-build   install what is already built in LINGKABU_BUILD_DIR (no apt, no configure, no
#                build), as the end-to-end test does with the tree it was built in
set -euo pipefail

build_first=1
case "${1:-}" in
"") ;;
--no-build) build_first=0 ;;
*) echo "用法：$0 [--no-build]" >&2; exit 2 ;;
esac

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# shellcheck source=scripts/associations.sh
source "$root/scripts/associations.sh"
build="${LINGKABU_BUILD_DIR:-$root/build}"
data_home="${XDG_DATA_HOME:-$HOME/.local/share}"
program_dir="$data_home/lingkabu"
bin_dir="$HOME/.local/bin"

if ((build_first)); then
    bash "$root/scripts/install-deps.sh" --run
    # shellcheck source=scripts/configure.sh
    source "$root/scripts/configure.sh"
    echo "install：配置 $build"
    configure_build "$root" "$build" -DCMAKE_BUILD_TYPE=Release -DLINGKABU_TESTS=OFF \
        -DLINGKABU_BENCHMARKS=OFF
    # The build's output is kept in a log; when it fails, the compiler's errors are shown.
    build_log="$build/install-build.log"
    echo "install：构建（输出记在 $build_log 里）"
    if ! cmake --build "$build" --parallel "$(nproc)" >"$build_log" 2>&1; then
        echo "install：构建失败：" >&2
        if grep -q '^FAILED: ' "$build_log"; then
            sed -n '/^FAILED: /,$p' "$build_log" | head -n 80 >&2
        else
            tail -n 40 "$build_log" >&2
        fi
        echo "install：什么也没有安装；完整的输出在 $build_log 里" >&2
        exit 1
    fi
elif [[ ! -f "$build/CMakeCache.txt" ]]; then
    echo "install：$build 里没有构建好的程序" >&2
    exit 1
fi

[[ "$HOME$data_home" != *$'\n'* ]] || { echo "install：HOME 或 XDG_DATA_HOME 里有换行符" >&2; exit 1; }
manifest="$program_dir/install-manifest.txt"
desktop_dir="$data_home/applications"
icon_dir="$data_home/icons/hicolor"
metainfo_dir="$data_home/metainfo"
man_home="$HOME/.local/share/man"

# Install into a private staging tree first, then move each file into place under a fresh name
# and rename it over the old one: a running copy keeps its executable, and ming.edb (or its
# journal) is never among the files that reach the program directory.
stage="$(mktemp -d "${TMPDIR:-/tmp}/lingkabu-install.XXXXXX")"
trap 'rm -rf "$stage"' EXIT
echo "install：把程序安装到 $program_dir"
cmake --install "$build" --prefix "$stage" >/dev/null
program_files=()
while IFS= read -r -d '' file; do
    case "$(basename "$file")" in
    ming.edb | ming.edb-* | ming.edb.*) continue ;;
    esac
    program_files+=("$file")
done < <(cd "$stage" && find . \( -type f -o -type l \) -printf '%P\0' | sort -z)
executables=()
for file in "${program_files[@]}"; do
    [[ "$file" != */* && -f "$stage/$file" && -x "$stage/$file" ]] && executables+=("$file")
done
desktop_names=()
for template in "$root"/assets/desktop/*.desktop.in; do
    desktop_names+=("$(basename "$template" .desktop.in)")
done
# "SOURCE<TAB>TARGET" pairs, each copied as it is: the icons, the metainfo, the manual pages.
icons=()
for svg in "$root"/assets/desktop/*.svg; do
    icons+=("$svg"$'\t'"$icon_dir/scalable/apps/$(basename "$svg")")
done
for png in "$root"/assets/desktop/*-[0-9]*.png; do
    name="$(basename "$png" .png)"
    size="${name##*-}"
    icons+=("$png"$'\t'"$icon_dir/${size}x${size}/apps/${name%-*}.png")
done
documents=()
for metainfo in "$root"/assets/desktop/*.metainfo.xml; do
    documents+=("$metainfo"$'\t'"$metainfo_dir/$(basename "$metainfo")")
done
for page in "$root"/docs/man/*.[1-9]; do
    documents+=("$page"$'\t'"$man_home/man${page##*.}/$(basename "$page")")
done
copies=("${icons[@]}" "${documents[@]}")

# The manifest: this install's paths and those of earlier ones (an update must not forget a file
# an earlier version installed), written in full before the first file is placed.
declare -A listed=()
manifest_lines=()
record() {
    local line="$1 $2"
    [[ -n "${listed[$line]:-}" ]] && return
    listed[$line]=1
    manifest_lines+=("$line")
}
# A desktop entry an earlier version installed and this one does not (the hidden import entry,
# lingkabu-contacts.desktop, whose job lingkabu.desktop does now) goes before the manifest is
# written without it, and so do the associations a desktop remembered for it.
declare -A shipped=()
for name in "${desktop_names[@]}"; do shipped[$name.desktop]=1; done
retired() {
    [[ "$1" == "file $desktop_dir/"*.desktop && -z "${shipped[${1##*/}]:-}" ]]
}
if [[ -f "$manifest" ]]; then
    while IFS= read -r line; do
        retired "$line" || continue
        entry="${line#file }"
        [[ "$entry" != "$desktop_dir"/*/* ]] || continue
        echo "install：删除这个版本不再安装的 ${entry##*/}"
        rm -f "$entry"
        for leftover in "$entry".new.*; do
            [[ "${leftover##*.new.}" =~ ^[0-9]+$ && -f "$leftover" ]] && rm -f "$leftover"
        done
    done <"$manifest"
fi
forget_entry lingkabu-contacts.desktop lingkabu.desktop
if [[ -f "$manifest" ]]; then
    while IFS= read -r line; do
        [[ "$line" == "file /"* || "$line" == "link /"* || "$line" == "dir /"* ]] || continue
        retired "$line" || record "${line%% *}" "${line#* }"
    done <"$manifest"
fi
# record_folders DIRECTORY TOP: DIRECTORY and each folder above it up to TOP that is not there.
record_folders() {
    local directory=$1
    while [[ ! -e "$directory" && ( "$directory" == "$2" || "$directory" == "$2"/* ) ]]; do
        record dir "$directory"
        directory="$(dirname "$directory")"
    done
}
record_folders "$program_dir" "$program_dir"
for file in "${program_files[@]}"; do
    record_folders "$(dirname "$program_dir/$file")" "$program_dir"
done
record_folders "$bin_dir" "$bin_dir"
record_folders "$desktop_dir" "$desktop_dir"
for pair in "${icons[@]}"; do
    record_folders "$(dirname "${pair#*$'\t'}")" "$data_home/icons"
done
record_folders "$metainfo_dir" "$metainfo_dir"
for pair in "${documents[@]}"; do
    [[ "${pair#*$'\t'}" != "$man_home"/* ]] || record_folders "$(dirname "${pair#*$'\t'}")" "$man_home"
done
for file in "${program_files[@]}"; do record file "$program_dir/$file"; done
for file in "${executables[@]}"; do record link "$bin_dir/$file"; done
for name in "${desktop_names[@]}"; do record file "$desktop_dir/$name.desktop"; done
for pair in "${copies[@]}"; do record file "${pair#*$'\t'}"; done
mkdir -p "$program_dir"
printf '%s\n' "${manifest_lines[@]}" >"$manifest.new.$$"
mv -f "$manifest.new.$$" "$manifest"

for file in "${program_files[@]}"; do
    target="$program_dir/$file"
    mkdir -p "$(dirname "$target")"
    cp -P --preserve=mode "$stage/$file" "$target.new.$$"
    mv -f "$target.new.$$" "$target"
done

# Each launcher is a symbolic link: the program finds its directory, and so its contact file,
# through the link.
echo "install：启动命令放在 $bin_dir，另装桌面项、图标、软件中心的元信息和手册页"
mkdir -p "$bin_dir" "$desktop_dir"
for file in "${executables[@]}"; do
    ln -sfn "$program_dir/$file" "$bin_dir/$file"
done
for pair in "${copies[@]}"; do
    mkdir -p "$(dirname "${pair#*$'\t'}")"
    install -m 644 "${pair%%$'\t'*}" "${pair#*$'\t'}"
done
# Exec takes the launcher of the entry's own name for @LAUNCHER@, and that of NAME for
# @LAUNCHER:NAME@ (an entry that runs another command), with a literal "%" doubled. A path with a
# character the desktop entry reserves is quoted, with the entry's two levels of backslash
# escapes; a plain one is not, since xdg-open without a desktop splits Exec at spaces and takes
# quotes literally.
shopt -u patsub_replacement 2>/dev/null || true
exec_word() {
    local word="${1//%/%%}" special
    if [[ "$word" != *[[:space:]\"\'\\\>\<~\|\&\;\$\*\?\#\(\)\`]* ]]; then
        printf '%s' "$word"
        return
    fi
    word="${word//\\/\\\\\\\\}"
    for special in '"' '`' '$'; do
        word="${word//"$special"/\\\\$special}"
    done
    printf '"%s"' "$word"
}
for name in "${desktop_names[@]}"; do
    launcher="$(exec_word "$bin_dir/$name")"
    template="$(<"$root/assets/desktop/$name.desktop.in")"
    for file in "${executables[@]}"; do
        other="$(exec_word "$bin_dir/$file")"
        template="${template//"@LAUNCHER:$file@"/$other}"
    done
    desktop_entry="$desktop_dir/$name.desktop"
    printf '%s\n' "${template//@LAUNCHER@/$launcher}" >"$desktop_entry.new.$$"
    mv -f "$desktop_entry.new.$$" "$desktop_entry"
done
if command -v update-desktop-database >/dev/null; then
    update-desktop-database -q "$desktop_dir" || true
fi

case ":$PATH:" in
*":$bin_dir:"*) ;;
*) echo "install：注意：$bin_dir 不在 PATH 里；请用 $bin_dir/lingkabu 启动，或重新登录一次" ;;
esac
echo "install：完成；联系人保存在 $program_dir/ming.edb"

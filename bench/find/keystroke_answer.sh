#!/usr/bin/env bash
# From outside the card: the real program on a file of 1,000,000 contacts in Xvfb, keys sent
# through XTEST once its start is over, each timed to the last rectangle X DAMAGE reports for
# the card before it falls quiet (the find line's text and the record shown). A fresh card each
# round, warm, and with the file dropped from the page cache by posix_fadvise(POSIX_FADV_DONTNEED)
# before each typing. Prints a Markdown table of medians in ms; with LINGKABU_SHOT=PATH.png it
# also leaves a picture of the screen with 李 typed on the first round's card.
# usage: keystroke_answer.sh BUILD-DIR [FILE-1M] [ROUNDS]
set -euo pipefail
build=$(realpath "$1")
file=${2:-}
rounds=${3:-5}
if [[ -z $file ]]; then
    file=$build/bench/find/cache/contacts-1000000.edb
    if [[ ! -s $file ]]; then
        mkdir -p "$(dirname "$file")"
        "$build/bench/generate/generate_contacts" 1000000 "$file.building"
        mv "$file.building" "$file"
    fi
fi
work=$(mktemp -d)
xvfb=
card=
cleanup() {
    [[ -n $card ]] && kill "$card" 2>/dev/null
    [[ -n $xvfb ]] && kill "$xvfb" 2>/dev/null
    wait 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

# The program finds ming.edb beside its own executable.
cp "$build/lingkabu" "$work/lingkabu"
cp --reflink=auto "$file" "$work/ming.edb"

exec {displayfd}<> <(:)
Xvfb -displayfd "$displayfd" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
read -r -u "$displayfd" number
export DISPLAY=:$number
unset WAYLAND_DISPLAY

# LABEL=KEY,... : each typed from an empty line and closed with Escape.
cases=(
    "li=U+674E"
    "zhangwei=U+5F20,U+4F1F"
    "zw=z,w"
    "digits=8,0,0"
    "pinyin10=z,h,a,n,g,w,e,i,m,i"
    "number10=0,1,0,6,0,0,0,0,0,9"
)

one_round() {  # mode [helper options...]
    local mode=$1 window
    shift
    (cd "$work" && QT_QPA_PLATFORM=xcb exec ./lingkabu >/dev/null 2>&1) &
    card=$!
    window=$(xdotool search --sync --onlyvisible --pid "$card" --name '^翎卡簿$' | head -n 1)
    "$build/bench/startup/key_answer" "$window" "$card" "$@" "${cases[@]}" |
        sed "s/^/$mode /" >>"$work/figures"
    if [[ -n ${shot:-} ]]; then
        "$build/bench/startup/key_answer" "$window" "$card" --leave-open "shot=U+674E" >/dev/null
        sleep 0.5
        import -window root "$shot"
        shot=
    fi
    kill "$card"
    wait "$card" 2>/dev/null || true
    card=
}

shot=${LINGKABU_SHOT:-}
for _ in $(seq "$rounds"); do
    one_round warm
    one_round cold --evict "$work/ming.edb"
done

median() {  # mode label key
    awk -v m="$1" -v l="$2" -v k="$3" '$1 == m && $2 == l && $3 == k { print $4 }' \
        "$work/figures" | sort -g |
        awk '{ v[NR] = $1 } END { if (NR == 0) print "–"; else print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'
}
row() {  # text label key
    echo "| $1 | $(median warm "$2" "$3") | $(median cold "$2" "$3") |"
}
echo "| ms from the key's press to the card's frame, 1M (median of $rounds) | warm | file evicted |"
echo "|---|---:|---:|"
row "李, 1st key" li 1
row "张伟, 1st key (张)" zhangwei 1
row "张伟, 2nd key" zhangwei 2
row "z, 1st key" zw 1
row "zw, 2nd key" zw 2
row "8, 1st key" digits 1
row "800, 3rd key" digits 3
row "zhangweimi, 10th key" pinyin10 10
row "0106000009, 10th key" number10 10
if grep -q ' none$' "$work/figures"; then
    echo
    echo "Keys with no frame within 2 s: $(grep -c ' none$' "$work/figures")."
fi

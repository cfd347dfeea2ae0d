#!/usr/bin/env bash
# From outside the card: whole processes, started one after another, interleaved round by round
# so that the machine's drift falls on all alike. Prints a Markdown table of medians, in ms from
# the exec: the first paint, and card 2 painted after a click queued at the first paint; warm,
# and with ming.edb dropped from the page cache by posix_fadvise(POSIX_FADV_DONTNEED) just
# before the start, and after every cache was dropped (echo 3 > /proc/sys/vm/drop_caches) where
# the machine lets this process do so; LINGKABU_KEEP_CACHES=1 leaves them, on a machine shared
# with others. The bare window with one Chinese label is the floor, in the same run.
# usage: answer.sh BUILD-DIR FILE-10k FILE-1M [ROUNDS]
set -euo pipefail
build=$1
declare -A files=([10k]=$2 [1M]=$3)
rounds=${4:-9}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for n in 10k 1M; do
    mkdir -p "$work/$n"
    # A copy beside the file: the program finds ming.edb beside its own executable.
    cp "$build/bench/startup/first_answer" "$work/$n/first_answer"
    cp --reflink=auto "${files[$n]}" "$work/$n/ming.edb"
done

evict() {
    python3 -c 'import os, sys
fd = os.open(sys.argv[1], os.O_RDONLY)
os.fdatasync(fd)
os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)' "$1"
}

# Every clean page of the machine's cache, the libraries' and fonts' included.
drop_caches() {
    sync && { echo 3 >/proc/sys/vm/drop_caches; } 2>/dev/null
}
dropping=false
if [[ ${LINGKABU_KEEP_CACHES:-} != 1 ]] && drop_caches; then
    dropping=true
fi

one() {  # name program [file to evict | "all"]
    local t0 out
    if [[ ${3:-} == all ]]; then
        drop_caches
    elif [[ -n ${3:-} ]]; then
        evict "$3"
    fi
    t0=${EPOCHREALTIME/./}
    out=$(cd "$(dirname "$2")" && QT_QPA_PLATFORM=offscreen "$2" 2>/dev/null | tr '\n' ' ')
    read -r painted answered <<<"$out"
    awk -v a="$t0" -v p="$painted" -v q="$answered" -v name="$1" \
        'BEGIN { printf "%s %.2f %.2f\n", name, (p / 1000 - a) / 1000, (q / 1000 - a) / 1000 }' \
        >>"$work/figures"
}

for _ in $(seq "$rounds"); do
    if $dropping; then
        # The last round's drops left the libraries out of the cache: one run each brings them
        # back before the warm runs, and is not counted.
        one warming "$build/bench/startup/bare_answer"
        one warming "$work/10k/first_answer"
    fi
    one bare "$build/bench/startup/bare_answer"
    for n in 10k 1M; do
        one "$n-warm" "$work/$n/first_answer"
        one "$n-cold" "$work/$n/first_answer" "$work/$n/ming.edb"
    done
    if $dropping; then
        one bare-dropped "$build/bench/startup/bare_answer" all
        for n in 10k 1M; do
            one "$n-dropped" "$work/$n/first_answer" all
        done
    fi
done

median() {  # name column
    awk -v name="$1" -v c="$2" '$1 == name { print $c }' "$work/figures" | sort -g |
        awk '{ v[NR] = $1 } END { print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'
}

row() {  # text column kind
    echo "| $1 | $(median "bare${3:+-$3}" "$2") | $(median "10k-${3:-warm}" "$2") | $(median "1M-${3:-warm}" "$2") |"
}
echo "| ms from exec (median of $rounds) | bare window | 10k | 1M |"
echo "|---|---:|---:|---:|"
row "first card painted, warm" 2
# The bare window has no file: its evicted runs are its warm ones.
echo "| first card painted, file evicted | $(median bare 2) | $(median 10k-cold 2) | $(median 1M-cold 2) |"
$dropping && row "first card painted, every cache dropped" 2 dropped
row "card 2 painted after a click sent at the first paint, warm" 3
echo "| the same, file evicted | $(median bare 3) | $(median 10k-cold 3) | $(median 1M-cold 3) |"
$dropping && row "the same, every cache dropped" 3 dropped
if ! $dropping; then
    echo
    echo "Every cache dropped: skipped (this process may not write /proc/sys/vm/drop_caches, or LINGKABU_KEEP_CACHES=1)."
fi

#!/usr/bin/env bash
# From outside the card: whole processes, started one after another, interleaved round by round
# so that the machine's drift falls on all alike. Prints a Markdown table of medians, in ms from
# the exec: the first paint, and card 2 painted after a click queued at the first paint; warm,
# and with ming.edb dropped from the page cache by posix_fadvise(POSIX_FADV_DONTNEED) just
# before the start. The bare window with one Chinese label is the floor, in the same run.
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

one() {  # name program [file to evict]
    local t0 out
    [[ -n ${3:-} ]] && evict "$3"
    t0=${EPOCHREALTIME/./}
    out=$(cd "$(dirname "$2")" && QT_QPA_PLATFORM=offscreen "$2" 2>/dev/null | tr '\n' ' ')
    read -r painted answered <<<"$out"
    awk -v a="$t0" -v p="$painted" -v q="$answered" -v name="$1" \
        'BEGIN { printf "%s %.2f %.2f\n", name, (p / 1000 - a) / 1000, (q / 1000 - a) / 1000 }' \
        >>"$work/figures"
}

for _ in $(seq "$rounds"); do
    one bare "$build/bench/startup/bare_answer"
    for n in 10k 1M; do
        one "$n-warm" "$work/$n/first_answer"
        one "$n-cold" "$work/$n/first_answer" "$work/$n/ming.edb"
    done
done

median() {  # name column
    awk -v name="$1" -v c="$2" '$1 == name { print $c }' "$work/figures" | sort -g |
        awk '{ v[NR] = $1 } END { print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'
}

echo "| ms from exec (median of $rounds) | bare window | 10k | 1M |"
echo "|---|---:|---:|---:|"
echo "| first card painted, warm | $(median bare 2) | $(median 10k-warm 2) | $(median 1M-warm 2) |"
echo "| first card painted, file evicted | $(median bare 2) | $(median 10k-cold 2) | $(median 1M-cold 2) |"
echo "| card 2 painted after a click sent at the first paint, warm | $(median bare 3) | $(median 10k-warm 3) | $(median 1M-warm 3) |"
echo "| the same, file evicted | $(median bare 3) | $(median 10k-cold 3) | $(median 1M-cold 3) |"

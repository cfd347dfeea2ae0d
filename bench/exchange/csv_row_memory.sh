#!/usr/bin/env bash
# The peak memory of a CSV import (a dry run) by the shape of its rows: ordinary rows, then one
# row of many columns under a small header, under a header as wide, one row of a few huge cells,
# and one as wide as a row may be with every cell filled, each about the same size or at the
# line limit. Prints one TSV row per input: what,
# bytes, seconds, peak MB (the maximum resident size from /usr/bin/time), exit code.
# Usage: csv_row_memory.sh lingkabu-contacts work-dir
set -euo pipefail

command=${1:?lingkabu-contacts}
work=${2:?work directory}
mkdir -p "$work"
work=$(realpath "$work")

# repeat TEXT COUNT: TEXT COUNT times, with no line break.
repeat() {
    awk -v t="$1" -v n="$2" 'BEGIN { s = ""; for (k = 0; k < 1024; k++) s = s t;
        for (k = 0; k < int(n / 1024); k++) printf "%s", s; for (k = 0; k < n % 1024; k++) printf "%s", t }'
}

make_inputs() {
    awk 'BEGIN { print "姓名,电话"; for (k = 0; k < 300000; k++) printf "联系人%d,1380000%d\n", k, k }' \
        >"$work/ordinary.csv"
    { printf '姓名,电话\n甲,1'; repeat ',abcdef' 1000000; printf '\n'; } >"$work/wide-row.csv"
    { printf '姓名,电话'; repeat ',abcdef' 1000000; printf '\n甲,1'; repeat ',abcdef' 1000000; printf '\n'; } \
        >"$work/wide-header.csv"
    { printf '姓名,电话\n甲,1'; repeat ',' 8000000; printf '\n'; } >"$work/8m-empty-columns.csv"
    { printf '姓名,电话,备注\n甲,1,'; repeat 'x' 16000000; printf '\n'; } >"$work/long-note.csv"
    # As wide as a row may be, every cell a property of its own, at the line limit.
    awk 'BEGIN { printf "姓名"; for (k = 1; k < 16384; k++) printf ",column%d", k; printf "\n甲";
        cell = sprintf("%1000s", ""); gsub(/ /, "y", cell);
        for (k = 1; k < 16384; k++) printf ",%s", cell; printf "\n" }' >"$work/widest-full.csv"
}

make_inputs
printf '姓名\n' >"$work/header.csv"
for input in ordinary wide-row wide-header 8m-empty-columns long-note widest-full; do
    rm -f "$work/ming.edb"
    code=0
    t0=$EPOCHREALTIME
    /usr/bin/time -f %M -o "$work/rss" "$command" import --dry-run --skip-refused \
        --file "$work/ming.edb" "$work/$input.csv" >/dev/null 2>&1 || code=$?
    t1=$EPOCHREALTIME
    awk -v what="$input" -v bytes="$(stat -c %s "$work/$input.csv")" -v a="$t0" -v b="$t1" \
        -v k="$(tail -n 1 "$work/rss")" -v code="$code" \
        'BEGIN { printf "%s\t%d\t%.2f\t%.1f\t%d\n", what, bytes, b - a, k / 1024, code }'
done

#!/usr/bin/env bash
# Export of N cards that each keep a whole card of another program's (telephones with their
# kinds, a grouped e-mail, an address, a note, a birthday), in vCard 3.0 and 4.0: the cost of
# laying the fields over the kept cards and writing each line in the version's forms.
# Prints one TSV row per figure: what, N, seconds (median of runs), peak MB.
# Usage: whole_card_export_bench.sh lingkabu-contacts work-dir N [runs]
set -euo pipefail

command=${1:?lingkabu-contacts}
work=${2:?work directory}
n=${3:?number of cards}
runs=${4:-3}

mkdir -p "$work"
work=$(realpath "$work")
cards="$work/phone.vcf"
file="$work/whole.edb"
rm -f "$file" "$file-journal"

awk -v n="$n" 'BEGIN {
    for (i = 0; i < n; i++) {
        printf "BEGIN:VCARD\r\nVERSION:3.0\r\nPRODID:-//Example Phone//EN\r\nUID:u-%d\r\n", i
        printf "FN:张三%d\r\nN:张;三%d;;;\r\nTEL;TYPE=CELL,VOICE:139%08d\r\nTEL;TYPE=WORK:010-%d\r\n", i, i, i, i
        printf "item1.EMAIL;TYPE=INTERNET,pref:z%d@example.cn\r\nitem1.X-ABLABEL:工作\r\n", i
        printf "ADR;TYPE=HOME:;;某路%d号;海淀区;北京市;100000;中国\r\nNOTE:备注\r\nBDAY:1990-05-17\r\nEND:VCARD\r\n", i
    }
}' >"$cards"
"$command" import --keep-duplicate-names --file "$file" "$cards" >/dev/null

# One run: "seconds peak-MB".
timed() {
    local t0 t1
    t0=$EPOCHREALTIME
    /usr/bin/time -f %M -o "$work/rss" "$@" >/dev/null
    t1=$EPOCHREALTIME
    awk -v a="$t0" -v b="$t1" -v k="$(cat "$work/rss")" 'BEGIN { printf "%.3f %.1f\n", b - a, k / 1024 }'
}

for version in 3.0 4.0; do
    for _ in $(seq "$runs"); do
        timed "$command" export --file "$file" --vcard "$version" "$work/out.vcf"
    done | sort -n | awk -v what="export whole cards, vCard $version" -v n="$n" \
        '{ line[NR] = $0 } END { split(line[int((NR + 1) / 2)], f, " "); printf "%s\t%s\t%s\t%s\n", what, n, f[1], f[2] }'
done
rm -f "$cards" "$file" "$file-journal" "$work/out.vcf" "$work/rss"

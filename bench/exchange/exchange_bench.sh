#!/usr/bin/env bash
# Export and import of N cards through lingkabu-contacts, CSV and vCard, and the dry run of the
# CSV import, each beside the sqlite3 tool doing the nearest work on the same cards in the same
# run: its own CSV export, the same cards written as vCard text by one query, and .import of the
# exported CSV into an empty contact file (the same schema, the whole-card table included).
# Prints one TSV row per figure: what, N, seconds, peak MB, floor seconds, floor peak MB, floor.
# Usage: exchange_bench.sh lingkabu-contacts contact-file work-dir N [runs]
set -euo pipefail

command=${1:?lingkabu-contacts}
source_file=${2:?contact file of N cards}
work=${3:?work directory}
n=${4:?number of cards}
runs=${5:-3}

mkdir -p "$work"
work=$(realpath "$work")

# One run of a command: "seconds peak-MB", the whole process, its output thrown away.
timed() {
    local t0 t1
    t0=$EPOCHREALTIME
    /usr/bin/time -f %M -o "$work/rss" "$@" >/dev/null
    t1=$EPOCHREALTIME
    awk -v a="$t0" -v b="$t1" -v k="$(cat "$work/rss")" 'BEGIN { printf "%.3f %.1f\n", b - a, k / 1024 }'
}

# The median run of $runs by time: "seconds peak-MB". Before each run, prepare (a shell
# command) puts the files back as the run expects them.
median_of() {  # prepare command...
    local prepare=$1
    shift
    for _ in $(seq "$runs"); do
        eval "$prepare"
        timed "$@"
    done | sort -n | awk '{ line[NR] = $0 } END { print line[int((NR + 1) / 2)] }'
}

fields="f1, f2, f3, f4, f5, f6, f7"
escaped() { printf '%s' "replace(replace(replace(replace($1, '\\', '\\\\'), ',', '\\,'), ';', '\\;'), char(10), '\\n')"; }
optional() { echo "CASE WHEN $2 <> '' THEN '$1:' || $(escaped "$2") || char(13, 10) ELSE '' END"; }
vcard_query="SELECT 'BEGIN:VCARD' || char(13, 10) || 'VERSION:3.0' || char(13, 10)
    || 'PRODID:-//lingkabu//lingkabu-contacts//ZH' || char(13, 10)
    || 'FN:' || $(escaped f1) || char(13, 10) || 'N:' || $(escaped f1) || ';;;;' || char(13, 10)
    || $(optional TITLE f2) || $(optional ORG f3) || $(optional 'ADR;TYPE=HOME' f4)
    || $(optional 'TEL;TYPE=CELL' f6) || $(optional 'EMAIL;TYPE=INTERNET' f7)
    || $(optional X-QQ f5) || $(optional 'IMPP;X-SERVICE-TYPE=QQ' f5)
    || 'END:VCARD' || char(13) FROM records ORDER BY rowid;"

row() {  # what, "s MB" of the command, "s MB" of the floor, floor name
    local s mb fs fmb
    read -r s mb <<<"$2"
    read -r fs fmb <<<"$3"
    printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$1" "$n" "$s" "$mb" "$fs" "$fmb" "$4"
}

# An empty contact file, made by the command itself, for the floor's .import.
empty="$work/empty.edb"
rm -f "$empty"
printf '姓名\n' >"$work/header.csv"
"$command" import --file "$empty" "$work/header.csv" >/dev/null

# -- export -------------------------------------------------------------------------------------
csv=$(median_of ":" "$command" export --file "$source_file" "$work/out.csv")
csv_floor=$(median_of ":" sqlite3 -csv -header "$source_file" "SELECT $fields FROM records ORDER BY rowid;")
vcf=$(median_of ":" "$command" export --file "$source_file" "$work/out.vcf")
vcf_floor=$(median_of ":" sqlite3 -list -noheader "$source_file" "$vcard_query")
row "export CSV" "$csv" "$csv_floor" "sqlite3 -csv"
row "export vCard 3.0" "$vcf" "$vcf_floor" "sqlite3: one query writing the vCard text"

# -- import into a new contact file, every card kept (how an export is restored) ------------------
target="$work/imported.edb"
fresh="rm -f '$target' '$target-journal'"
copy="cp '$empty' '$target'"
import_floor=$(median_of "$copy" sqlite3 "$target" "PRAGMA synchronous = FULL;" \
    ".import --csv --skip 1 '$work/out.csv' records")
csv_in=$(median_of "$fresh" "$command" import --keep-duplicate-names --file "$target" "$work/out.csv")
vcf_in=$(median_of "$fresh" "$command" import --keep-duplicate-names --file "$target" "$work/out.vcf")
# The dry run into the empty file: it imports into a copy and rolls it back.
dry_in=$(median_of "$copy" "$command" import --dry-run --keep-duplicate-names --file "$target" \
    "$work/out.csv")
row "import CSV" "$csv_in" "$import_floor" "sqlite3 .import of the CSV"
row "import vCard" "$vcf_in" "$import_floor" "sqlite3 .import of the CSV"
row "import CSV, dry run" "$dry_in" "$import_floor" "sqlite3 .import of the CSV"

# The file sizes, for the memory figures.
printf 'size\t%s\t%s\t%s\n' "$n" "$(stat -c %s "$work/out.csv")" "$(stat -c %s "$work/out.vcf")"
rm -f "$target" "$target-journal" "$empty" "$work/out.csv" "$work/out.vcf" "$work/rss" "$work/header.csv"

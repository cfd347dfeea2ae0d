#!/usr/bin/env bash
# Import and export of N cards by lingkabu-contacts while the card is open (through the door of
# the running program, on Qt's offscreen platform) beside the same command on the file closed.
# Prints one TSV row per figure: what, N, seconds through the door, seconds on the closed file,
# the program's peak MB after the request and before it (its window and an empty file), the
# command's peak MB through the door and on the closed file.
# Usage: door_bench.sh build-dir contact-file-of-N-cards work-dir N [runs]
set -euo pipefail

build=$(realpath "${1:?build dir}")
source_file=${2:?contact file of N cards}
work=${3:?work directory}
n=${4:?number of cards}
runs=${5:-3}
command="$build/lingkabu-contacts"
program="$build/lingkabu"

mkdir -p "$work"
work=$(realpath "$work")
export XDG_RUNTIME_DIR="$work/runtime"
mkdir -p "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"

"$command" export --file "$source_file" "$work/cards.csv" >/dev/null
"$command" export --file "$source_file" "$work/cards.vcf" >/dev/null
printf '姓名\n' >"$work/header.csv"

# The program beside its own ming.edb, holding an empty file and listening at its door.
card="$work/card"
program_pid=""
start_program() {
    rm -rf "$card"
    mkdir -p "$card"
    cp "$program" "$card/lingkabu"
    "$command" import --file "$card/ming.edb" "$work/header.csv" >/dev/null
    QT_QPA_PLATFORM=offscreen "$card/lingkabu" >/dev/null 2>&1 &
    program_pid=$!
    for _ in $(seq 200); do
        if compgen -G "$XDG_RUNTIME_DIR/lingkabu-*.socket" >/dev/null; then
            program_peak >"$work/base"
            return
        fi
        sleep 0.05
    done
    echo "door_bench: the program opened no door" >&2
    exit 1
}
stop_program() {
    kill "$program_pid" 2>/dev/null || true
    wait "$program_pid" 2>/dev/null || true
    rm -f "$XDG_RUNTIME_DIR"/lingkabu-*.socket
}
trap stop_program EXIT

# One run: "seconds command-peak-MB".
timed() {
    local t0 t1
    t0=$EPOCHREALTIME
    /usr/bin/time -f %M -o "$work/rss" "$@" >/dev/null
    t1=$EPOCHREALTIME
    awk -v a="$t0" -v b="$t1" -v k="$(cat "$work/rss")" 'BEGIN { printf "%.3f %.1f\n", b - a, k / 1024 }'
}
median() { sort -n | awk '{ line[NR] = $0 } END { print line[int((NR + 1) / 2)] }'; }
program_peak() { awk '/VmHWM/ { printf "%.1f", $2 / 1024 }' "/proc/$program_pid/status"; }

row() {  # what, "s MB" through the door, "s MB" closed, program peak MB
    local s mb cs cmb
    read -r s mb <<<"$2"
    read -r cs cmb <<<"$3"
    printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$1" "$n" "$s" "$cs" "$4" "$(cat "$work/base")" "$mb" "$cmb"
}

for format in csv vcf; do
    closed=$(for _ in $(seq "$runs"); do
        rm -f "$work/closed.edb"
        "$command" import --file "$work/closed.edb" "$work/header.csv" >/dev/null
        timed "$command" import --keep-duplicate-names --file "$work/closed.edb" "$work/cards.$format"
    done | median)
    peak=0
    open=$(for _ in $(seq "$runs"); do
        start_program
        timed "$command" import --keep-duplicate-names --file "$card/ming.edb" "$work/cards.$format"
        program_peak >"$work/peak"
        stop_program
    done | median)
    row "import ${format^^}" "$open" "$closed" "$(cat "$work/peak")"
done

start_program
"$command" import --keep-duplicate-names --file "$card/ming.edb" "$work/cards.csv" >/dev/null
open=$(for _ in $(seq "$runs"); do timed "$command" export --file "$card/ming.edb" "$work/out-open.vcf"; done | median)
peak=$(program_peak)
stop_program
closed=$(for _ in $(seq "$runs"); do timed "$command" export --file "$card/ming.edb" "$work/out.vcf"; done | median)
row "export vCard 3.0" "$open" "$closed" "$peak"
cmp -s "$work/out.vcf" "$work/out-open.vcf" || { echo "door_bench: the exports differ" >&2; exit 1; }

#!/usr/bin/env bash
# Runs every benchmark on contact files of 10,000, 100,000 and 1,000,000 records, with the
# floors beside them in the same run, and writes docs/performance.md and docs/performance.png.
# Usage: scripts/bench.sh [--only exchange|sync] [build-dir]   (default: build-bench)
#   --only exchange   runs only the import and export figures and rewrites their section of
#                     docs/performance.md, leaving the other figures as they are
#   --only sync       the same for the sync against a Radicale of its own (a quarter of an hour)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
only=""
if [[ ${1:-} == --only ]]; then
    only=${2:?--only takes a section: exchange}
    [[ $only == exchange || $only == sync ]] || { echo "bench：没有 $only 这一节" >&2; exit 2; }
    shift 2
fi
build=$(realpath -m "${1:-$root/build-bench}")
sizes=(10000 100000 1000000)
data="$build/bench-data"
work="$build/bench-run"
runs=5

# Replaces the section from its heading to its end marker in docs/performance.md, or adds it
# before the notes, or at the end: section_into_doc heading end text
section_into_doc() {
    local notes_first
    notes_first=$(head -n1 "$root/docs/performance-notes.md" 2>/dev/null || true)
    heading=$1 end=$2 notes=$notes_first section=$3 awk '
        BEGIN { heading = ENVIRON["heading"]; end = ENVIRON["end"]; notes = ENVIRON["notes"]
                section = ENVIRON["section"] }
        $0 == heading { print section; skipping = 1; done = 1; next }
        skipping { if ($0 == end) skipping = 0; next }
        !done && notes != "" && $0 == notes { print section; print ""; done = 1 }
        { print }
        END { if (!done) { print ""; print section } }' "$root/docs/performance.md" >"$root/docs/performance.md.new"
    mv "$root/docs/performance.md.new" "$root/docs/performance.md"
}

# -- the sync against a real Radicale (no contact files of the sizes above) ---------------------
if [[ $only == sync ]]; then
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLINGKABU_TESTS=OFF >/dev/null
    cmake --build "$build" -j"$(nproc)" --target sync_bench >/dev/null
    echo "bench：同步（上传 2000 张名片，下载 10000 张）" >&2
    heading="## Sync with a CardDAV server"
    end="<!-- end of the sync figures -->"
    table=$("$build/bench/sync/sync_bench" 2000 10000)
    section=$(
        echo "$heading"
        echo
        echo "Written by \`scripts/bench.sh --only sync\` on $(date -u +%Y-%m-%d) ($(nproc) CPUs, load $(cut -d' ' -f1-3 /proc/loadavg))."
        echo "\`runSync\` in one process against Radicale $(/usr/bin/python3 -c 'import radicale; print(radicale.VERSION)' 2>/dev/null) on 127.0.0.1 (plain HTTP,"
        echo "its own storage): the upload of 2,000 records of a new file to an empty address book"
        echo "(Radicale's PUT slows as its collection grows), then the download of 10,000 cards written"
        echo "straight into Radicale's storage into an empty file, idle syncs, and one change each way."
        echo "The floor is the same number of plain PUTs of the same size one after another, by a"
        echo "client that does nothing else. Peak memory is the process's maximum resident set so far."
        echo
        echo "$table"
        echo "$end"
    )
    section_into_doc "$heading" "$end" "$section"
    echo "bench：已重写 docs/performance.md 的同步一节"
    exit 0
fi

# The benchmarks need none of the test suites.
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLINGKABU_TESTS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target generate_contacts commands_bench first_card bare_window \
    lingkabu lingkabu-contacts >/dev/null

doc="$root/docs/performance.md"
[[ -z $only ]] || sizes=(100000 1000000)
mkdir -p "$data" "$work"
for n in "${sizes[@]}"; do
    file="$data/contacts-$n.edb"
    if [[ ! -f $file ]]; then
        echo "bench：生成 $n 条记录"
        "$build/bench/generate/generate_contacts" "$n" "$file"
    fi
done

# -- import and export (whole processes of lingkabu-contacts) ------------------------------------
exchange_sizes=(100000 1000000)
exchange_heading="## Import and export of 100,000 and 1,000,000 cards"
exchange_end="<!-- end of the import and export figures -->"
exchange_section() {
    echo "bench：导入和导出" >&2
    local figures="" door="" n runs
    for n in "${exchange_sizes[@]}"; do
        # A run at 1,000,000 takes most of a minute: one of each keeps the whole in minutes.
        runs=$((n >= 1000000 ? 1 : 3))
        figures+=$(bash "$root/bench/exchange/exchange_bench.sh" "$build/lingkabu-contacts" \
            "$data/contacts-$n.edb" "$work/exchange" "$n" "$runs")$'\n'
        door+=$(bash "$root/bench/door/door_bench.sh" "$build" "$data/contacts-$n.edb" \
            "$work/door" "$n" "$runs")$'\n'
    done
    echo "$exchange_heading"
    echo
    echo "Written by \`scripts/bench.sh\` on $(date -u +%Y-%m-%d) ($(nproc) CPUs, load $(cut -d' ' -f1-3 /proc/loadavg));"
    echo "\`scripts/bench.sh --only exchange\` rewrites this section alone. Whole processes of"
    echo "\`lingkabu-contacts\` on the records of \`generate_contacts\`, the median of three runs at"
    echo "100,000 and one run at 1,000,000, peak memory the maximum resident set. Export writes the"
    echo "file; import reads the exported file into a new contact file with \`--keep-duplicate-names\`"
    echo "(every card, as a restore does); the dry run does the same into a copy of an empty file and"
    echo "rolls it back. The floors are the sqlite3 tool on the same cards: its own CSV export, one"
    echo "query writing the same vCard text (no folding), and \`.import\` of the exported CSV into an"
    echo "empty contact file (the same schema, its indexes and count triggers). Import streams: each"
    echo "card goes into one open transaction as it is read, and the duplicate test asks the name"
    echo "index, so memory does not grow with the number of cards."
    echo
    echo "| Command | Cards | Time (s) | Peak memory (MB) | Floor (s) | Floor memory (MB) | Floor | Ratio |"
    echo "|---|---:|---:|---:|---:|---:|---|---:|"
    awk -F'\t' '$1 != "size" && NF > 1 { printf "| %s | %d | %.2f | %.0f | %.2f | %.0f | %s | %.2f |\n", $1, $2, $3, $4, $5, $6, $7, $3 / $5 }' <<<"$figures"
    echo
    awk -F'\t' '$1 == "size" { printf "The exported files of %d cards: CSV %.1f MB, vCard %.1f MB.\n", $2, $3 / 1e6, $4 / 1e6 }' <<<"$figures"
    # Linear in N: the time of ten times the cards over ten times the time of the smaller run.
    awk -F'\t' '$1 ~ /^import/ { t[$1, $2] = $3; kinds[$1] = 1 }
        END { for (k in kinds) if (t[k, 100000] > 0 && t[k, 1000000] > 0)
                  printf "%s: 1,000,000 cards take %.1f× the time of 100,000.\n", k, t[k, 1000000] / t[k, 100000] }' \
        <<<"$figures" | sort
    echo
    echo "### While the card is open"
    echo
    echo "The same imports and the export with the card open: \`lingkabu-contacts\` reads and"
    echo "writes the files itself and hands the cards in batches through the door of the running"
    echo "program (on Qt's offscreen platform), which stores them in its one transaction; beside it"
    echo "the same command on the file with the card closed. The program's memory is its peak"
    echo "resident set after the request, beside what it held before (its window and an empty file)."
    echo
    echo "| Command | Cards | Card open (s) | Card closed (s) | Ratio | Program peak (MB) | Program before (MB) | Command peak (MB) |"
    echo "|---|---:|---:|---:|---:|---:|---:|---:|"
    awk -F'\t' 'NF > 1 { printf "| %s | %d | %.2f | %.2f | %.2f | %.0f | %.0f | %.0f |\n", $1, $2, $3, $4, $3 / $4, $5, $6, $7 }' <<<"$door"
    echo "$exchange_end"
}

if [[ $only == exchange ]]; then
    section_into_doc "$exchange_heading" "$exchange_end" "$(exchange_section)"
    echo "bench：已重写 $doc 的导入和导出一节"
    exit 0
fi

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
results="$work/results.tsv"  # command, N, ms, floor ms, floor name
: >"$results"
add() { printf '%s\t%s\t%s\t%s\t%s\n' "$@" >>"$results"; }

# -- the engine and the commands (Google Benchmark) --------------------------------------------
echo "bench：各个命令"
# The median of five runs of each: the machine is shared, and one busy moment should not decide.
QT_QPA_PLATFORM=offscreen "$build/bench/commands/commands_bench" "$data" \
    --benchmark_min_time=0.1 --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
    --benchmark_format=csv >"$work/commands.csv" 2>/dev/null
awk -F, 'NR > 1 && $1 ~ /^"BM_.*_median"$/ {
        name = $1; gsub(/"/, "", name); sub(/_median$/, "", name); split(name, part, "/")
        scale = ($5 == "ns") ? 1e-6 : ($5 == "us") ? 1e-3 : ($5 == "ms") ? 1 : 1000
        printf "%s\t%s\t%.6f\n", substr(part[1], 4), part[2], $3 * scale }' \
    "$work/commands.csv" >"$work/commands.tsv"

# -- the sqlite3 command-line tool on the same files --------------------------------------------
# Seconds of one statement, as .timer reports them.
sqlite_seconds() {  # file sql...
    local file=$1
    shift
    { echo ".timer on"; printf '%s\n' "$@"; } | sqlite3 "$file" |
        awk '/^Run Time:/ { t = $4 } END { print t }'
}
best_ms() {  # best of three, in ms: file sql
    local best=""
    for _ in 1 2 3; do
        local s
        s=$(sqlite_seconds "$@")
        best=$(awk -v a="$best" -v b="$s" 'BEGIN { b *= 1000; print (a == "" || b < a) ? b : a }')
    done
    echo "$best"
}
echo "bench：sqlite3 的下限"
declare -A floor
for n in "${sizes[@]}"; do
    file="$data/contacts-$n.edb"
    last=$(sqlite3 "$file" "SELECT f1 FROM records ORDER BY rowid DESC LIMIT 1" | sed "s/'/''/g")
    floor[open,$n]=$(best_ms "$file" "SELECT (SELECT sum(count) FROM record_counts WHERE shift = 18),
        (SELECT f1 || f2 || f3 || f4 || f5 || f6 || f7 FROM records ORDER BY rowid LIMIT 1);")
    floor[scanmiss,$n]=$(best_ms "$file" "SELECT count(*) FROM records NOT INDEXED WHERE f1 = '查无此人';")
    floor[scanhit,$n]=$(best_ms "$file" "SELECT rowid FROM records NOT INDEXED WHERE f1 = '$last' LIMIT 1;")
    # 10,000 lookups of a name through the index, divided: the CASE makes each one run anew.
    for kind in namehit namemiss; do
        name=$([[ $kind == namehit ]] && echo "$last" || echo "查无此人")
        lookups=$(best_ms "$file" "WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < 10000)
            SELECT count((SELECT rowid FROM records WHERE f1 = CASE WHEN i > 0 THEN '$name' END
                          ORDER BY rowid LIMIT 1)) FROM k;")
        floor[$kind,$n]=$(awk -v t="$lookups" 'BEGIN { printf "%.6f", t / 10000 }')
    done
    # What the name index and the counts add to the file.
    floor[growth,$n]=$(sqlite3 "$file" "SELECT printf('%.1f', sum(pgsize) / 1048576.0) FROM dbstat
        WHERE name IN ('records_name', 'records_untyped_name', 'record_counts');" 2>/dev/null || echo nan)
    # 10,000 lookups of a whole record by rowid, divided.
    lookups=$(best_ms "$file" "WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < 10000)
        SELECT sum(length((SELECT f1 || f2 || f3 || f4 || f5 || f6 || f7 FROM records
                           WHERE rowid = 1 + (i * 7919) % $n))) FROM k;")
    floor[lookup,$n]=$(awk -v t="$lookups" 'BEGIN { printf "%.6f", t / 10000 }')
    # Durable changes on a copy, in exclusive locking mode with synchronous=FULL as the engine.
    scratch="$work/floor-$n.edb"
    cp "$file" "$scratch"
    commits=()
    for statement in \
        "INSERT INTO records (f1,f2,f3,f4,f5,f6,f7) VALUES ('基准测试','工程师','某某公司','某某路 1 号','123456789','010-12345678','bench@example.com');" \
        "UPDATE records SET f7 = 'changed' || random() WHERE rowid = $((n / 2));" \
        "DELETE FROM records WHERE rowid = (SELECT rowid FROM records WHERE rowid > $((n / 2)) LIMIT 1);"; do
        # One process, as the program keeps its file open: the median of ten statements.
        commits+=("$({ echo "PRAGMA locking_mode = EXCLUSIVE;" "PRAGMA synchronous = FULL;"
                       echo ".timer on"
                       for _ in 1 2 3 4 5 6 7 8 9 10; do echo "$statement"; done; } |
            sqlite3 "$scratch" | awk '/^Run Time:/ { print $4 * 1000 }' | median)")
    done
    rm -f "$scratch" "$scratch-journal"
    floor[add,$n]=${commits[0]}
    floor[modify,$n]=${commits[1]}
    floor[delete,$n]=${commits[2]}
done

# -- whole-process start to the first painted card ------------------------------------------------
# Runs a program that prints its first-paint time (ns); answers "ms kB", medians of $runs runs.
start_figures() {  # program
    local times=() memories=()
    for _ in $(seq "$runs"); do
        local t0 painted
        t0=${EPOCHREALTIME/./}
        # shellcheck disable=SC2086  # the program and its argument
        painted=$(QT_QPA_PLATFORM=offscreen /usr/bin/time -f %M -o "$work/rss" $1)
        times+=("$(awk -v a="$t0" -v b="$painted" 'BEGIN { printf "%.3f", (b / 1000 - a) / 1000 }')")
        memories+=("$(cat "$work/rss")")
    done
    printf '%s %s\n' "$(printf '%s\n' "${times[@]}" | median)" "$(printf '%s\n' "${memories[@]}" | median)"
}
echo "bench：启动"
read -r bare_ms bare_kb < <(start_figures "$build/bench/startup/bare_window")
read -r label_ms _ < <(start_figures "$build/bench/startup/bare_window label")
for n in "${sizes[@]}"; do
    dir="$work/start-$n"
    rm -rf "$dir" && mkdir -p "$dir"
    ln "$build/bench/startup/first_card" "$dir/first_card"
    cp --reflink=auto "$data/contacts-$n.edb" "$dir/ming.edb"
    read -r ms kb < <(start_figures "$dir/first_card")
    add "start to first painted card" "$n" "$ms" "$bare_ms" "bare Qt window"
    add "start over a bare window with one Chinese label" "$n" "$(awk -v a="$ms" -v b="$label_ms" 'BEGIN { printf "%.3f", a - b }')" "$label_ms" "bare window + one label (ms)"
    add "peak memory (MB)" "$n" "$(awk -v k="$kb" 'BEGIN { printf "%.1f", k / 1024 }')" \
        "$(awk -v k="$bare_kb" 'BEGIN { printf "%.1f", k / 1024 }')" "bare Qt window"
    rm -rf "$dir"
done

# -- the table ------------------------------------------------------------------------------------
row() {  # label benchmark floor-key floor-name
    for n in "${sizes[@]}"; do
        local ms
        ms=$(awk -F'\t' -v b="$2" -v n="$n" '$1 == b && $2 == n { print $3 }' "$work/commands.tsv")
        add "$1" "$n" "${ms:-nan}" "${floor[$3,$n]}" "$4"
    done
}
row "open to first card" OpenToFirstCard open "sqlite3: the count and record 1"
row "goFirst" GoFirst lookup "sqlite3: one record by rowid"
row "skipRecords (±1)" SkipRecords lookup "sqlite3: one record by rowid"
row "goLast" GoLast lookup "sqlite3: one record by rowid"
row "showCurrentRecord" ShowCurrentRecord lookup "sqlite3: one record by rowid"
row "showCurrentRecord + paint" ShowCurrentRecordPainted lookup "sqlite3: one record by rowid"
row "下一记录 + 上一记录" NextPreviousCommands lookup "sqlite3: one record by rowid"
row "findRecord, a scan of every record (miss)" FindRecordEngine scanmiss "sqlite3: full scan on f1"
row "查找记录: hit at the end" SearchHitAtEnd namehit "sqlite3: the name through the index"
row "查找记录: miss" SearchMiss namemiss "sqlite3: the name through the index"
row "增加记录: duplicate check" DuplicateCheck namemiss "sqlite3: the name through the index"
row "durable add + redraw" AddRecord add "sqlite3: durable INSERT"
row "modify + redraw" ModifyRecord modify "sqlite3: durable UPDATE"
row "delete + purge + renumber + redraw" DeleteRecord delete "sqlite3: durable DELETE"
for n in "${sizes[@]}"; do
    add "file growth from the name index and the counts (MB)" "$n" "${floor[growth,$n]}" 0 "–"
    add "scan floor beside the lookups: sqlite3 full scan on f1" "$n" "${floor[scanmiss,$n]}" "${floor[namemiss,$n]}" "sqlite3: the name through the index"
done

exchange=$(exchange_section)

plot="$root/docs/performance.png"
{
    echo "# Performance"
    echo
    echo "Written by \`scripts/bench.sh\` on $(date -u +%Y-%m-%d) ($(nproc) CPUs, load $(cut -d' ' -f1-3 /proc/loadavg))."
    echo "Times in milliseconds; each command beside its floor, measured in the same run on the same"
    echo "file. Contact files come from \`generate_contacts\` (Chinese and Latin names, some repeated,"
    echo "every fifth record with 60-character fields, every hundredth with all seven at 60). Command"
    echo "figures run on Qt's offscreen platform on a real MainWindow; start-up is the whole process"
    echo "to the first paint of the card (median of $runs), peak memory its maximum resident set."
    echo
    echo "| Command | N | Time (ms) | Floor (ms) | Floor | Ratio |"
    echo "|---|---:|---:|---:|---|---:|"
    awk -F'\t' '{ ratio = ($4 > 0) ? sprintf("%.2f", $3 / $4) : "–"
                  printf "| %s | %s | %.4g | %.4g | %s | %s |\n", $1, $2, $3, $4, $5, ratio }' "$results"
    echo
    echo "![time against N for each command](performance.png)"
    echo
    echo "## Targets at 1,000,000 records"
    echo
    echo "| Target | Measured | Met |"
    echo "|---|---|---|"
    awk -F'\t' '{ t[$1, $2] = $3; f[$1, $2] = $4 }
        function verdict(ok) { return ok ? "yes" : "**no**" }
        END {
            big = 1000000; small = 10000
            n = split("goFirst|skipRecords (±1)|goLast|showCurrentRecord|下一记录 + 上一记录|查找记录: hit at the end|查找记录: miss|增加记录: duplicate check", command, "|")
            for (i = 1; i <= n; i++) {
                c = command[i]
                printf "| %s at most 1 ms and within 1.5× its 10k figure | %.4f ms, %.2f× | %s |\n", c, t[c, big], t[c, big] / t[c, small], verdict(t[c, big] <= 1 && t[c, big] <= 1.5 * t[c, small])
            }
            s = "start to first painted card"; m = "peak memory (MB)"; d = "delete + purge + renumber + redraw"
            l = "start over a bare window with one Chinese label"; g = "file growth from the name index and the counts (MB)"
            printf "| %s within 1.2× the start at 10k | %.2f× | %s |\n", s, t[s, big] / t[s, small], verdict(t[s, big] <= 1.2 * t[s, small])
            printf "| peak memory within 2 MiB of the start at 10k | +%.1f MB | %s |\n", t[m, big] - t[m, small], verdict(t[m, big] - t[m, small] <= 2)
            printf "| fixed start cost at 10k within 15 ms of a bare window with one Chinese label | +%.0f ms | %s |\n", t[l, small], verdict(t[l, small] <= 15)
            printf "| %s at most 2 ms plus the durable commit | %.2f ms (commit %.2f ms) | %s |\n", d, t[d, big], f[d, big], verdict(t[d, big] - f[d, big] <= 2)
            printf "| file growth at 1M from the name index and the counts | %s MB | – |\n", t[g, big]
        }' "$results"
    echo
    echo "$exchange"
    if [[ -f "$root/docs/performance-notes.md" ]]; then
        echo
        cat "$root/docs/performance-notes.md"
    fi
} >"$doc"

# One line per command, time against N, both axes logarithmic.
awk -F'\t' '$1 !~ /\(MB\)$/ { print > (dir "/series-" (++seen[$1] == 1 ? ++count : count) ".dat"); names[count] = $1 }
            END { for (k = 1; k <= count; k++) print k "\t" names[k] > (dir "/series.names") }' \
    dir="$work" "$results"
{
    echo "set terminal pngcairo size 1100,700 font ',10'"
    echo "set output '$plot'"
    printf '%s\n' 'set datafile separator "\t"'
    echo "set logscale xy"
    echo "set xlabel 'records (N)'"
    echo "set ylabel 'time (ms)'"
    echo "set key outside right"
    echo "set grid"
    echo "set xtics (10000, 100000, 1000000)"
    printf "plot "
    while IFS=$'\t' read -r k name; do
        printf "'%s' using 2:3 with linespoints title '%s', " "$work/series-$k.dat" "$name"
    done <"$work/series.names"
    echo "1 with lines dashtype 2 lc 'black' title '1 ms'"
} | gnuplot
echo "bench：已写好 $doc 和 $plot"

#!/bin/sh
# The same work as engine_bench, done by the sqlite3 command-line tool on the same files: the
# floor for the engine's figures. Usage: sqlite3_floor.sh <build-dir>/bench/engine/cache
# The streamed import's floor, sqlite3's .import of the same rows, is run by import_bench itself.
set -eu
cache=${1:?cache directory of engine_bench}
for records in 10000 100000 1000000; do
    file="$cache/contacts-$records.edb"
    echo "== $records records: $file"
    sqlite3 "$file" <<'SQL'
.timer on
.print -- open: the record count from the per-block counts
SELECT sum(count) FROM record_counts WHERE shift = 18;
.print -- the count read from the table itself
SELECT count(*) FROM records NOT INDEXED;
.print -- goFirst / goLast: one record by rowid
SELECT length(f1 || f2 || f3 || f4 || f5 || f6 || f7) FROM records WHERE rowid = (SELECT min(rowid) FROM records);
SELECT length(f1 || f2 || f3 || f4 || f5 || f6 || f7) FROM records WHERE rowid = (SELECT max(rowid) FROM records);
.print -- a name through the index, and the full pass comparing field 1 that it replaces
SELECT rowid FROM records WHERE f1 = 'nope' ORDER BY rowid LIMIT 1;
SELECT count(*) FROM records NOT INDEXED WHERE f1 = 'nope';
SQL
    echo "-- one durable add (rollback journal, synchronous=FULL), process start included"
    /usr/bin/time -f "real %e s" sqlite3 "$file" "PRAGMA synchronous=FULL; INSERT INTO records (f1,f2,f3,f4,f5,f6,f7) VALUES ('基准测试','工程师','某某公司','某某路 1 号','123456789','010-12345678','bench@example.com');"
    sqlite3 "$file" "DELETE FROM records WHERE rowid = (SELECT max(rowid) FROM records) AND f1 = '基准测试';"
done

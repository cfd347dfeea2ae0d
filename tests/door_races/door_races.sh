#!/usr/bin/env bash
# The door of the running program under kills and races, with the real program (on Qt's offscreen
# platform) and the real lingkabu-contacts:
#   client kills   lingkabu-contacts import of a few thousand cards killed (SIGKILL) at a random
#                  moment: the program runs on and the file holds the old count, or the new one
#                  only when the commit had been sent, never one between;
#   program kills  the program killed at a random moment during such an import: the next start
#                  opens the file with the old count or the new, never one between; the command
#                  said exit 2 and "rolled back" before it had sent the commit, and "not known"
#                  (or done, when the answer had come) after;
#   races          the command started up to 300 ms before or after the program: it went through
#                  the door, ran itself, or said the file was in use, and no card was lost or
#                  doubled.
# Where the command was when it was killed is read from its system calls (strace): whether it
# had connected to the door, and which messages it had sent whole.
#   door_races.sh PROGRAM CONTACTS_COMMAND
# LINGKABU_DOOR_RUNS sets the kills of each kind (20 by default), LINGKABU_DOOR_RACES the races
# (10), LINGKABU_DOOR_CARDS the cards an import brings (3000), LINGKABU_DOOR_SEED the seed;
# LINGKABU_DOOR_DIR the folder for the scratch files (a real disk).
set -euo pipefail
export LC_ALL=C.UTF-8 QT_QPA_PLATFORM=offscreen QT_QPA_FONTDIR=

program_built=$1
contacts_built=$2
runs=${LINGKABU_DOOR_RUNS:-20}
races=${LINGKABU_DOOR_RACES:-10}
cards=${LINGKABU_DOOR_CARDS:-3000}
seed=${LINGKABU_DOOR_SEED:-20261220}
RANDOM=$seed
for tool in strace sqlite3 timeout; do
    command -v "$tool" >/dev/null || { echo "door races: $tool is not installed (run scripts/install-deps.sh)" >&2; exit 1; }
done

work="$(mktemp -d "${LINGKABU_DOOR_DIR:-${TMPDIR:-/tmp}}/door-races.XXXXXX")"
# The door's folder: short (a socket's path is at most 107 bytes) and the user's alone.
runtime="$(mktemp -d /tmp/lingkabu-door.XXXXXX)"
chmod 700 "$runtime"
export XDG_RUNTIME_DIR="$runtime"
program_pid=""
cleanup() {
    if [[ -n "$program_pid" ]] && kill -KILL "$program_pid" 2>/dev/null; then
        wait "$program_pid" 2>/dev/null || true
    fi
    rm -rf "$work" "$runtime"
}
trap cleanup EXIT

fail() {
    echo "door races: FAIL: $*" >&2
    exit 1
}

dir="$work/program"
mkdir -p "$dir"
cp "$program_built" "$dir/lingkabu"
cp "$contacts_built" "$dir/lingkabu-contacts"
program="$dir/lingkabu" contacts="$dir/lingkabu-contacts" file="$dir/ming.edb"

# vcards FILE PREFIX COUNT: COUNT cards named PREFIX-1 … PREFIX-COUNT.
vcards() {
    awk -v prefix="$2" -v count="$3" 'BEGIN {
        for (k = 1; k <= count; k++)
            printf "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:%s-%d\r\nTEL:139%08d\r\nNOTE:一张从手机导出的名片\r\nEND:VCARD\r\n", prefix, k, k
    }' >"$1"
}

# A file of 500 contacts to start each chain from.
vcards "$work/base.vcf" base 500
"$contacts" import "$work/base.vcf" >/dev/null || fail "the base import failed"
rm -rf "$dir/backups"
cp "$file" "$work/base.edb"
vcards "$work/import.vcf" import "$cards"

# fresh_file: the chain starts again from the base file.
fresh_file() {
    rm -rf "$file" "$file-journal" "$dir/backups"
    cp "$work/base.edb" "$file"
}

# start_program: the program, and its door once it listens (a socket newer than the start: one
# left by a killed program is replaced). False when no door opened within 5 s.
start_program() {
    touch "$work/start-mark"
    sleep 0.01
    "$program" >"$work/program.log" 2>&1 &
    program_pid=$!
    local polls=0
    until [[ -n "$(find "$runtime" -type s -newer "$work/start-mark" 2>/dev/null)" ]]; do
        ((polls++ < 100)) || return 1
        kill -0 "$program_pid" 2>/dev/null || return 1
        sleep 0.05
    done
}

kill_program() {
    kill -KILL "$program_pid" 2>/dev/null || true
    wait "$program_pid" 2>/dev/null || true
    program_pid=""
}

# count: the contacts in the file, through the door while the program holds it (the export waits
# its turn), else read by the command itself.
count() {
    local csv
    csv="$(timeout 60 "$contacts" export --format csv - 2>"$work/export.err")" ||
        fail "the export failed: $(cat "$work/export.err")"
    echo $(($(wc -l <<<"$csv") - 1))
}

# traced NAME ARGUMENT...: lingkabu-contacts in the background under strace, which writes down
# its connections and every message it sends; its pid in command_pid once it runs, the
# tracer's in tracer_pid.
traced() {
    local name=$1
    shift
    name="run-$name"
    rm -f "$work/$name".*
    # The group's shell, not this one, tells of the kill, into /dev/null.
    # LeakSanitizer cannot run under a tracer: a sanitized build's command is traced without it.
    {
        # shellcheck disable=SC2016  # the inner shell expands them
        ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" strace -f -qq --seccomp-bpf -e trace=connect,sendto -e signal=none -x -s 8 -o "$work/$name.trace" \
            bash -c 'echo $$ >"$0"; exec "$@"' "$work/$name.pid" "$contacts" "$@" \
            >"$work/$name.out" 2>"$work/$name.err"
    } 2>/dev/null &
    tracer_pid=$!
    local polls=0
    until [[ -s "$work/$name.pid" ]]; do
        ((polls++ < 500)) || fail "the command did not start"
        sleep 0.002
    done
    command_pid="$(<"$work/$name.pid")"
}

# ended NAME: waits for the traced command; sets command_code (137 when killed).
ended() {
    local polls=0
    while kill -0 "$tracer_pid" 2>/dev/null; do
        ((polls++ < 1200)) || fail "$1 still runs after 60 s"
        sleep 0.05
    done
    command_code=0
    wait "$tracer_pid" || command_code=$?
}

# phase NAME: how far the command had come, from its system calls: "before the door" (no
# connection to it), "waiting its turn" (connected, no card sent), "sending cards", "commit sent"
# (the whole Finish{commit} sent), "commit tried" (its send begun: killed inside it, or failed).
phase() {
    local trace="$work/run-$1.trace" finish='sendto([0-9]*, "\\x02\\x00\\x00\\x00\\x08\\x01", 6,'
    if grep 'connect(' "$trace" | grep -F "sun_path=\"$runtime/" | grep -q ') = 0$'; then
        if grep "$finish" "$trace" | grep -q ') = 6$'; then
            echo "commit sent"
        elif grep -q "$finish" "$trace"; then
            echo "commit tried"
        elif grep -q 'sendto([0-9]*, "\\x[0-9a-f]*\\x[0-9a-f]*\\x[0-9a-f]*\\x[0-9a-f]*\\x04' "$trace"; then
            echo "sending cards"
        else
            echo "waiting its turn"
        fi
    else
        echo "before the door"
    fi
}

sleep_ms() {
    sleep "$(printf '%d.%03d' $(($1 / 1000)) $(($1 % 1000)))"
}

declare -A tally=()
add() { tally[$1]=$((${tally[$1]:-0} + 1)); }
figure() { echo "${tally[$1]:-0}"; }

# One import through the door undisturbed: how long a request takes, to spread the kills over.
fresh_file
start_program || fail "the program opened no door: $(cat "$work/program.log")"
before="$(count)"
started=$(date +%s%N)
traced calibrate import --keep-duplicate-names "$work/import.vcf"
ended calibrate
request_ms=$((($(date +%s%N) - started) / 1000000))
((command_code == 0)) || fail "the undisturbed import failed: $(cat "$work/run-calibrate.out" "$work/run-calibrate.err")"
[[ "$(phase calibrate)" == "commit sent" ]] || fail "the undisturbed import did not go through the door"
[[ "$(count)" == $((before + cards)) ]] || fail "the undisturbed import did not add $cards cards"
window_ms=$((request_ms * 12 / 10 + 1))
kill_program
echo "door races: seed $seed; an import of $cards cards through the door takes $request_ms ms; kills spread over 0-$window_ms ms"

# --- client kills: the program runs on, the file old or (after the commit was sent) new -------
for ((run = 0; run < runs; run++)); do
    if ((run % 10 == 0)); then
        [[ -z "$program_pid" ]] || kill_program
        fresh_file
        start_program || fail "the program opened no door: $(cat "$work/program.log")"
    fi
    before="$(count)"
    delay=$(((RANDOM * 32768 + RANDOM) % window_ms))
    traced client import --keep-duplicate-names "$work/import.vcf"
    sleep_ms "$delay"
    kill -KILL "$command_pid" 2>/dev/null || true
    ended client
    where="$(phase client)"
    ((command_code == 137)) || where="after the command ended"
    [[ "$where" != "commit tried" ]] || where="commit sent"  # perhaps whole: the kernel has it
    add "client $where"
    kill -0 "$program_pid" 2>/dev/null || fail "client run $run ($where): the program ended"
    after="$(count)"
    if ((after == before)); then
        add "client old"
        [[ "$where" != "after the command ended" ]] ||
            fail "client run $run: the command ended ($command_code) and the file holds the old count"
    elif ((after == before + cards)); then
        add "client new"
        [[ "$where" == "commit sent" || "$where" == "after the command ended" ]] ||
            fail "client run $run: killed $where, and the file holds the new count"
    else
        fail "client run $run ($where): the file holds $after contacts, neither $before nor $((before + cards))"
    fi
done
[[ -z "$program_pid" ]] || kill_program

# --- program kills: the next start finds the old file or the new; the command said which -------
rolled_back="这次导入已经撤销" unknown="不能确定联系人是否已经导入" in_use="正被另一个程序使用"
fresh_file
for ((run = 0; run < runs; run++)); do
    ((run % 10 != 0)) || fresh_file
    start_program || fail "program run $run: the next start opened no door: $(cat "$work/program.log")"
    before="$(count)"
    [[ "$(sqlite3 "file:$file?immutable=1" 'pragma integrity_check')" == ok ]] ||
        fail "program run $run: the file fails its integrity check"
    delay=$(((RANDOM * 32768 + RANDOM) % window_ms))
    traced holder import --keep-duplicate-names "$work/import.vcf"
    sleep_ms "$delay"
    kill_program
    ended holder
    where="$(phase holder)"
    said="$(cat "$work/run-holder.out" "$work/run-holder.err")"
    if ((command_code == 0)); then
        told="done"
    elif ((command_code == 2)) && [[ "$said" == *"$rolled_back"* ]]; then
        told="rolled back"
        [[ "$where" != "commit sent" ]] || fail "program run $run: the commit was sent, and the command said: $said"
    elif ((command_code == 2)) && [[ "$said" == *"$unknown"* ]]; then
        told="outcome unknown"
        [[ "$where" == commit* ]] || fail "program run $run: killed $where, and the command said: $said"
    elif ((command_code == 2)) && [[ "$said" == *"$in_use"* && "$where" == "before the door" ]]; then
        told="in use"
    else
        fail "program run $run ($where): the command ended with $command_code: $said"
    fi
    add "holder ${where/tried/sent}"
    add "told $told"
    if ! start_program; then
        # A kill inside the import's transaction leaves its journal: the start copies the file
        # with it before the rollback and tells the person, and the door waits for that box.
        if [[ -z "$(find "$dir/backups" -name '*-journal.edb' -newer "$work/start-mark" 2>/dev/null)" ]] ||
            ! kill -0 "$program_pid" 2>/dev/null; then
            fail "program run $run: the start after the kill opened no door: $(cat "$work/program.log")"
        fi
        add "journal told"
        kill_program
    fi
    after="$(count)"
    kill_program
    if ((after == before)); then
        add "holder old"
        [[ "$told" != "done" ]] || fail "program run $run: the command said done, and the file holds the old count"
    elif ((after == before + cards)); then
        add "holder new"
        [[ "$told" == "done" || "$told" == "outcome unknown" ]] ||
            fail "program run $run: the command said $told, and the file holds the new count"
    else
        fail "program run $run ($where, $told): the file holds $after contacts, neither $before nor $((before + cards))"
    fi
done

# --- races: the command and the program started together ------------------------------------
for ((run = 0; run < races; run++)); do
    fresh_file
    vcards "$work/race.vcf" "race$run" 50
    offset=$((RANDOM % 601 - 300))  # ms; below 0 the command starts first
    if ((offset < 0)); then
        traced race import "$work/race.vcf"
        sleep_ms "${offset#-}"
        touch "$work/start-mark"
        "$program" >"$work/program.log" 2>&1 &
        program_pid=$!
    else
        touch "$work/start-mark"
        "$program" >"$work/program.log" 2>&1 &
        program_pid=$!
        sleep_ms "${offset#-}"
        traced race import "$work/race.vcf"
    fi
    ended race
    where="$(phase race)" said="$(cat "$work/run-race.out" "$work/run-race.err")"
    if ((command_code == 0)) && [[ "$where" == "commit sent" ]]; then
        add "race door"
    elif ((command_code == 0)) && [[ "$where" == "before the door" ]]; then
        add "race local"
    elif ((command_code == 2)) && [[ "$said" == *"$in_use"* ]]; then
        add "race in use"
    else
        fail "race $run (offset $offset ms, $where): the command ended with $command_code: $said"
    fi
    # The program holds the file once its door is open; else it found the file in use, and stands
    # at that message until it is killed.
    polls=0
    until [[ -n "$(find "$runtime" -type s -newer "$work/start-mark" 2>/dev/null)" ]] || ((polls++ >= 60)); do
        sleep 0.05
    done
    if [[ -z "$(find "$runtime" -type s -newer "$work/start-mark" 2>/dev/null)" ]]; then
        add "race program found the file in use"
        kill_program
    fi
    exported="$(timeout 60 "$contacts" export --format csv - 2>"$work/export.err")" ||
        fail "race $run: the export failed: $(cat "$work/export.err")"
    [[ -z "$program_pid" ]] || kill_program
    mapfile -t raced < <(grep -o "^race$run-[0-9]*" <<<"$exported" | sort)
    expected=0
    ((command_code != 0)) || expected=50
    if ((${#raced[@]} != expected)) || [[ -n "$(printf '%s\n' "${raced[@]}" | uniq -d)" ]]; then
        add "race lost or doubled"
        fail "race $run (offset $offset ms, $where, exit $command_code): ${#raced[@]} of the 50 cards in the file"
    fi
    (($(wc -l <<<"$exported") - 1 == 500 + expected)) || fail "race $run: the base contacts changed"
done

echo "door races: client kills: $runs runs; killed before the door $(figure "client before the door"), waiting its turn $(figure "client waiting its turn"), sending cards $(figure "client sending cards"), after the commit was sent $(figure "client commit sent"), after the command ended $(figure "client after the command ended"); the file old $(figure "client old"), new $(figure "client new"), between 0; the program ended 0"
echo "door races: program kills: $runs runs; the command before the door $(figure "holder before the door"), waiting its turn $(figure "holder waiting its turn"), sending cards $(figure "holder sending cards"), after the commit was sent $(figure "holder commit sent"); it said rolled back $(figure "told rolled back"), outcome unknown $(figure "told outcome unknown"), done $(figure "told done"), in use $(figure "told in use"), wrong 0; the file old $(figure "holder old"), new $(figure "holder new"), between 0, unopenable 0; the start after it told of an undone change $(figure "journal told")"
echo "door races: races: $races runs (the command 300 ms before to 300 ms after the program); through the door $(figure "race door"), ran itself $(figure "race local"), said in use $(figure "race in use"); the program found the file in use $(figure "race program found the file in use"); lost or doubled 0"

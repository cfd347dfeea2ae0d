#!/usr/bin/env bash
# Builds the model comparison as a libFuzzer target with clang (the main build is g++) and runs
# it for a while. Where clang or its fuzzer runtime is missing it says why and exits with 77,
# which CTest reports as skipped (SKIP_RETURN_CODE), not passed.
#   fuzz.sh BUILD_DIR [SECONDS]     (LINGKABU_FUZZ_SECONDS overrides SECONDS; default 30)
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${1:?usage: fuzz.sh BUILD_DIR [SECONDS]}"
seconds="${LINGKABU_FUZZ_SECONDS:-${2:-30}}"
clang=""
for candidate in clang++ clang++-14; do
    command -v "$candidate" >/dev/null && { clang=$candidate; break; }
done
if [[ -z "$clang" ]]; then
    echo "fuzz: SKIPPED: clang++ is not installed (scripts/install-deps.sh installs it)"
    exit 77
fi

mkdir -p "$build/corpus"
: >"$build/build.log"
sources=("$root"/contacts/contact_record.cpp "$root"/contacts/record_*.cpp
    "$root"/contacts/sqlite_*.cpp "$root"/contacts/utf8_text.cpp "$root"/contacts/failure_text.cpp
    "$root"/contacts/backup_names.cpp "$root"/contacts/journal_backup.cpp
    "$root"/contacts/find_keys.cpp "$root"/matching/*.cpp
    "$root"/tests/model/engine_model.cpp "$root"/tests/model/fuzz_target.cpp)
binary="$build/engine_fuzz"
newest=""
for file in "${sources[@]}" "$root"/contacts/*.h "$root"/matching/*.h "$root"/tests/model/*.h; do
    if [[ -z $newest || $file -nt $newest ]]; then
        newest=$file
    fi
done
if [[ ! -x "$binary" || "$newest" -nt "$binary" ]]; then
    echo "fuzz: building $binary with $clang"
    flags=(-std=c++20 -g -O1 "-fsanitize=fuzzer,address,undefined" -fno-sanitize-recover=undefined)
    objects=() pids=()
    for source in "${sources[@]}"; do
        object="$build/$(basename "$source" .cpp).o"
        objects+=("$object")
        "$clang" "${flags[@]}" -I"$root" -c "$source" -o "$object" 2>>"$build/build.log" &
        pids+=($!)
    done
    failed=0
    for pid in "${pids[@]}"; do wait "$pid" || failed=1; done
    if ((failed)) || ! "$clang" "${flags[@]}" "${objects[@]}" -lsqlite3 -lphonenumber -licui18n -licuuc -o "$binary" \
        2>>"$build/build.log"; then
        if grep -q "libclang_rt.fuzzer\|cannot find.*fuzzer" "$build/build.log"; then
            echo "fuzz: SKIPPED: no libFuzzer runtime (install libclang-rt-14-dev)"
            exit 77
        fi
        cat "$build/build.log" >&2
        exit 1
    fi
fi

work="$(mktemp -d "${TMPDIR:-/tmp}/lingkabu-fuzz.XXXXXX")"
trap 'rm -rf "$work"' EXIT
fuzz_dir=/dev/shm
[[ -d "$fuzz_dir" && -w "$fuzz_dir" ]] || fuzz_dir="$work"
echo "fuzz: running for $seconds s"
LINGKABU_FUZZ_DIR="$fuzz_dir" "$binary" -max_total_time="$seconds" -max_len=2048 \
    -artifact_prefix="$build/" -print_final_stats=1 "$build/corpus" 2>"$work/fuzz.log" || {
    tail -n 60 "$work/fuzz.log" >&2
    echo "fuzz: FAILED: an input is kept in $build/" >&2
    exit 1
}
runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/fuzz.log")"
echo "fuzz: ${runs:-?} inputs in $seconds s, no disagreement, no sanitizer report"

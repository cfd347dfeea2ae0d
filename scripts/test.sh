#!/usr/bin/env bash
# Builds every suite and runs them all through CTest. Needs no display: the GUI suites run on
# Qt's offscreen platform and the end-to-end suite starts its own X server.
#   LINGKABU_TEST_BUILD_DIR=dir   build there instead of build-test/ (build-sanitize/)
#   LINGKABU_SANITIZE=1           build with AddressSanitizer and UBSan (no benchmarks)
#   LINGKABU_TEST_EXCLUDE=regex   leave out the tests whose names match (ctest -E)
# The long versions of the reliability suites take their sizes from the environment too, e.g.
# LINGKABU_CRASH_RUNS=5000, LINGKABU_MODEL_CASES=20000, LINGKABU_FUZZ_SECONDS=600
# (see docs/reliability.md).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

sanitize=OFF
benchmarks=ON
default_build="$root/build-test"
if [[ "${LINGKABU_SANITIZE:-0}" == 1 ]]; then
    sanitize=ON
    benchmarks=OFF
    default_build="$root/build-sanitize"
    # Debian 12's leak checker, following __tls_get_addr, can record a dynamic TLS block of a Qt
    # process with a bogus address and then die in its tracer ("Tracer caught signal 11") before
    # it can tell anything. Without following it, dynamic TLS is not scanned as roots, which can
    # only report more leaks, never hide one.
    export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}intercept_tls_get_addr=0"
fi
build="${LINGKABU_TEST_BUILD_DIR:-$default_build}"

# The test tools as well as what building and running need.
bash "$root/scripts/install-deps.sh"

# shellcheck source=scripts/configure.sh
source "$root/scripts/configure.sh"
echo "test：配置 $build（sanitizer：$sanitize）"
configure_build "$root" "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLINGKABU_TESTS=ON \
    -DLINGKABU_BENCHMARKS="$benchmarks" -DLINGKABU_SANITIZE="$sanitize"
echo "test：构建"
cmake --build "$build" --parallel "$(nproc)"

# No test may reach a display of the developer's: each suite brings its own.
unset DISPLAY WAYLAND_DISPLAY
echo "test：用 ctest 运行全部测试"
exclude=()
[[ -z "${LINGKABU_TEST_EXCLUDE:-}" ]] || exclude=(-E "$LINGKABU_TEST_EXCLUDE")
ctest --test-dir "$build" --output-on-failure --no-tests=error --parallel "$(nproc)" "${exclude[@]}"

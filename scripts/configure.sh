# shellcheck shell=bash
# Sourced by install.sh and test.sh: configure_build ROOT BUILD CMAKE-ARGS... configures the
# tree in BUILD, with Ninja when the build directory is new and Ninja is there (an existing one
# keeps the generator it was made with).
configure_build() {
    local root=$1 build=$2
    shift 2
    local generator=()
    if [[ ! -f "$build/CMakeCache.txt" ]] && command -v ninja >/dev/null; then
        generator=(-G Ninja)
    fi
    cmake -S "$root" -B "$build" "${generator[@]}" "$@" >/dev/null
}

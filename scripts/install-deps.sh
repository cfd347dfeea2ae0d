#!/usr/bin/env bash
# Installs with apt whatever the build, the program and the tests need and is not there yet.
# A second run finds everything installed and costs a few seconds.
set -euo pipefail

packages=(
    # compiler and build
    build-essential cmake ninja-build pkg-config
    # Qt 6 Widgets, Network (the program's door) and Qt Test; uic, which compiles the window
    # layouts; xcb, through which the program ends the busy cursor of a start it took over
    qt6-base-dev qt6-base-dev-tools libxcb1-dev
    # the record engine's database, and the command-line tool the tests inspect files with
    libsqlite3-dev sqlite3
    # tests and benchmarks
    googletest libgtest-dev libgmock-dev libbenchmark-dev
    # end-to-end tests: a real X server, input, screenshots
    xvfb xauth xdotool x11-utils imagemagick
    # ... the desktop's side of opening a file: xdg-open and xdg-mime (which reads file types
    # with file), the desktop entry's check and its MIME cache, and gio, which starts an entry
    xdg-utils file desktop-file-utils libglib2.0-bin
    # a Wayland desktop for the end-to-end tests (weston, Qt's Wayland platform) and a window
    # manager to run them under
    weston qt6-wayland openbox
    # ... and what it shows read as a screen reader reads it: a private session bus, the
    # accessibility bus and Debian's own python3 with its bindings
    dbus-daemon dbus-bin at-spi2-core python3-pyatspi python3-minimal
    # a Song (Ming) CJK face for "宋体" and a CJK sans face for the rest
    fonts-noto-cjk fontconfig
    # the reliability suites: the fuzz target (clang with libFuzzer), memcheck, dropping to nobody
    clang libclang-rt-14-dev valgrind util-linux
    # ... and where a command was when it was killed (the door's kill runs)
    strace
    # formatting, the shell scripts' check and the benchmark plots
    clang-format shellcheck gnuplot-nox
    # peak memory of the start-up benchmark (/usr/bin/time -v)
    time
)

is_installed() {
    [[ "$(dpkg-query -W -f='${db:Status-Status}' "$1" 2>/dev/null)" == "installed" ]]
}

missing=()
for package in "${packages[@]}"; do
    is_installed "$package" || missing+=("$package")
done

if ((${#missing[@]} == 0)); then
    echo "install-deps: all ${#packages[@]} packages already installed"
    exit 0
fi

as_root=()
if ((EUID != 0)); then
    if ! command -v sudo >/dev/null; then
        echo "install-deps: need root or sudo to install: ${missing[*]}" >&2
        exit 1
    fi
    as_root=(sudo)
fi

export DEBIAN_FRONTEND=noninteractive
echo "install-deps: missing ${#missing[@]}: ${missing[*]}"
echo "install-deps: apt-get update"
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
echo "install-deps: apt-get install"
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
    apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null

for package in "${missing[@]}"; do
    if ! is_installed "$package"; then
        echo "install-deps: $package did not install" >&2
        exit 1
    fi
done
echo "install-deps: done"

#!/usr/bin/env bash
# Installs with apt whatever the build, the program and the tests need and is not there yet.
# A second run finds everything installed and costs a few seconds.
#   --run   only what building and running the program need, without the test tools
set -euo pipefail

# What building and running the program need: scripts/run.sh and scripts/install.sh install these.
run_packages=(
    # compiler and build
    build-essential cmake ninja-build pkg-config
    # Qt 6 Widgets and Network (the program's door); uic, which compiles the window layouts; xcb,
    # through which the program ends the busy cursor of a start it took over
    qt6-base-dev qt6-base-dev-tools libxcb1-dev
    # Qt's own texts in Chinese (the boxes' right-click menu), and its Wayland platform for a
    # session without Xwayland
    qt6-translations-l10n qt6-wayland
    # the record engine's database
    libsqlite3-dev
    # telephone numbers compared as numbers
    libphonenumber-dev
    # pinyin and case folding for finding people: ICU, the one Qt uses
    libicu-dev
    # the sync's password in the desktop's keyring: QtKeychain, which loads libsecret at run time
    qtkeychain-qt6-dev libsecret-1-0
    # a Song (Ming) CJK face for "宋体" and a CJK sans face for the rest
    fonts-noto-cjk fontconfig
    # the MIME cache that lets the desktop entry open vCard files
    desktop-file-utils
)
# What the test suites and the benchmarks need besides: scripts/test.sh installs both sets.
test_packages=(
    # Qt Test comes with qt6-base-dev; the command-line tool the tests inspect files with
    sqlite3
    # tests and benchmarks
    googletest libgtest-dev libgmock-dev libbenchmark-dev
    # end-to-end tests: a real X server, input, screenshots
    xvfb xauth xdotool x11-utils imagemagick
    # ... the desktop's side of opening a file: xdg-open and xdg-mime (which reads file types
    # with file), the desktop entry's check, and gio, which starts an entry
    xdg-utils file libglib2.0-bin
    # a Wayland desktop for the end-to-end tests and a window manager to run them under
    weston openbox
    # ... and what it shows read as a screen reader reads it: a private session bus, the
    # accessibility bus and Debian's own python3 with its bindings
    dbus-daemon dbus-bin at-spi2-core python3-pyatspi python3-minimal
    # the install test's checks of the manual pages and the AppStream metainfo
    man-db groff-base appstream
    # the reliability suites: the fuzz target (clang with libFuzzer), memcheck, dropping to nobody
    clang libclang-rt-14-dev valgrind util-linux
    # ... and where a command was when it was killed (the door's kill runs)
    strace
    # formatting, the shell scripts' check and the benchmark plots
    clang-format shellcheck gnuplot-nox
    # peak memory of the start-up benchmark (/usr/bin/time -v)
    time
    # keys typed on the card from outside, and its frames seen, in the find benchmark
    libxtst-dev libxdamage-dev
    # the sync suites: a real CardDAV server (run as a module, not the system service that the
    # radicale package adds), a real Secret Service, and the TLS certificate they make for it
    python3-radicale gnome-keyring libsecret-tools openssl
    # ... and the phone's requests in the sync's end-to-end test
    curl
    # a second reader of the exported vCards
    python3-vobject
)

case "${1:-}" in
"") packages=("${run_packages[@]}" "${test_packages[@]}") ;;
--run) packages=("${run_packages[@]}") ;;
*) echo "用法：$0 [--run]" >&2; exit 2 ;;
esac

is_installed() {
    [[ "$(dpkg-query -W -f='${db:Status-Status}' "$1" 2>/dev/null)" == "installed" ]]
}

missing=()
for package in "${packages[@]}"; do
    is_installed "$package" || missing+=("$package")
done

if ((${#missing[@]} == 0)); then
    echo "install-deps：需要的 ${#packages[@]} 个软件包都已安装"
    exit 0
fi

as_root=()
if ((EUID != 0)); then
    if ! command -v sudo >/dev/null; then
        echo "install-deps：要安装这些软件包，需要 root 或 sudo：${missing[*]}" >&2
        exit 1
    fi
    as_root=(sudo)
fi

export DEBIAN_FRONTEND=noninteractive
echo "install-deps：缺少 ${#missing[@]} 个软件包：${missing[*]}"
echo "install-deps：更新软件包列表（apt-get update）"
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
echo "install-deps：安装缺少的软件包（apt-get install）"
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
    apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null

for package in "${missing[@]}"; do
    if ! is_installed "$package"; then
        echo "install-deps：$package 没有装上" >&2
        exit 1
    fi
done
echo "install-deps：完成"

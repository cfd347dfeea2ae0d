#!/usr/bin/env bash
# Runs a command with a Secret Service of its own: a private D-Bus session (no service files, so
# that nothing is started behind the test's back) and a gnome-keyring daemon in it whose login
# keyring is made and unlocked with a throwaway password, HOME and the XDG folders in a fresh
# temporary folder, so that the real keyring is never touched. Works headless and as root.
#   with_keyring.sh [--no-bus | --no-service] COMMAND [ARG...]
# --no-bus: no session bus at all; --no-service: a session bus without a Secret Service.
# The command finds the temporary folder in HOME; the exit status is the command's.
set -euo pipefail

if [[ "${1:-}" == --inside ]]; then
    # In the private session: the daemon, then the command.
    mode=$2
    shift 2
    daemon=""
    trap '[[ -z "$daemon" ]] || { kill "$daemon" 2>/dev/null; wait "$daemon" 2>/dev/null; } || true' EXIT
    trap 'exit 130' INT
    trap 'exit 143' TERM
    if [[ "$mode" != no-service ]]; then
        printf '%s' throwaway-keyring-password |
            gnome-keyring-daemon --foreground --unlock --components=secrets \
                >"$HOME/keyring-daemon.log" 2>&1 &
        daemon=$!
        for ((tries = 0; ; tries++)); do
            if dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
                org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null |
                grep -q 'boolean true'; then
                break
            fi
            if ((tries >= 100)) || ! kill -0 "$daemon" 2>/dev/null; then
                echo "with_keyring: the keyring daemon did not start" >&2
                cat "$HOME/keyring-daemon.log" >&2
                exit 1
            fi
            sleep 0.1
        done
        # The default keyring takes, gives back and forgets a secret without asking anyone.
        if ! printf '%s' probe | secret-tool store --label=probe with-keyring probe ||
            [[ "$(secret-tool lookup with-keyring probe)" != probe ]]; then
            echo "with_keyring: the keyring does not answer" >&2
            exit 1
        fi
        secret-tool clear with-keyring probe
    fi
    status=0
    "$@" || status=$?
    exit "$status"
fi

mode=keyring
case "${1:-}" in
--no-bus | --no-service)
    mode=${1#--}
    shift
    ;;
esac
if (($# == 0)); then
    echo "usage: $0 [--no-bus | --no-service] COMMAND [ARG...]" >&2
    exit 2
fi

scratch="$(mktemp -d "${TMPDIR:-/tmp}/with-keyring.XXXXXX")"
trap 'rm -rf "$scratch"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
mkdir -m 700 "$scratch/run"
export HOME="$scratch" XDG_DATA_HOME="$scratch/.local/share" XDG_CONFIG_HOME="$scratch/.config"
export XDG_CACHE_HOME="$scratch/.cache" XDG_RUNTIME_DIR="$scratch/run"
# Nothing of the desktop the caller may run in: no display to prompt on, no other wallet.
unset DISPLAY WAYLAND_DISPLAY XDG_CURRENT_DESKTOP DESKTOP_SESSION KDE_FULL_SESSION \
    GNOME_KEYRING_CONTROL SSH_AUTH_SOCK

if [[ "$mode" == no-bus ]]; then
    status=0
    env -u DBUS_SESSION_BUS_ADDRESS DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent "$@" ||
        status=$?
    exit "$status"
fi

cat >"$scratch/bus.conf" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=$scratch/run</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
EOF
status=0
dbus-run-session --config-file="$scratch/bus.conf" -- "$0" --inside "$mode" "$@" || status=$?
exit "$status"

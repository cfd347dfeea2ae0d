#!/usr/bin/env bash
# Installs what building and running need and is missing (not the test tools), builds, installs
# the program for this user and starts it.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/install.sh"
program="${XDG_DATA_HOME:-$HOME/.local/share}/lingkabu/lingkabu"
echo "run：启动 $program"
exec "$program"

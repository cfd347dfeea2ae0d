#!/usr/bin/env bash
# The arrows of docs/design.md for includes: a header holds no code to link, so a folder that
# includes one from a layer above it passes the link checks. Each folder names what it may include;
# the two mains, at the top, may include anything.
set -euo pipefail
root=${1:?usage: include_arrows.sh SOURCE_DIR}

declare -A may=(
    [matching]="matching"
    [contacts]="contacts matching"
    [toolkit]="toolkit"
    [assets]="assets toolkit"
    [formats]="formats contacts matching"
    [door]="door formats contacts matching"
    [sync]="sync door formats contacts matching"
    [dialogs]="dialogs sync door formats contacts matching toolkit"
    [app]="app dialogs sync door formats contacts matching toolkit"
    [commands]="commands sync door formats contacts matching"
)

cd "$root"
failed=0
for folder in "${!may[@]}"; do
    while IFS=: read -r file line text; do
        [[ $file == app/main.cpp || $file == commands/main.cpp ]] && continue
        layer=${text#*\"}
        layer=${layer%%/*}
        if [[ " ${may[$folder]} " != *" $layer "* ]]; then
            echo "$file:$line: $folder/ includes $layer/, which it may not" >&2
            failed=1
        fi
    done < <(grep -rnE '^#include "[a-z_]+/' "$folder" --include='*.h' --include='*.cpp' || true)
done
exit "$failed"

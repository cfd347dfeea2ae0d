#!/usr/bin/env bash
# Renders the program's icon from lingkabu.svg at the sizes the window icon uses.
# Needs rsvg-convert (Debian package librsvg2-bin); the output is committed.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"
for size in 32 64 256; do
    rsvg-convert -w "$size" -h "$size" lingkabu.svg -o "lingkabu-$size.png"
done

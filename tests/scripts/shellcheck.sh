#!/usr/bin/env bash
# Every shell script of the tree passes shellcheck with no warnings, the files they source
# followed.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/../.."
mapfile -t files < <(find scripts tests bench -name '*.sh' -type f | sort)
shellcheck -x .ci/run "${files[@]}"
echo "shellcheck: ${#files[@]} scripts and .ci/run clean"

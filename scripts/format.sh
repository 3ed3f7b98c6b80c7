#!/usr/bin/env bash
# Formats the C++ sources with the committed .clang-format, or only checks them.
#   scripts/format.sh           rewrite every file that differs
#   scripts/format.sh --check   list the files that differ and fail
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(git ls-files -- src tools tests bench fuzz | grep -E '\.(cpp|h)$')
if [ "${1:-}" = --check ]; then
  clang-format --dry-run -Werror "${files[@]}"
else
  clang-format -i "${files[@]}"
fi

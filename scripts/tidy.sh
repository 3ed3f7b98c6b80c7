#!/usr/bin/env bash
# Runs clang-tidy with the committed .clang-tidy over the program's and the tools' sources, in
# parallel, from the compile commands of a configured build tree; fails on any finding.
#   scripts/tidy.sh            (BUILD_DIR selects the build tree, default build)
set -euo pipefail
cd "$(dirname "$0")/.."
build="${BUILD_DIR:-build}"
[ -f "$build/compile_commands.json" ] || cmake --preset default >/dev/null
# The moc and uic files Qt generates are not ours: only the sources under src/ and tools/.
run-clang-tidy -p "$build" -j "$(nproc)" -quiet "$PWD/src/" "$PWD/tools/" >"$build/tidy.log" 2>&1 || {
  grep -E "(warning|error):" "$build/tidy.log" | grep -v "warnings generated" | sort -u >&2
  echo "clang-tidy found the above (whole output in $build/tidy.log)" >&2
  exit 1
}
echo "clang-tidy: no findings"

#!/usr/bin/env bash
# Sets up, builds and runs every test under CTest.
#   scripts/test.sh            the normal build (warnings are errors)
#   scripts/test.sh asan       address + undefined-behaviour sanitizers
#   scripts/test.sh tsan       thread sanitizer (every test but the window's)
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
preset="${1:-default}"
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" 2>&1 | grep -v '^\[' || true
cmake --build --preset "$preset" >/dev/null # fail here when the build failed
dir=build
[ "$preset" != default ] && dir="build-$preset"
export QT_QPA_PLATFORM=offscreen
# Under the thread sanitizer the tests' child processes are started with a real fork (see
# tests/support/uTestMain.cpp), so the default die_after_fork=1 holds: a test process that the
# sanitizer took for a forked child would die at its next thread rather than run unchecked.
export TSAN_OPTIONS="suppressions=$PWD/scripts/tsan.supp ${TSAN_OPTIONS:-}"
export ASAN_OPTIONS="detect_leaks=0 ${ASAN_OPTIONS:-}"
ctest --test-dir "$dir" --output-on-failure -j2 --timeout 300

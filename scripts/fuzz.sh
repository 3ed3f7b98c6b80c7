#!/usr/bin/env bash
# Builds the libFuzzer targets (preset "fuzz": clang 14, ASan and UBSan) and runs each one for
# the given number of seconds (default 60). Corpora grow in build-fuzz/corpus between runs;
# fuzz/seeds/NAME, where there is one, holds the inputs a target starts from.
#   scripts/fuzz.sh 5
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --target fuzz_all 2>&1 | grep -Ev '^\[[0-9]+/[0-9]+\]' || true
cmake --build --preset fuzz --target fuzz_all >/dev/null # fail here when the build failed
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
status=0
for target in build-fuzz/bin/fuzz_*; do
  name=$(basename "$target")
  corpus="build-fuzz/corpus/$name"
  log="build-fuzz/$name.log"
  mkdir -p "$corpus"
  seeds=()
  [[ -d "fuzz/seeds/$name" ]] && seeds=("fuzz/seeds/$name") # read, never written
  if "$target" "$corpus" "${seeds[@]}" -dict=fuzz/sitecrawl.dict -max_total_time="$seconds" -timeout=10 \
      -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="build-fuzz/$name-" >"$log" 2>&1; then
    echo "fuzz $name: ok, $(grep -o 'stat::number_of_executed_units: [0-9]*' "$log" | grep -o '[0-9]*$' || echo '?') runs in ${seconds}s"
  else
    echo "fuzz $name: FAILED (log $log)"
    tail -n 40 "$log"
    status=1
  fi
done
exit $status

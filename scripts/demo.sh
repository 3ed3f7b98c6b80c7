#!/usr/bin/env bash
# Sets up, builds, and harvests one city from the local directory simulator with kestrune-cli:
# the simulator serves on loopback, demo-data/ gets a kestrune.ini pointing at it, the city and
# rubric lists are refreshed from it, then two rubrics of one city are harvested with postal
# codes and e-mails from the firms' sites.
#   scripts/demo.sh [CITY [RUBRIC RUBRIC]]
# BUILD_DIR selects an already configured build tree (default: the default preset's build/).
set -euo pipefail
cd "$(dirname "$0")/.."

city="${1:-Новосибирск}"
rubric1="${2:-Кафе}"
rubric2="${3:-Автомойки}"

bash scripts/setup.sh
if [ -n "${BUILD_DIR:-}" ]; then
  build="$BUILD_DIR"
else
  build=build
  cmake --preset default >/dev/null
fi
cmake --build "$build" --target kestrune-cli kestrune-dirsim

bin="$(cd "$build" && pwd)/bin"
data="$PWD/demo-data"
rm -rf "$data"
mkdir -p "$data"

simout="$(mktemp)"
# No firm site that never answers: each would hold the harvest for its whole time-out.
"$bin/kestrune-dirsim" --seed 7 --firms 3000 --site-hang 0 --write-ini "$data" >"$simout" 2>&1 &
sim=$!
stop_sim() {
  kill -INT "$sim" 2>/dev/null || true
  wait "$sim" 2>/dev/null || true
  rm -f "$simout"
}
trap stop_sim EXIT

for _ in $(seq 1 200); do
  grep -q '^ready$' "$simout" && break
  if ! kill -0 "$sim" 2>/dev/null; then
    cat "$simout" >&2
    exit 1
  fi
  sleep 0.1
done
grep -q '^ready$' "$simout" || { echo "the simulator did not start" >&2; cat "$simout" >&2; exit 1; }
echo "== simulator: $(grep '^listening https' "$simout" | cut -d' ' -f2)"

echo "== refreshing the city and rubric lists"
"$bin/kestrune-cli" --data-dir "$data" --refresh-cities --refresh-rubrics

echo "== harvesting $city: $rubric1, $rubric2"
"$bin/kestrune-cli" --data-dir "$data" --city "$city" --rubric "$rubric1" --rubric "$rubric2" --zip --emails

stop_sim
trap - EXIT

table="$(ls -t "$data"/data*.csv | head -n 1)"
rows=$(($(wc -l <"$table") - 1))
echo
echo "== data table: $table ($rows firms; Windows-1251, ';' between cells)"
echo "== its first rows:"
head -n 4 "$table" | iconv -f CP1251 -t UTF-8 | tr -d '\r'

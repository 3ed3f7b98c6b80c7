#!/usr/bin/env bash
# One harvest split by city over several kestrune-cli processes on this machine (GNU parallel),
# each in a data directory of its own, then their final tables merged into one.
#
#   scripts/harvest-parallel.sh CITIES_FILE RUBRICS_FILE JOBS OUT
#
#   CITIES_FILE   one city a line, its display name as in cities.txt (UTF-8)
#   RUBRICS_FILE  one rubric or group a line, as --rubric takes it (UTF-8)
#   JOBS          how many processes run at once
#   OUT           the merged table, e.g. all.csv (OUT.xlsx beside it per [output] Workbook)
#
# Environment:
#   KESTRUNE_CLI       the program (default: kestrune-cli beside this script's build/bin/, else on PATH)
#   KESTRUNE_TEMPLATE  the data directory every process starts from: its files (cities.txt,
#                      categories.txt, kestrune.ini, skip.txt, proxy.txt, ...) are copied (default: .)
#                      Its subdirectory slotN/ (N = 1..JOBS), when present, adds or replaces files
#                      for the processes of slot N: slot1/proxy.txt, slot2/proxy.txt, ... give each
#                      process its own address towards the service.
#   KESTRUNE_ARGS      further harvest options for every city, e.g. "--zip --emails"
#   KESTRUNE_WORK      where the per-city data directories stay (default: OUT.parts/); emptied first
#
# Exit status: 0 every city completed and the merge was written; 3 as 0, but some city gave
# something up (kestrune-cli's exit status 3); 1 a city's harvest or the merge failed (the other
# cities' tables, and the current.csv of a city that stopped, are still merged); 2 a usage error.
set -uo pipefail

# One city in the slot parallel gives it: harvest_one RUBRICS_FILE WORK SEQ SLOT CITY
harvest_one() {
  local rubrics="$1" work="$2" seq="$3" slot="$4" city="$5"
  local dir
  dir="$work/$(printf '%04d' "$seq")"
  mkdir -p "$dir"
  find "$KESTRUNE_TEMPLATE" -maxdepth 1 -type f -exec cp {} "$dir/" \;
  if [ -d "$KESTRUNE_TEMPLATE/slot$slot" ]; then
    find "$KESTRUNE_TEMPLATE/slot$slot" -maxdepth 1 -type f -exec cp {} "$dir/" \;
  fi
  printf '%s\n' "$city" >"$dir/city.txt"
  local args=() line
  while IFS= read -r line || [ -n "$line" ]; do
    line="${line%$'\r'}"
    [ -n "${line//[[:space:]]/}" ] && args+=(--rubric "$line")
  done <"$rubrics"
  # shellcheck disable=SC2086 # KESTRUNE_ARGS is a list of options
  "$KESTRUNE_CLI" --data-dir "$dir" --city "$city" "${args[@]}" ${KESTRUNE_ARGS:-} >"$dir/output.txt" 2>&1
  local status=$?
  echo "$status" >"$dir/status.txt"
  echo "[$seq] $city: exit status $status ($dir)"
  return 0
}

if [ "${1:-}" = "--one" ]; then
  shift
  harvest_one "$@"
  exit $?
fi

usage() {
  awk 'NR > 1 && /^#/ { sub(/^# ?/, ""); print; next } NR > 1 { exit }' "$0" >&2
  exit 2
}

[ $# -eq 4 ] || usage
cities="$1" rubrics="$2" jobs="$3" out="$4"
[ -r "$cities" ] || { echo "harvest-parallel: cannot read $cities" >&2; exit 2; }
[ -r "$rubrics" ] || { echo "harvest-parallel: cannot read $rubrics" >&2; exit 2; }
[[ "$jobs" =~ ^[1-9][0-9]*$ ]] || { echo "harvest-parallel: JOBS must be a positive number, not '$jobs'" >&2; exit 2; }
command -v parallel >/dev/null || { echo "harvest-parallel: GNU parallel is missing (scripts/setup.sh installs it)" >&2; exit 2; }

here="$(cd "$(dirname "$0")" && pwd)"
if [ -z "${KESTRUNE_CLI:-}" ]; then
  if [ -x "$here/../build/bin/kestrune-cli" ]; then
    KESTRUNE_CLI="$here/../build/bin/kestrune-cli"
  else
    KESTRUNE_CLI=kestrune-cli
  fi
fi
export KESTRUNE_CLI KESTRUNE_ARGS="${KESTRUNE_ARGS:-}"
export KESTRUNE_TEMPLATE="${KESTRUNE_TEMPLATE:-.}"
[ -d "$KESTRUNE_TEMPLATE" ] || { echo "harvest-parallel: no template directory $KESTRUNE_TEMPLATE" >&2; exit 2; }

work="${KESTRUNE_WORK:-$out.parts}"
rm -rf "$work"
mkdir -p "$work"

# Blank lines and the CR of CR LF files are no cities.
sed 's/\r$//' "$cities" | grep -v '^[[:space:]]*$' |
  parallel --will-cite --jobs "$jobs" --line-buffer "$0" --one "$rubrics" "$work" '{#}' '{%}' '{}'

failed=0
tables=()
for dir in "$work"/*/; do
  dir="${dir%/}"
  status="$(cat "$dir/status.txt" 2>/dev/null || echo none)"
  if [ "$status" = 3 ]; then
    echo "harvest-parallel: $(cat "$dir/city.txt"): completed but gave something up, see $dir/output.txt" >&2
    [ "$failed" = 0 ] && failed=3
  elif [ "$status" != 0 ]; then
    echo "harvest-parallel: $(cat "$dir/city.txt"): the harvest did not complete (exit status $status), see $dir/output.txt" >&2
    failed=1
  fi
  found=0
  for table in "$dir"/data*.csv; do
    [ -f "$table" ] && tables+=("$table") && found=1
  done
  # A city that stopped early still leaves what it saved before its last work item.
  if [ "$found" = 0 ] && [ "$status" != 0 ] && [ "$status" != 3 ] && [ -f "$dir/current.csv" ]; then
    echo "harvest-parallel: $(cat "$dir/city.txt"): merging its current.csv, saved before it stopped" >&2
    tables+=("$dir/current.csv")
  fi
done

if [ ${#tables[@]} -eq 0 ]; then
  echo "harvest-parallel: no city produced a table; nothing to merge" >&2
  exit 1
fi
"$KESTRUNE_CLI" --data-dir "$KESTRUNE_TEMPLATE" --merge "$out" "${tables[@]}" || failed=1
exit "$failed"

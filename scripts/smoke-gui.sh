#!/usr/bin/env bash
# The window as an operator sees it, under a virtual X server with a window manager (openbox), on
# a 1366x768 screen at scale 1 and 1.5 and on a 1920x1080 one:
#   1. a first start without the list files: no warning, the empty lists say how to fill them;
#   2. a normal start: the window within the screen; the rubric filter's dialog (Ctrl+F); the
#      rubric bank's list taking the keyboard (Ctrl+K);
#   3. the window-manager tests of the window test program, which fail when a command lies outside
#      the screen or under another view (the rubric bank included), or the rubric list or the log
#      shows fewer than eight rows: at the first start, on the query tab, maximised and restored
#      (back to the pixel), and through a run against the simulator with a filter, a failure pause,
#      a pause and a lost list, with its results tab and its end panel.
# Screenshots of each state go to a directory per screen under the output directory. .ci/run runs it.
#   scripts/smoke-gui.sh [output-dir]      (default build/smoke-gui)
# BUILD_DIR selects the build tree (default build); it needs the kestrune and test_unit_gui targets.
# UPDATE_DOCS=1 copies the mid-run screenshot of the 1366x768 screen to docs/window.png.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${BUILD_DIR:-build}"
out="${1:-$build/smoke-gui}"
exe="$build/bin/kestrune"
tests="$build/bin/test_unit_gui"
for f in "$exe" "$tests"; do
  [ -x "$f" ] || { echo "no $f: build the kestrune and test_unit_gui targets first" >&2; exit 1; }
done
mkdir -p "$out"
out="$(cd "$out" && pwd)"
exe="$(cd "$(dirname "$exe")" && pwd)/$(basename "$exe")"
tests="$(cd "$(dirname "$tests")" && pwd)/$(basename "$tests")"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/data" "$work/empty"
# Reference files as the program writes them: Windows-1251, CR LF.
python3 - "$work/data" <<'PY'
import sys, os
d = sys.argv[1]
def write(name, lines):
    with open(os.path.join(d, name), "wb") as f:
        f.write("".join(l + "\r\n" for l in lines).encode("cp1251"))
write("cities.txt", [
    "Екатеринбург=1|Екатеринбург, Берёзовский, Верхняя Пышма",
    "Москва=32|Москва, Зеленоград, Химки",
    "Новосибирск=1|Новосибирск, Бердск, Обь",
    "Омск=11|Омск",
    "Санкт-Петербург=38|Санкт-Петербург, Пушкин, Колпино",
    "Алматы (kz)=67|Алматы",
])
write("categories.txt", [
    "Досуг / Развлечения / Общественное питание",
    "     Банкетные залы",
    "     Кафе",
    "     Рестораны",
    "Автосервис / Автотовары",
    "     Автомойки",
    "     Шиномонтаж",
    "Медицина / Здоровье",
    "     Аптеки",
    "     Стоматологические клиники",
])
write("keywords.txt", ["ремонт авто", "Ленина, 10"])
PY

run_on_screen() { # SIZE SCALE
  local dir="$out/$1-$2x"
  mkdir -p "$dir"
  echo "== screen $1 at scale $2"
  QT_SCALE_FACTOR="$2" xvfb-run -a -s "-screen 0 ${1}x24" bash -s "$exe" "$tests" "$work" "$dir" <<'INNER'
set -euo pipefail
exe="$1"; tests="$2"; work="$3"; out="$4"
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done' EXIT

# Waits up to $2 tenths of a second (300 by default: a loaded machine is slow to start the program)
# for a window whose name is $1.
wait_window() {
  for _ in $(seq 1 "${2:-300}"); do
    xwininfo -root -tree 2>/dev/null | grep -q "\"$1\"" && return 0
    sleep 0.1
  done
  [ -n "${3:-}" ] || echo "no window \"$1\"" >&2
  return 1
}
# Presses the keys $2 in the main window until a window named $1 opens: a key pressed while the
# window manager is still handing the focus over is lost, so it is pressed again, up to five times.
key_until_window() {
  for _ in 1 2 3 4 5; do
    xdotool windowactivate --sync "$(printf '%d' "$(window_id Kestrune)")" key "$2" || true
    wait_window "$1" 60 quiet && return 0
  done
  echo "no window \"$1\" after pressing $2" >&2
  return 1
}
# The id of the program's window whose name starts with $1 (not the 1x1 group leader of the
# same name).
window_id() {
  { xwininfo -root -tree | grep "\"$1[^\"]*\": (\"kestrune\"" || true; } | head -n1 | awk '{print $1}'
}

openbox & pids+=($!)
for _ in $(seq 1 100); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
  sleep 0.1
done

echo "1. a first start without the list files"
rm -rf "$work/empty"; mkdir -p "$work/empty"
"$exe" --data-dir "$work/empty" & pid=$!; pids+=($pid)
for _ in $(seq 1 100); do
  main="$(window_id Kestrune)"
  [ -n "$main" ] && xwininfo -id "$main" | grep -q IsViewable && break
  sleep 0.1
done
sleep 1.5
if xwininfo -root -tree | grep -q '"Архив распакован не полностью"'; then
  echo "a first start still warns about the archive" >&2; exit 1
fi
import -window root "$out/first-start.png"
kill "$pid"; wait "$pid" 2>/dev/null || true

echo "2. a normal start"
"$exe" --data-dir "$work/data" & pid=$!; pids+=($pid)
for _ in $(seq 1 300); do
  main="$(window_id Kestrune)"
  [ -n "$main" ] && xwininfo -id "$main" | grep -q IsViewable && break
  sleep 0.1
done
sleep 1
# The main window and its frame within the screen.
python3 - "$(xwininfo -root | awk '/Width:/{w=$2} /Height:/{h=$2} END{print w, h}')" \
  "$(xwininfo -id "$(window_id Kestrune)" -frame 2>/dev/null || xwininfo -id "$(window_id Kestrune)")" <<'PY'
import sys, re
sw, sh = map(int, sys.argv[1].split())
info = sys.argv[2]
x = int(re.search(r"Absolute upper-left X:\s+(-?\d+)", info).group(1))
y = int(re.search(r"Absolute upper-left Y:\s+(-?\d+)", info).group(1))
w = int(re.search(r"Width:\s+(\d+)", info).group(1))
h = int(re.search(r"Height:\s+(\d+)", info).group(1))
if x < 0 or y < 0 or x + w > sw or y + h > sh:
    sys.exit("the main window (%d,%d %dx%d) lies outside the %dx%d screen" % (x, y, w, h, sw, sh))
PY
import -window root "$out/start.png"
key_until_window "Фильтрация списка" ctrl+f
sleep 0.5
import -window root "$out/filter-dialog.png"
xdotool key Escape
sleep 0.3
xdotool windowactivate --sync "$(printf '%d' "$(window_id Kestrune)")" key ctrl+k
sleep 0.5
import -window root "$out/bank-by-keyboard.png"
kill "$pid"; wait "$pid" 2>/dev/null || true

echo "3. the window-manager tests: the fit at the start, maximised and restored, and through a run"
KESTRUNE_SCREENSHOT_DIR="$out" QT_QPA_PLATFORM=xcb "$tests" --gtest_filter='WindowManager.*' --gtest_brief=1
INNER
}

run_on_screen 1366x768 1
run_on_screen 1366x768 1.5
run_on_screen 1920x1080 1
if [ "${UPDATE_DOCS:-}" = 1 ]; then
  mkdir -p docs
  # The screen's empty black edges cut off, and fewer colours: a small file.
  convert "$out/1366x768-1x/mid-run.png" -trim +repage -colors 128 PNG8:docs/window.png
  echo "docs/window.png updated"
fi
echo "screenshots: $out"

#!/usr/bin/env bash
# Starts the real window program under a virtual X server with a small data directory, waits
# for the rubric bank to come up beside the main window and saves a screenshot.
#   scripts/smoke-gui.sh [screenshot.png]      (default build/screenshot.png)
# BUILD_DIR selects the build tree (default build).
set -euo pipefail
cd "$(dirname "$0")/.."
out="${1:-build/screenshot.png}"
build="${BUILD_DIR:-build}"
exe="$build/bin/kestrune"
[ -x "$exe" ] || { echo "no $exe: build the kestrune target first" >&2; exit 1; }
mkdir -p "$(dirname "$out")"
out="$(cd "$(dirname "$out")" && pwd)/$(basename "$out")"

data="$(mktemp -d)"
trap 'rm -rf "$data"' EXIT
# Reference files as the program writes them: Windows-1251, CR LF.
python3 - "$data" <<'PY'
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

xvfb-run -a -s "-screen 0 1600x900x24" bash -s "$exe" "$data" "$out" <<'INNER'
set -euo pipefail
exe="$1"; data="$2"; out="$3"
"$exe" --data-dir "$data" &
pid=$!
trap 'kill "$pid" 2>/dev/null || true' EXIT
# The bank comes up about a second after the main window.
shown=""
for _ in $(seq 1 100); do
  if command -v xwininfo >/dev/null; then
    if xwininfo -root -tree 2>/dev/null | grep -q '"Копилка рубрик"'; then
      shown=yes; sleep 0.5; break
    fi
  else
    sleep 3; shown=yes; break
  fi
  kill -0 "$pid" 2>/dev/null || { echo "kestrune ended early" >&2; exit 1; }
  sleep 0.1
done
[ -n "$shown" ] || { echo "the rubric bank never showed" >&2; exit 1; }
import -window root "$out"
INNER
echo "screenshot: $out"

#!/usr/bin/env bash
# Proves the Debian package as an administrator and an operator would meet it: builds it from an
# already built tree, checks it with lintian (an error fails), installs it with apt-get, runs the
# installed kestrune-cli with no --data-dir as a user whose home is a fresh folder (its files must
# land in that user's data folder), removes the package and checks that /usr/bin is clean.
# Installs and removes a system package: run it as root (or with sudo) on a machine it may change.
#   scripts/package-check.sh      BUILD_DIR selects the build tree (default: build/)
set -euo pipefail
cd "$(dirname "$0")/.."

build="${BUILD_DIR:-build}"
SUDO=""
if [ "$(id -u)" != 0 ]; then SUDO=sudo; fi
export DEBIAN_FRONTEND=noninteractive
# Other jobs of the machine may hold dpkg's lock for a moment.
apt_get() { $SUDO apt-get -q -y -o DPkg::Lock::Timeout=120 "$@" </dev/null; }

if ! out="$(cmake --build "$build" --target package 2>&1)"; then
  echo "$out" >&2
  exit 1
fi
version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")"
deb="$(cd "$build" && pwd)/kestrune_${version}_$(dpkg --print-architecture).deb"
[ -f "$deb" ] || { echo "no package at $deb" >&2; exit 1; }
echo "== package: $(basename "$deb"), depends on: $(dpkg-deb -f "$deb" Depends)"

echo "== lintian"
lintian --fail-on error --tag-display-limit 0 "$deb"

tmp="$(mktemp -d)"
sim=""
cleanup() {
  if [ -n "$sim" ]; then
    kill -INT "$sim" 2>/dev/null || true
    wait "$sim" 2>/dev/null || true
  fi
  if dpkg-query -W -f='${Status}' kestrune 2>/dev/null | grep -q "ok installed"; then
    apt_get remove kestrune >/dev/null || true
  fi
  rm -rf "$tmp"
}
trap cleanup EXIT

echo "== apt-get install"
apt_get install "$deb" >/dev/null
for f in /usr/bin/kestrune /usr/bin/kestrune-cli /usr/share/applications/kestrune.desktop \
  /usr/share/icons/hicolor/scalable/apps/kestrune.svg /usr/share/icons/hicolor/48x48/apps/kestrune.png \
  /usr/share/man/man1/kestrune-cli.1.gz /usr/share/doc/kestrune/README.md /usr/share/doc/kestrune/copyright; do
  [ -f "$f" ] || { echo "the package did not install $f" >&2; exit 1; }
done
got="$(/usr/bin/kestrune-cli --version)"
[ "$got" = "kestrune-cli $version" ] || { echo "kestrune-cli --version said: $got" >&2; exit 1; }
got="$(/usr/bin/kestrune --version)"
[ "$got" = "kestrune $version" ] || { echo "kestrune --version said: $got" >&2; exit 1; }
echo "== $(/usr/bin/kestrune-cli --version), $got"

# The installed program's data folder for a user whose home is $tmp/home; the simulator's
# kestrune.ini must be there before the program starts.
home="$tmp/home"
data="$home/.local/share/kestrune"
mkdir -p "$data"
simout="$tmp/sim.out"
"$build/bin/kestrune-dirsim" --seed 7 --firms 300 --site-hang 0 --write-ini "$data" >"$simout" 2>&1 &
sim=$!
for _ in $(seq 1 200); do
  grep -q '^ready$' "$simout" && break
  kill -0 "$sim" 2>/dev/null || break
  sleep 0.1
done
grep -q '^ready$' "$simout" || { echo "the simulator did not start" >&2; cat "$simout" >&2; exit 1; }

as_user() { (cd "$tmp" && env -u XDG_DATA_HOME HOME="$home" /usr/bin/kestrune-cli "$@" </dev/null); }
echo "== harvest with the installed kestrune-cli, HOME=$home"
as_user --refresh-cities --refresh-rubrics >"$tmp/refresh.log"
city=Новосибирск
as_user --city "$city" --rubric Кафе >"$tmp/harvest.log"
table="$(ls "$data"/data*.csv 2>/dev/null | head -n 1)"
[ -n "$table" ] || { echo "no table in $data" >&2; cat "$tmp/harvest.log" >&2; exit 1; }
echo "== $(($(wc -l <"$table") - 1)) firms of $city in ${table#"$tmp"/}"
if ls /usr/bin | grep -q '^data.*\.csv$\|^log-.*\.txt$\|^current\.csv$'; then
  echo "the installed program wrote its files beside itself in /usr/bin" >&2
  exit 1
fi

# A user whose data folder cannot be created: one line and status 2, nothing started.
bad="$tmp/bad-home"
mkdir -p "$bad"
: >"$bad/.local"
status=0
(cd "$tmp" && env -u XDG_DATA_HOME HOME="$bad" /usr/bin/kestrune-cli --refresh-cities </dev/null \
  >"$tmp/bad.out" 2>"$tmp/bad.err") || status=$?
if [ "$status" != 2 ] || [ "$(wc -l <"$tmp/bad.err")" != 1 ] || ! grep -q "Не удалось создать папку данных" "$tmp/bad.err"; then
  echo "a data folder that cannot be created: status $status, said:" >&2
  cat "$tmp/bad.err" "$tmp/bad.out" >&2
  exit 1
fi
echo "== a data folder that cannot be created: $(cat "$tmp/bad.err")"

echo "== apt-get remove"
apt_get remove kestrune >/dev/null
if ls /usr/bin | grep -q kestrune; then
  echo "/usr/bin still holds: $(ls /usr/bin | grep kestrune)" >&2
  exit 1
fi
echo "== package check passed"

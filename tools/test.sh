#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs what is missing, builds everything and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/deps.sh test

jobs=$(nproc)

# The sources' layout and licence lines.
tools/check-format.sh

# The program, its tests and benchmarks.
cmake --preset default
cmake --build --preset default -j "$jobs"
ctest --preset default -j "$jobs"

# The model and its platform layer again, under the sanitizers.
cmake --preset asan
cmake --build --preset asan -j "$jobs"
ctest --preset asan -j "$jobs"

# Arbitrary bytes as a high-score file, for a minute, from the kept seeds.
cmake --preset fuzz
cmake --build --preset fuzz -j "$jobs"
ctest --preset fuzz

# The program, its tests and the model's tests for Windows, run under Wine in
# the C locale and in German (code page 1252), Polish (1250), Russian (1251)
# and Japanese (932) -- Wine takes the ANSI code page from the Unix locale --
# the window's on a display of their own (Xvfb, on a display number it picks
# itself), then the window's once more at 192 dpi. The model's tests built
# for UTF-8 (65001) run in each, the window's in UTF-8 in the first. One
# fresh prefix and one wineserver, kept running between the tests, serve all
# runs: starting Wine afresh per test is slow. Within a locale the tests run
# in parallel, the window's beside the model's.
cmake --preset mingw
cmake --build --preset mingw -j "$jobs"
export HOF_WINEPREFIX
HOF_WINEPREFIX=$(mktemp -d "${TMPDIR:-/tmp}/hof-wine.XXXXXX")
wineserver=/usr/lib/wine/wineserver64
[ -x "$wineserver" ] || wineserver=wineserver
xvfb_pid=
stop_wine() {
  WINEPREFIX=$HOF_WINEPREFIX "$wineserver" -k 2>/dev/null || true
  [ -z "$xvfb_pid" ] || kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$HOF_WINEPREFIX"
}
trap stop_wine EXIT
exec {display_fd}<> <(:)
Xvfb -displayfd "$display_fd" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
read -r -t 30 -u "$display_fd" display_number
exec {display_fd}>&-
export DISPLAY=:$display_number
WINEPREFIX=$HOF_WINEPREFIX "$wineserver" -p
# The prefix is set up once here, not inside the first test's discovery,
# which has a time limit.
tools/wine-run.sh cmd /c exit 0
# The installer's test, with a prefix of its own, and the window's in UTF-8,
# whose code page its manifest sets, run in the first locale alone. Russian
# runs with English messages (LC_MESSAGES), as an English Windows whose
# language for programs without Unicode is Russian: Wine's Russian message
# box names its button "ОК", in Cyrillic, where the window's rows expect the
# "OK" of the other languages.
skip=()
for locale in C de_DE.UTF-8 pl_PL.UTF-8 ru_RU.UTF-8:C ja_JP.UTF-8; do
  lang=${locale%%:*}
  messages=
  [ "$locale" = "$lang" ] || messages=${locale#*:}
  echo "Windows tests under Wine, LANG=$lang${messages:+ LC_MESSAGES=$messages}"
  LC_ALL= LC_MESSAGES=$messages LANGUAGE= LANG=$lang ctest --preset mingw -j "$jobs" "${skip[@]}"
  skip=(-E '^(installer|window_test_utf8)$')
done
echo "The Windows zip"
(cd build-mingw && cpack -G ZIP >/dev/null)
zip=build-mingw/ruhmeshalle-$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build-mingw/CMakeCache.txt)-win64.zip
listing=$(cd build-mingw && cmake -E tar tf "../$zip" | sort)
expected=$(printf '%s\n' LIESMICH.txt LIZENZ.txt ruhmeshalle.exe | sort)
[ "$listing" = "$expected" ] || { printf '%s holds:\n%s\nnot:\n%s\n' "$zip" "$listing" "$expected" >&2; exit 1; }
unpacked=$(mktemp -d)
(cd "$unpacked" && cmake -E tar xf "$OLDPWD/$zip")
for f in LIESMICH.txt LIZENZ.txt; do
  # Windows' line ends alone: every line ends in CR LF.
  if grep -q $'[^\r]$' "$unpacked/$f" || ! grep -q $'\r$' "$unpacked/$f"; then
    echo "$zip: $f has line ends other than CR LF" >&2
    exit 1
  fi
done
rm -rf "$unpacked"
echo "The Windows window at 192 dpi"
tools/wine-run.sh reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d 192 /f >/dev/null
HOF_DPI=192 ctest --preset mingw -R '^window_test$'

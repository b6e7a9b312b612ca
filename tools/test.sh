#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs what is missing, builds everything and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/deps.sh test

jobs=$(nproc)

# The sources' layout, licence lines and pipelines.
tools/check-sources.sh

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
# shellcheck source=tools/wine-session.sh
source tools/wine-session.sh
tools/test-windows.sh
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

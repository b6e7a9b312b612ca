#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the build into a temporary DESTDIR and checks it from there: the
# library through consumer projects (find_package, add_subdirectory, a
# shared library, pkg-config, the README's example), the program, its desktop
# entry and AppStream data, its window on an X server, and the Debian
# packages under lintian.
# Usage: install_test.sh SOURCE_DIR BUILD_DIR VERSION
set -euo pipefail
src=$1 build=$2 version=$3
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

root=$tmp/root
DESTDIR=$root cmake --install "$build" --prefix /usr >/dev/null

# The library: the header pulls in the standard library alone and carries
# the project's version.
header=$(find "$root" -name uHigh.h)
[ -n "$header" ] || fail "no header installed"
! grep -E '#include *[<"](Q|platform/)' "$header" || fail "the installed header pulls in more than the standard library"
grep -q "#define UHIGH_VERSION_STRING \"$version\"" "$(dirname "$header")/uHighVersion.h" ||
  fail "the installed header does not say version $version"
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
[ -f "$root/usr/lib/$multiarch/libuhigh.a" ] || fail "libuhigh.a is not in the multiarch folder lib/$multiarch"

# A consumer runs and prints the ranking of the scores it saved and loaded.
check_run() {  # name program
  (cd "$tmp" && "$2" "$tmp/scores-$1") > "$tmp/ranking-$1"
  cmp "$tmp/ranking-$1" "$src/tests/consumer/expected.txt" || fail "$1 printed another ranking"
  [ "$(stat -c %s "$tmp/scores-$1")" -eq 75 ] || fail "$1's file is not three records"
}

# Through find_package of the installed copy, as a program and as a shared
# library.
cmake -S "$src/tests/consumer" -B "$tmp/consumer" -G Ninja -DCMAKE_PREFIX_PATH="$root/usr" >/dev/null
cmake --build "$tmp/consumer" >/dev/null
check_run find_package "$tmp/consumer/app"
check_run shared_library "$tmp/consumer/app_shared"
echo "ok: consumer through find_package, as a program and as a shared library"

# Through add_subdirectory of the checkout: the library alone, no Qt, no
# tests, no installing of the program, no CPack settings of its own.
cmake -S "$src/tests/consumer" -B "$tmp/subdir" -G Ninja -DUHIGH_SOURCE_DIR="$src" > "$tmp/subdir.log"
cmake --build "$tmp/subdir" >/dev/null
check_run add_subdirectory "$tmp/subdir/app"
check_run add_subdirectory_shared "$tmp/subdir/app_shared"
! grep -qE '^(Qt6_DIR|GTest_DIR|benchmark_DIR):' "$tmp/subdir/CMakeCache.txt" || fail "the subproject looked for Qt, GoogleTest or Google Benchmark"
[ ! -e "$tmp/subdir/CPackConfig.cmake" ] || fail "the subproject set CPack up"
DESTDIR=$tmp/subdir-root cmake --install "$tmp/subdir" >/dev/null
[ -z "$(find "$tmp/subdir-root" -type f 2>/dev/null)" ] || fail "the subproject installed files into its parent's install"
echo "ok: consumer through add_subdirectory, as a program and as a shared library"

# Through pkg-config, which finds the installed module by its folder.
export PKG_CONFIG_PATH=$root/usr/lib/$multiarch/pkgconfig
[ "$(pkg-config --modversion uhigh)" = "$version" ] || fail "pkg-config gives another version"
# shellcheck disable=SC2046  # the flags are words
c++ -std=c++20 -o "$tmp/pc_app" "$src/tests/consumer/main.cpp" "$src/tests/consumer/ranking.cpp" $(pkg-config --cflags --libs uhigh)
check_run pkg-config "$tmp/pc_app"
echo "ok: consumer through pkg-config"

# The README's example, exactly as the README shows it.
awk '/^## Using the table/ {in_part = 1} in_part && /^```cpp$/ {code = 1; next}
     code && /^```$/ {exit} code {print}' "$src/README.md" > "$tmp/readme.cpp"
[ -s "$tmp/readme.cpp" ] || fail "no C++ example found in the README"
# shellcheck disable=SC2046
c++ -std=c++20 -Wall -Wextra -Werror -o "$tmp/readme" "$tmp/readme.cpp" $(pkg-config --cflags --libs uhigh)
mkdir "$tmp/readme-run"
(cd "$tmp/readme-run" && "$tmp/readme") > "$tmp/readme.out"
grep -q "library $version" "$tmp/readme.out" || fail "the README's example printed: $(cat "$tmp/readme.out")"
[ "$(stat -c %s "$tmp/readme-run/scores.dat")" -eq 50 ] || fail "the README's example did not save two records"
echo "ok: the README's example compiles and runs"

# The program and its desktop integration.
program=$root/usr/games/ruhmeshalle
if [ -x "$program" ]; then
  desktop=$(find "$root/usr/share/applications" -name '*.desktop')
  metainfo=$(find "$root/usr/share/metainfo" -name '*.metainfo.xml')
  echo "desktop-file-validate: $(desktop-file-validate "$desktop" 2>&1 && echo clean)"
  echo "appstreamcli validate --pedantic:"
  appstreamcli validate --no-net --pedantic "$metainfo" | sed 's/^/  /'
  icon=$(sed -n 's/^Icon=//p' "$desktop")
  for size in 16x16 24x24 32x32 48x48 256x256; do
    [ -f "$root/usr/share/icons/hicolor/$size/apps/$icon.png" ] || fail "no $size icon"
  done
  [ -f "$root/usr/share/icons/hicolor/scalable/apps/$icon.svg" ] || fail "no scalable icon"
  [ -f "$root/usr/share/man/man6/ruhmeshalle.6.gz" ] || fail "no manual page"
  echo "ok: desktop entry, metainfo, icons and manual page"

  # It starts and keeps running on the offscreen platform...
  status=0
  QT_QPA_PLATFORM=offscreen timeout 3 "$program" || status=$?
  [ "$status" -eq 124 ] || fail "the program ended by itself on the offscreen platform (status $status)"
  # ...and shows its window on a real X server. Xvfb picks a free display
  # itself and names it once it accepts clients.
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$tmp/display" 2>/dev/null &
  xvfb=$!
  for _ in $(seq 100); do [ -s "$tmp/display" ] && break; sleep 0.1; done
  [ -s "$tmp/display" ] || fail "Xvfb did not start"
  export DISPLAY=:$(head -n1 "$tmp/display")
  "$program" 2>/dev/null &
  pid=$!
  # It takes well under a second, but far longer on a loaded machine: wait
  # for as long as the program runs, up to a minute.
  window=
  for _ in $(seq 600); do
    window=$(xwininfo -root -tree 2>/dev/null | awk '$2 == "\"Form1\":" {print $1; exit}' || true)
    [ -n "$window" ] && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  wm_class=
  [ -z "$window" ] || wm_class=$(xprop -id "$window" WM_CLASS 2>/dev/null || true)
  kill "$pid" "$xvfb" 2>/dev/null || true
  wait "$pid" "$xvfb" 2>/dev/null || true
  unset DISPLAY
  [ -n "$window" ] || fail "no window named Form1 appeared"
  echo "ok: the installed program shows its window Form1"
  # A dock matches the window to its entry by the class part of WM_CLASS.
  startup_class=$(sed -n 's/^StartupWMClass=//p' "$desktop")
  echo "$wm_class; StartupWMClass=$startup_class"
  [ -n "$startup_class" ] || fail "the desktop entry has no StartupWMClass"
  case $wm_class in
    *", \"$startup_class\"") ;;
    *) fail "the window's WM_CLASS ($wm_class) does not match StartupWMClass=$startup_class" ;;
  esac
  echo "ok: the window's WM_CLASS matches the desktop entry"
fi

# The Debian packages: what they hold, and lintian finds no error or warning.
(cd "$tmp" && cpack --config "$build/CPackConfig.cmake" -B "$tmp/packages" >/dev/null)
for deb in "$tmp"/packages/*.deb; do
  echo "== $(basename "$deb")"
  dpkg-deb -f "$deb" Package Version Section Maintainer Depends Description | sed 's/^/  /'
  dpkg-deb -c "$deb" | awk '{print "  " $NF}'
done > "$tmp/contents"
cat "$tmp/contents"
grep -q 'libuhigh-dev' "$tmp/contents" || fail "no development package"
grep -q 'usr/include/uhigh/uHigh.h' "$tmp/contents" || fail "the header is not packaged"
grep -q 'uHighConfigVersion.cmake' "$tmp/contents" || fail "the CMake package is not packaged"
grep -q "usr/lib/$multiarch/pkgconfig/uhigh.pc" "$tmp/contents" || fail "the pkg-config module is not packaged"
if [ -x "$program" ]; then
  grep -q 'usr/games/ruhmeshalle' "$tmp/contents" || fail "the program is not packaged"
  grep -q 'Depends:.*libqt6widgets6' "$tmp/contents" || fail "the program's package does not depend on Qt"
  for dep in qt6-qpa-plugins qt6-translations-l10n fonts-wine; do
    grep -q "Depends:.*$dep" "$tmp/contents" || fail "the program's package does not depend on $dep"
  done
fi
echo "lintian --info --display-info --pedantic:"
status=0
lintian --info --display-info --pedantic --fail-on error,warning "$tmp"/packages/*.deb > "$tmp/lintian" 2>&1 || status=$?
sed 's/^/  /' "$tmp/lintian"
[ "$status" -eq 0 ] || fail "lintian found errors or warnings"
! grep -qE '^[EW]:' "$tmp/lintian" || fail "lintian found errors or warnings"
echo "ok: Debian packages, lintian clean"

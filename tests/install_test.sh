#!/usr/bin/env bash
# Installs the build into a temporary DESTDIR and checks it from there: the
# library through a consumer project, the program, its desktop entry and
# AppStream data, and the Debian packages.
# Usage: install_test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
src=$1 build=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

root=$tmp/root
DESTDIR=$root cmake --install "$build" --prefix /usr >/dev/null

# The library: another project finds it, builds against it and runs.
header=$(find "$root" -name uHigh.h)
[ -n "$header" ] || fail "no header installed"
! grep -E '#include *[<"](Q|platform/)' "$header" || fail "the installed header pulls in more than the standard library"
cmake -S "$src/tests/consumer" -B "$tmp/consumer" -G Ninja -DCMAKE_PREFIX_PATH="$root/usr" >/dev/null
cmake --build "$tmp/consumer" >/dev/null
"$tmp/consumer/app" "$tmp/scores" > "$tmp/ranking"
cmp "$tmp/ranking" "$src/tests/consumer/expected.txt" || fail "the consumer printed another ranking"
[ "$(stat -c %s "$tmp/scores")" -eq 75 ] || fail "the consumer's file is not three records"
echo "ok: consumer project"

# The program and its desktop integration.
program=$root/usr/bin/ruhmeshalle
if [ -x "$program" ]; then
  desktop=$(find "$root/usr/share/applications" -name '*.desktop')
  metainfo=$(find "$root/usr/share/metainfo" -name '*.metainfo.xml')
  desktop-file-validate "$desktop"
  appstreamcli validate --no-net --pedantic "$metainfo"
  icon=$(sed -n 's/^Icon=//p' "$desktop")
  for size in 16x16 24x24 32x32 48x48 256x256; do
    [ -f "$root/usr/share/icons/hicolor/$size/apps/$icon.png" ] || fail "no $size icon"
  done
  [ -f "$root/usr/share/icons/hicolor/scalable/apps/$icon.svg" ] || fail "no scalable icon"
  echo "ok: desktop entry, metainfo and icons"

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
  DISPLAY=:$(head -n1 "$tmp/display") "$program" 2>/dev/null &
  pid=$!
  # It takes well under a second, but far longer on a loaded machine: wait
  # for as long as the program runs, up to a minute.
  shown=0
  for _ in $(seq 600); do
    windows=$(DISPLAY=:$(head -n1 "$tmp/display") xwininfo -root -tree 2>/dev/null || true)
    case $windows in *'"Form1"'*) shown=1; break ;; esac
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill "$pid" "$xvfb" 2>/dev/null || true
  wait "$pid" "$xvfb" 2>/dev/null || true
  [ "$shown" -eq 1 ] || fail "no window named Form1 appeared"
  echo "ok: the installed program shows its window"
fi

# The Debian packages.
(cd "$tmp" && cpack --config "$build/CPackConfig.cmake" -B "$tmp/packages" >/dev/null)
for deb in "$tmp"/packages/*.deb; do
  echo "== $(basename "$deb")"
  dpkg-deb -I "$deb" | sed -n 's/^ \(Package\|Version\|Depends\): /  \1: /p'
  dpkg-deb -c "$deb" | awk '{print "  " $NF}'
done > "$tmp/contents"
cat "$tmp/contents"
grep -q 'libuhigh-dev' "$tmp/contents" || fail "no development package"
grep -q 'usr/include/uhigh/uHigh.h' "$tmp/contents" || fail "the header is not packaged"
grep -q 'uHighConfigVersion.cmake' "$tmp/contents" || fail "the CMake package is not packaged"
if [ -x "$program" ]; then
  grep -q 'usr/bin/ruhmeshalle' "$tmp/contents" || fail "the program is not packaged"
  grep -q 'Depends:.*libqt6widgets6' "$tmp/contents" || fail "the program's package does not depend on Qt"
  grep -q 'Depends:.*qt6-qpa-plugins' "$tmp/contents" || fail "the program's package does not depend on Qt's platform plugins"
fi
echo "ok: Debian packages"

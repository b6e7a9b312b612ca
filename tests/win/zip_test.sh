#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Windows zip as a user unpacks it, made by cpack into the test's own
# folder: one folder named for the program and version, holding the
# program and its two texts for players with Windows' line ends; the
# program in it and the one linked carry the build's time in their PE
# headers, not the clock's.
#   zip_test.sh <build dir> <version> <SOURCE_DATE_EPOCH of the build> <program>
set -euo pipefail
build=$1 version=$2 epoch=$3 program=$4
tmp=$(mktemp -d "${TMPDIR:-/tmp}/hof-zip.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# Not the build's folder: cpack stages and writes into the test's own; in a
# time zone far from UTC, which the zip's times must not show.
(cd "$tmp" && env -u SOURCE_DATE_EPOCH TZ=Asia/Tokyo cpack --config "$build/CPackConfig.cmake" -B "$tmp/packages" >/dev/null)
name=ruhmeshalle-$version-win64
zip=$tmp/packages/$name.zip
[ -f "$zip" ] || fail "cpack made no $name.zip: $(ls "$tmp/packages")"
listing=$(cd "$tmp" && cmake -E tar tf "$zip" | sort)
expected=$(printf "%s/%s\n" "$name" LIESMICH.txt "$name" LIZENZ.txt "$name" ruhmeshalle.exe | sort)
[ "$listing" = "$expected" ] || fail "$name.zip holds:
$listing
not:
$expected"
echo "ok: $name.zip holds $name/ with the program and its two texts"
# Each file's time, a DOS time (local, to two seconds), is the build's in
# UTC, as a user's unzip shows it in any time zone's builds.
times=$(python3 -c 'import sys, zipfile
for i in zipfile.ZipFile(sys.argv[1]).infolist(): print("%04d-%02d-%02d %02d:%02d:%02d" % i.date_time)' "$zip" | sort -u)
expected=$(TZ=UTC date -d "@$((epoch - epoch % 2))" '+%Y-%m-%d %H:%M:%S')
[ "$times" = "$expected" ] || fail "the zip's files are dated $times, not the build's $expected (UTC)"
echo "ok: the zip's files are dated $expected, the build's time in UTC"
mkdir "$tmp/unpacked"
(cd "$tmp/unpacked" && cmake -E tar xf "$zip")
for f in LIESMICH.txt LIZENZ.txt; do
  # Windows' line ends alone: every line ends in CR LF.
  if grep -q $'[^\r]$' "$tmp/unpacked/$name/$f" || ! grep -q $'\r$' "$tmp/unpacked/$name/$f"; then
    fail "$f has line ends other than CR LF"
  fi
done
echo "ok: the texts have CR LF line ends"

# The PE header's time stamp: the 32-bit field 8 bytes after the "PE\0\0"
# signature, whose offset is at 0x3c.
pe_time() {
  local offset
  offset=$(od -An -tu4 -j60 -N4 "$1" | tr -d ' ')
  [ "$(od -An -c -j "$offset" -N2 "$1" | tr -d ' ')" = PE ] || fail "$1 is not a PE file"
  od -An -tu4 -j $((offset + 8)) -N4 "$1" | tr -d ' '
}
for exe in "$program" "$tmp/unpacked/$name/ruhmeshalle.exe"; do
  stamp=$(pe_time "$exe")
  [ "$stamp" = "$epoch" ] || fail "$exe is stamped $stamp ($(date -u -d "@$stamp")), not the build's $epoch"
done
echo "ok: the linked and the zipped program carry the build's time, $epoch"

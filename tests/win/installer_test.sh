#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Windows installer as a Windows user meets it, under Wine in a prefix
# of its own inside the test's folder: installed without questions, it puts
# the program and its texts into Program Files\Ruhmeshalle, a Start-menu
# entry and an entry in the installed programs; the entry starts the
# installed program, which shows its window; its texts read the same in
# Russian, Japanese and German Wine; the next release, built from the tree,
# replaces it; removed, it leaves nothing.
#   installer_test.sh <source dir> <build dir> <version> <SOURCE_DATE_EPOCH of the build>
# Needs the display of the test command (DISPLAY) and msitools.
set -uo pipefail
src=$1 build=$2 version=$3 epoch=$4
msi=$build/ruhmeshalle-$version-win64.msi
[ -f "$msi" ] || { echo "no installer $msi (cmake --build builds it)" >&2; exit 1; }

tmp=$(mktemp -d "${TMPDIR:-/tmp}/hof-installer.XXXXXX")
export HOF_WINEPREFIX=$tmp/prefix
# Nothing of Wine's may reach the user's files: no desktop menus made from
# the Start menu, and a home of the test's own.
export HOME=$tmp/home XDG_DATA_HOME=$tmp/home/share XDG_CONFIG_HOME=$tmp/home/config XDG_CACHE_HOME=$tmp/home/cache
export WINEDLLOVERRIDES="winemenubuilder.exe=d"
mkdir -p "$HOME"
wineserver=/usr/lib/wine/wineserver64
[ -x "$wineserver" ] || wineserver=wineserver
finish() {
  WINEPREFIX=$HOF_WINEPREFIX "$wineserver" -k 2>/dev/null
  rm -rf "$tmp"
}
trap finish EXIT
wine() { "$src/tools/wine-run.sh" "$@"; }

failed=0
row() {  # row <name> <command...>: one checked point
  local name=$1
  shift
  if "$@"; then
    echo "ok   $name"
  else
    echo "FAIL $name"
    failed=1
  fi
}

c=$HOF_WINEPREFIX/drive_c
dir="$c/Program Files/Ruhmeshalle"
# The Start menu of all users, where Windows puts a machine's shortcuts;
# Wine puts them into the user's.
links=("$c/ProgramData/Microsoft/Windows/Start Menu/Programs/Ruhmeshalle.lnk"
  "$c/users/$(id -un)/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Ruhmeshalle.lnk")
link_file() {
  local l
  for l in "${links[@]}"; do [ -e "$l" ] && { echo "$l"; return; }; done
  echo "${links[0]}"
}
uninstall='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall'
product_code() { msiinfo export "$1" Property | sed -n 's/^ProductCode\t\(.*\)\r\?$/\1/p' | tr -d '\r'; }
# The values of a key, as "name=data" lines, or nothing when it is missing.
values() {
  wine reg query "$1" 2>/dev/null | tr -d '\r' |
    LC_ALL=C sed -n 's/^    \([^ ]*\)    REG_[A-Z_]*    \(.*\)$/\1=\2/p'
}
has() { grep -qxF -- "$2" <<<"$1"; }
# Whether a file holds a text as UTF-16, as shell links hold their paths.
utf16_in() { printf %s "$1" | iconv -f UTF-8 -t UTF-16LE >"$tmp/needle" && grep -qaF -f <(LC_ALL=C tr -d '\n' <"$tmp/needle") "$2"; }
# The installed programs' entry of a product, as "name"="data" lines in
# UTF-8, whatever the locale's code page.
entry_text() {
  wine reg export "$uninstall\\$1" "Z:$tmp/entry.reg" /y >/dev/null 2>&1 &&
    iconv -f UTF-16 -t UTF-8 "$tmp/entry.reg" | tr -d '\r'
}
# A shell link's description and working folder (without a backslash at its
# end), as "name=..." and "workdir=..." lines: its string data, after the header and the optional
# item list and link info, holds them as counted strings, where its flags
# say they are there.
link_strings() {
  python3 - "$1" <<'PY'
import struct, sys
data = open(sys.argv[1], "rb").read()
flags = struct.unpack_from("<I", data, 0x14)[0]
at = 0x4C
if flags & 0x1:
    at += 2 + struct.unpack_from("<H", data, at)[0]
if flags & 0x2:
    at += struct.unpack_from("<I", data, at)[0]
wide = flags & 0x80
found = {}
for bit, key in ((0x4, "name"), (0x8, "relative"), (0x10, "workdir"), (0x20, "arguments"), (0x40, "icon")):
    if flags & bit:
        count = struct.unpack_from("<H", data, at)[0]
        size = count * 2 if wide else count
        found[key] = data[at + 2 : at + 2 + size].decode("utf-16-le" if wide else "cp1252")
        at += 2 + size
# Wine counts the strings' ending NUL too, and ends a folder with a backslash.
print("name=" + found.get("name", "").rstrip("\0"))
print("workdir=" + found.get("workdir", "").rstrip("\0").rstrip("\\"))
PY
}
# How many entries of the installed programs are named Ruhmeshalle.
entries_named() {
  wine reg query "$uninstall" /s 2>/dev/null | tr -d '\r' | grep -cx '    DisplayName    REG_SZ    Ruhmeshalle'
}
crlf_only() { [ -s "$1" ] && ! tr -d '\r' <"$1" | cmp -s - "$1" && [ "$(grep -c $'[^\r]$' "$1")" -eq 0 ]; }

# ---- the installer's tables ---------------------------------------------------
# Every version, the first included, carries this upgrade code: with another
# one, a new version would install beside the old instead of replacing it.
row "the upgrade code is every version's" bash -c \
  "msiinfo export '$msi' Property | tr -d '\r' | grep -xF \$'UpgradeCode\t{FE9DDE5F-B23D-49B7-A5D5-A0BE372D9B85}' >/dev/null"
# The program is a versioned file (its version block's version, in US
# English), which Windows Installer replaces by version, not by date.
row "the File table gives the program version $version, language 1033" bash -c \
  "msiinfo export '$msi' File | tr -d '\r' | awk -F '\t' '\$1 == \"ruhmeshalle.exe\" {print \$5 \" \" \$6}' | grep -xF '$version 1033' >/dev/null"
# A 64-bit package in German, under a package code of its own.
row "the package is x64 and German (1031), with a package code" bash -c \
  "msiinfo suminfo '$msi' | grep -xF 'Template: x64;1031' >/dev/null &&
   msiinfo suminfo '$msi' | grep -xE 'Revision number \\(UUID\\): \\{[0-9A-F-]{36}\\}' >/dev/null"
# The database's code page is that of its strings (1252): with none, each
# system reads them in its own ANSI code page ("fьr" in Russian).
row "the database's code page is its strings', 1252" bash -c \
  "msiinfo export '$msi' _ForceCodepage | tr -d '\r' | grep -xF \$'1252\t_ForceCodepage' >/dev/null"
# Its summary's texts are read in the summary's code page (1252), in which
# wixl does not write them: they are ASCII, which reads alike in both.
row "the summary's texts are ASCII" bash -c "! msiinfo suminfo '$msi' | LC_ALL=C grep -n '[^ -~]'"
# Built without SOURCE_DATE_EPOCH in the environment, it carries the build's
# time all the same.
row "the installer is dated by the build's time" bash -c \
  "TZ=UTC msiinfo suminfo '$msi' | grep -xF 'Created: $(TZ=UTC LC_ALL=C date -d "@$epoch" '+%a %b %e %H:%M:%S %Y')' >/dev/null"

# ---- installed, as a user does with the installer alone --------------------
wine wineboot -i >/dev/null 2>&1
wine msiexec /i "Z:$msi" /qn
row "msiexec /i returns 0" [ $? -eq 0 ]
for f in ruhmeshalle.exe LIESMICH.txt LIZENZ.txt; do
  row "Program Files\\Ruhmeshalle\\$f" [ -s "$dir/$f" ]
done
row "the installed program is the built one, stripped" cmp -s "$dir/ruhmeshalle.exe" "$build/packaging/windows/stage/ruhmeshalle.exe"
row "LIESMICH.txt has CR LF line ends alone" crlf_only "$dir/LIESMICH.txt"
row "LIZENZ.txt has CR LF line ends alone" crlf_only "$dir/LIZENZ.txt"
row "LIESMICH.txt is German and says nothing is saved" grep -q "speichert nichts" "$dir/LIESMICH.txt"
row "LIESMICH.txt puts the ranking left of the fields" grep -q "Rangliste steht im großen Feld links neben den Eingabefeldern" \
  <(tr -d '\r\n' <"$dir/LIESMICH.txt" | tr -s ' ')
link=$(link_file)
row "Start menu: Ruhmeshalle.lnk" [ -s "$link" ]
# A shell link holds its target and icon as UTF-16 text.
row "the shortcut starts the installed program" utf16_in "ruhmeshalle.exe" "$link"
row "the shortcut has the icon" utf16_in "ruhmeshalle.ico" "$link"
shortcut=$(link_strings "$link")
row "the shortcut starts the program in its folder" has "$shortcut" 'workdir=C:\Program Files\Ruhmeshalle'
row "the shortcut's description" has "$shortcut" "name=Bestenliste für Spielergebnisse"

code=$(product_code "$msi")
entry=$(values "$uninstall\\$code")
row "installed programs: DisplayName" has "$entry" "DisplayName=Ruhmeshalle"
row "installed programs: Publisher" has "$entry" "Publisher=The Ruhmeshalle authors"
row "installed programs: DisplayVersion" has "$entry" "DisplayVersion=$version"
# The icon of an entry is the product's icon, which Windows Installer keeps
# in its own key of the product (by the code's packed form).
packed=$(sed -E 's/^\{(.{8})-(.{4})-(.{4})-(.{4})-(.{12})\}$/\1 \2 \3 \4\5/' <<<"$code" |
  awk '{ r = ""; for (i = 1; i <= 3; i++) { s = ""; for (j = length($i); j > 0; j--) s = s substr($i, j, 1); r = r s }
         for (j = 1; j < length($4); j += 2) r = r substr($4, j + 1, 1) substr($4, j, 1); print r }')
icon=$(values "HKLM\\Software\\Classes\\Installer\\Products\\$packed" | sed -n 's/^ProductIcon=//p')
row "installed programs: the icon" grep -qi 'Installer\\{.*}\\ruhmeshalle\.ico$' <<<"$icon"
row "installed programs: the icon's file" [ -s "$c/windows/Installer/$code/ruhmeshalle.ico" ]
row "installed programs: the licence" env LC_ALL=C grep -q '^Comments=.*MIT-Lizenz' <<<"$entry"
row "installed programs: the comment" grep -qxF '"Comments"="Bestenliste für Spielergebnisse. MIT-Lizenz, siehe LIZENZ.txt."' \
  <(entry_text "$code")
row "installed programs: removed by msiexec /x" grep -qi "^UninstallString=.*msiexec.*/x *$code" <<<"$entry"
row "installed programs: the install folder" grep -qi '^InstallLocation=C:\\Program Files\\Ruhmeshalle\\$' <<<"$entry"
row "installed programs: the text for players" grep -qi '^ReadMe=C:\\Program Files\\Ruhmeshalle\\LIESMICH.txt$' <<<"$entry"

# ---- the installed program starts from the Start menu and shows its window -
# Its window is the form's, of the installed program's process.
window_shown() { xwininfo -root -tree 2>/dev/null | grep -F '"Form1": ("ruhmeshalle.exe" "ruhmeshalle.exe")' >/dev/null; }
wait_for() {  # wait_for <seconds> <command...>
  local end=$((SECONDS + $1))
  shift
  until "$@"; do
    [ $SECONDS -lt $end ] || return 1
    sleep 0.2
  done
}
row "no window of the program before it starts" bash -c "! xwininfo -root -tree 2>/dev/null | grep -F '(\"ruhmeshalle.exe\"' >/dev/null"
timeout 60 "$src/tools/wine-run.sh" start /unix "$link" >/dev/null 2>&1
row "the Start-menu entry starts the program, which shows its window" wait_for 20 window_shown
wine taskkill /im ruhmeshalle.exe >/dev/null 2>&1
row "the program ends when its window is closed" wait_for 10 bash -c "! xwininfo -root -tree 2>/dev/null | grep -F '(\"ruhmeshalle.exe\"' >/dev/null"

# ---- its texts in other code pages ------------------------------------------
# Installed in a Russian (1251), a Japanese (932) and a German (1252) Wine,
# the entry's comment and the shortcut's description read "für" in each.
wine msiexec /x "Z:$msi" /qn
for locale in ru_RU.UTF-8 ja_JP.UTF-8 de_DE.UTF-8; do
  LC_ALL= LANG=$locale wine msiexec /i "Z:$msi" /qn
  row "$locale: msiexec /i returns 0" [ $? -eq 0 ]
  row "$locale: the comment reads \"für\"" \
    grep -qxF '"Comments"="Bestenliste für Spielergebnisse. MIT-Lizenz, siehe LIZENZ.txt."' <(entry_text "$code")
  row "$locale: the shortcut's description reads \"für\"" \
    has "$(link_strings "$(link_file)")" "name=Bestenliste für Spielergebnisse"
  LC_ALL= LANG=$locale wine msiexec /x "Z:$msi" /qn
  row "$locale: msiexec /x returns 0" [ $? -eq 0 ]
done
wine msiexec /i "Z:$msi" /qn
row "msiexec /i once more returns 0" [ $? -eq 0 ]

# ---- the installer's reproducible codes and dates -----------------------------
build_msi() {  # build_msi <stage> <file>
  cmake -DWIXL="$(command -v wixl)" -DMSIBUILD="$(command -v msibuild)" -DFAKETIME="$(command -v faketime)" \
    -DTEMPLATE="$src/packaging/windows/ruhmeshalle.wxs.in" -DSTAGE="$1" \
    -DVERSION="$version" -DOUT="$2" -P "$src/packaging/windows/msi.cmake" >/dev/null
}
package_code() { msiinfo suminfo "$1" | sed -n 's/^Revision number (UUID): //p'; }
stage=$build/packaging/windows/stage
SOURCE_DATE_EPOCH=1766275200 build_msi "$stage" "$tmp/same.msi"
sleep 1
SOURCE_DATE_EPOCH=1766275200 build_msi "$stage" "$tmp/again.msi"
row "the same inputs and SOURCE_DATE_EPOCH give the same installer" cmp -s "$tmp/same.msi" "$tmp/again.msi"
row "the installer is dated by SOURCE_DATE_EPOCH" bash -c "TZ=UTC msiinfo suminfo '$tmp/same.msi' | grep -x 'Created: Sun Dec 21 00:00:00 2025' >/dev/null"
# A shipped file's bytes changed, nothing else: another package, so another
# package code (Windows Installer takes two packages with one code for one),
# the same product.
cp -r "$stage" "$tmp/changed-stage"
printf '\r\n' >>"$tmp/changed-stage/LIESMICH.txt"
SOURCE_DATE_EPOCH=1766275200 build_msi "$tmp/changed-stage" "$tmp/changed.msi"
row "a changed file's bytes change the package code" \
  bash -c '[ -n "$1" ] && [ -n "$2" ] && [ "$1" != "$2" ]' _ "$(package_code "$tmp/same.msi")" "$(package_code "$tmp/changed.msi")"
row "a changed file's bytes keep the product code" [ "$(product_code "$tmp/changed.msi")" = "$code" ]

# ---- the next release replaces it (a major upgrade) ------------------------
# Releases made from the tree as a developer makes them: the version raised
# in CMakeLists.txt, with its entry in CHANGELOG.md above the current one's.
# Windows Installer compares only the first three fields of a version: a
# release that raises only the fourth would install beside this one, so the
# build refuses it; the next patch release builds and replaces this one.
release_tree() {  # release_tree <folder> <version>: configures its build
  mkdir -p "$1"
  if git -C "$src" rev-parse --git-dir >/dev/null 2>&1; then
    (cd "$src" && git ls-files -z --cached --others --exclude-standard | tar -c --null -T - -f -) | tar -x -C "$1" -f -
  else
    (cd "$src" && find . -path './build*' -prune -o -type f -print0 | tar -c --null -T - -f -) | tar -x -C "$1" -f -
  fi
  sed -i "s/^set(hof_version $version)\$/set(hof_version $2)/" "$1/CMakeLists.txt"
  grep -qxF "set(hof_version $2)" "$1/CMakeLists.txt" || return 1
  awk -v entry="## [$2] - 2026-12-22" -v current="## [$version]" '
    !done && index($0, current) == 1 { print entry "\n\n### Fixed\n\n- The next release.\n"; done = 1 }
    { print }' "$src/CHANGELOG.md" >"$1/CHANGELOG.md"
  cmake -S "$1" -B "$1/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DHOF_TESTS=OFF -DHOF_BENCH=OFF \
    -DHOF_INSTALL_TEST=OFF -DCMAKE_TOOLCHAIN_FILE="$1/cmake/mingw-w64-x86_64.cmake" >"$1.log" 2>&1
}
IFS=. read -r major minor patch tweak <<<"$version"
fourth=$major.$minor.$patch.$((${tweak:-0} + 1))
release_tree "$tmp/release-$fourth" "$fourth"
row "release $fourth, which raises the fourth field alone, is refused by the build" \
  bash -c '[ "$1" -ne 0 ] && grep -F "raises none of the first three fields" "$2" >/dev/null' _ $? "$tmp/release-$fourth.log"
next=$major.$minor.$((patch + 1)).0
next_msi=$tmp/release-$next/build/ruhmeshalle-$next-win64.msi
release_tree "$tmp/release-$next" "$next" && cmake --build "$tmp/release-$next/build" --target msi -j 2 >/dev/null
row "release $next builds from the tree with its CHANGELOG entry" [ -s "$next_msi" ]
next_code=$(product_code "$next_msi")
row "version $next has a product code of its own" [ -n "$next_code" ] && [ "$next_code" != "$code" ]
wine msiexec /i "Z:$next_msi" /qn
row "msiexec /i of version $next returns 0" [ $? -eq 0 ]
row "installed programs: version $version is gone" [ -z "$(values "$uninstall\\$code")" ]
row "installed programs: version $next is there" has "$(values "$uninstall\\$next_code")" "DisplayVersion=$next"
row "installed programs: one entry named Ruhmeshalle" [ "$(entries_named)" -eq 1 ]
row "the program is still installed" [ -s "$dir/ruhmeshalle.exe" ]
row "the Start-menu entry is still there" [ -s "$(link_file)" ]
wine msiexec /i "Z:$msi" /qn
row "version $version refuses to install over $next" [ $? -ne 0 ]
row "installed programs: still version $next alone" \
  bash -c '[ -z "$1" ] && grep -qxF "DisplayVersion=$3" <<<"$2"' _ "$(values "$uninstall\\$code")" \
  "$(values "$uninstall\\$next_code")" "$next"
row "installed programs: still one entry named Ruhmeshalle" [ "$(entries_named)" -eq 1 ]

# ---- removed, nothing is left -------------------------------------------------
wine msiexec /x "Z:$next_msi" /qn
row "msiexec /x returns 0" [ $? -eq 0 ]
row "Program Files\\Ruhmeshalle is gone" [ ! -e "$dir" ]
row "the Start-menu entry is gone" [ ! -e "$(link_file)" ]
row "installed programs: no entry" [ -z "$(values "$uninstall\\$next_code")" ]
# Wine writes its registry to the prefix when its server ends.
WINEPREFIX=$HOF_WINEPREFIX "$wineserver" -k 2>/dev/null
WINEPREFIX=$HOF_WINEPREFIX "$wineserver" -w 2>/dev/null
left=$(find "$c" -iname '*ruhmeshalle*' 2>/dev/null)
row "no file of the program's left in the prefix${left:+: $left}" [ -z "$left" ]
left=$(grep -il 'ruhmeshalle' "$HOF_WINEPREFIX"/*.reg 2>/dev/null)
row "nothing of the program's left in the registry${left:+: $left}" [ -z "$left" ]
exit $failed

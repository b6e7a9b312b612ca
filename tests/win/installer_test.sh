#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Windows installer as a Windows user meets it, under Wine in a prefix
# of its own inside the test's folder: installed without questions, it puts
# the program and its texts into Program Files\Ruhmeshalle, a Start-menu
# entry and an entry in the installed programs; the entry starts the
# installed program, which shows its window; the next version replaces it;
# removed, it leaves nothing.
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
wine start /unix "$link" >/dev/null 2>&1
row "the Start-menu entry starts the program, which shows its window" wait_for 20 window_shown
wine taskkill /im ruhmeshalle.exe >/dev/null 2>&1
row "the program ends when its window is closed" wait_for 10 bash -c "! xwininfo -root -tree 2>/dev/null | grep -F '(\"ruhmeshalle.exe\"' >/dev/null"

# ---- the next version replaces it (a major upgrade) ------------------------
IFS=. read -r major minor patch tweak <<<"$version"
next=$major.$minor.$((patch + 1)).${tweak:-0}
build_msi() {  # build_msi <version> <file>
  cmake -DWIXL="$(command -v wixl)" -DMSIBUILD="$(command -v msibuild)" -DFAKETIME="$(command -v faketime)" \
    -DTEMPLATE="$src/packaging/windows/ruhmeshalle.wxs.in" -DSTAGE="$build/packaging/windows/stage" \
    -DVERSION="$1" -DOUT="$2" -P "$src/packaging/windows/msi.cmake" >/dev/null
}
SOURCE_DATE_EPOCH=1766275200 build_msi "$next" "$tmp/next.msi"
row "the installer of version $next builds" [ -s "$tmp/next.msi" ]
sleep 1
SOURCE_DATE_EPOCH=1766275200 build_msi "$next" "$tmp/again.msi"
row "the same inputs and SOURCE_DATE_EPOCH give the same installer" cmp -s "$tmp/next.msi" "$tmp/again.msi"
row "the installer is dated by SOURCE_DATE_EPOCH" bash -c "TZ=UTC msiinfo suminfo '$tmp/next.msi' | grep -x 'Created: Sun Dec 21 00:00:00 2025' >/dev/null"
next_code=$(product_code "$tmp/next.msi")
row "version $next has a product code of its own" [ -n "$next_code" ] && [ "$next_code" != "$code" ]
wine msiexec /i "Z:$tmp/next.msi" /qn
row "msiexec /i of version $next returns 0" [ $? -eq 0 ]
row "installed programs: version $version is gone" [ -z "$(values "$uninstall\\$code")" ]
row "installed programs: version $next is there" has "$(values "$uninstall\\$next_code")" "DisplayVersion=$next"
row "the program is still installed" [ -s "$dir/ruhmeshalle.exe" ]
row "the Start-menu entry is still there" [ -s "$(link_file)" ]
wine msiexec /i "Z:$msi" /qn
row "version $version refuses to install over $next" [ $? -ne 0 ]
row "installed programs: still version $next alone" \
  bash -c '[ -z "$1" ] && grep -qxF "DisplayVersion=$3" <<<"$2"' _ "$(values "$uninstall\\$code")" \
  "$(values "$uninstall\\$next_code")" "$next"

# ---- removed, nothing is left -------------------------------------------------
wine msiexec /x "Z:$tmp/next.msi" /qn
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

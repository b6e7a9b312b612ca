#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the Debian packages that building (run) or testing (test) needs,
# only those that are missing; through sudo when not root.
set -euo pipefail

# The window shows Qt's German texts (qt6-translations-l10n) in the
# Tahoma-compatible font (fonts-wine).
build=(cmake ninja-build g++ qt6-base-dev qt6-base-dev-tools libgl-dev fonts-wine qt6-translations-l10n)
# The Windows installer is built with wixl (its dates fixed by faketime for a
# reproducible build), and read back with msitools.
# cpack needs file and dpkg-dev (dpkg-shlibdeps: without it the program's
# package quietly lacks its Qt dependencies); the install test also lintian
# and pkg-config; the format check clang-format.
test=("${build[@]}" libgtest-dev libgmock-dev googletest libbenchmark-dev
      clang libclang-rt-14-dev xvfb xauth x11-utils
      desktop-file-utils appstream libglib2.0-bin procps dpkg-dev file lintian pkgconf clang-format
      binutils-mingw-w64-x86-64 g++-mingw-w64-x86-64 wine wine64 locales icoutils msitools wixl faketime)
# tools/render-icons.sh
icons=(librsvg2-bin icoutils)
# The layout test reads the form's Designer file with Python's XML parser.
test+=(python3)

case "${1:-}" in
  run) wanted=("${build[@]}") ;;
  test) wanted=("${test[@]}") ;;
  icons) wanted=("${icons[@]}") ;;
  *) echo "usage: $0 run|test|icons" >&2; exit 2 ;;
esac

missing=()
for p in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep 'install ok installed' >/dev/null || missing+=("$p")
done

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  "${sudo[@]}" apt-get update
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
fi

# The Windows tests also run in German, Polish, Russian and Japanese: Wine
# takes the ANSI code page (1252, 1250, 1251, 932) from the Unix locale,
# which must exist for that. (The code-page tests in further locales compile
# theirs into the build folder with localedef, from the sources that the
# package locales installs.)
if [ "$1" = test ]; then
  generate=()
  for l in de_DE pl_PL ru_RU ja_JP; do
    locale -a | grep -x "$l\.utf8" >/dev/null || generate+=("$l")
  done
  if [ ${#generate[@]} -gt 0 ]; then
    echo "Generating the locales ${generate[*]/%/.UTF-8}"
    for l in "${generate[@]}"; do
      "${sudo[@]}" sed -i "s/^# *\($l\.UTF-8 UTF-8\)/\1/" /etc/locale.gen
      grep -qx "$l.UTF-8 UTF-8" /etc/locale.gen || echo "$l.UTF-8 UTF-8" | "${sudo[@]}" tee -a /etc/locale.gen >/dev/null
    done
    "${sudo[@]}" locale-gen
  fi
fi

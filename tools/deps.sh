#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the Debian packages that building (run) or testing (test) needs,
# only those that are missing; through sudo when not root.
set -euo pipefail
cd "$(dirname "$0")/.."

# What building needs is debian/control's Build-Depends, the one list of
# it, installed by `apt-get build-dep ./` (with build-essential) where
# dpkg-checkbuilddeps finds something missing. Running the window also
# needs Qt's German texts (qt6-translations-l10n) and the Tahoma-compatible
# font (fonts-wine), which the program's package depends on.
run=(fonts-wine qt6-translations-l10n)
# The tests, beside those: GoogleTest and Google Benchmark; clang for the
# fuzz target; an X server and its tools for the window's tests; the desktop
# entry's, AppStream data's and packages' checkers; the Windows build with
# MinGW-w64, run under Wine, its installer built with wixl (its dates fixed
# by faketime) and read back with msitools. The install test builds the
# Debian packages with dpkg-buildpackage (dpkg-dev, and debhelper from
# Build-Depends), a second time a day later by faketime and as another user
# (setpriv) in another time zone (tzdata); the format check needs
# clang-format; the manual pages are checked by mandoc.
test=("${run[@]}" libgtest-dev libgmock-dev googletest libbenchmark-dev
      clang libclang-rt-14-dev xvfb xauth x11-utils
      desktop-file-utils appstream libglib2.0-bin procps dpkg-dev file lintian pkgconf clang-format
      util-linux tzdata binutils-mingw-w64-x86-64 g++-mingw-w64-x86-64 wine wine64 locales icoutils
      msitools wixl faketime mandoc)
# tools/render-icons.sh
icons=(librsvg2-bin icoutils)
# The layout test reads the form's Designer file with Python's XML parser.
test+=(python3)
# The system-call count test and the peers' benchmark count with strace; the
# benchmark's peers, GLib and SQLite, are its alone (the library and the
# packages need neither).
test+=(strace libglib2.0-dev libsqlite3-dev)

build_deps=
case "${1:-}" in
  run) wanted=("${run[@]}" dpkg-dev) build_deps=1 ;;
  test) wanted=("${test[@]}") build_deps=1 ;;
  icons) wanted=("${icons[@]}") ;;
  *) echo "usage: $0 run|test|icons" >&2; exit 2 ;;
esac

missing=()
for p in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep 'install ok installed' >/dev/null || missing+=("$p")
done

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
updated=
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  "${sudo[@]}" apt-get update
  updated=1
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
fi
# The build's own dependencies, from debian/control (dpkg-checkbuilddeps is
# dpkg-dev's, installed above).
if [ -n "$build_deps" ] && ! dpkg-checkbuilddeps 2>/dev/null; then
  echo "Installing the Build-Depends of debian/control"
  [ -n "$updated" ] || "${sudo[@]}" apt-get update
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get build-dep -y --no-install-recommends ./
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

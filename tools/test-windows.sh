#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs the Windows tests of the mingw preset's build under Wine, in parallel
# and in one Wine session (tools/wine-session.sh), in five locales and so
# four ANSI code pages, then the window's test once more at 192 dpi: all of
# the Windows tests, as tools/test.sh runs them (it calls this).
# Build first (cmake --preset mingw && cmake --build --preset mingw); any
# arguments go to ctest, e.g. -R '^File' for some of the tests; the 192-dpi
# pass runs where they select the window's test.
# HOF_JOBS sets how many tests run at once (all processors by default).
# Usage: tools/test-windows.sh [ctest arguments]
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=tools/wine-session.sh
source tools/wine-session.sh
# Wine takes the ANSI code page from the Unix locale: 1252 in C and German,
# 1250 in Polish, 1251 in Russian, 932 in Japanese; the model's tests built
# for UTF-8 (65001) run in each. The installer's test, with a prefix of its
# own, the zip's, which no locale reaches, the window's in UTF-8, whose code
# page its manifest sets, and the code-page tests that set a locale of their
# own (code_page_locale.*), and the power cuts of the save, which no code
# page changes, run in the first locale alone. Russian runs with
# English messages (LC_MESSAGES),
# as an English Windows whose language for programs without Unicode is
# Russian: Wine's Russian message box names its button "ОК", in Cyrillic,
# where the window's rows expect the "OK" of the other languages.
skip=()
for locale in C de_DE.UTF-8 pl_PL.UTF-8 ru_RU.UTF-8:C ja_JP.UTF-8; do
  lang=${locale%%:*}
  messages=
  [ "$locale" = "$lang" ] || messages=${locale#*:}
  echo "Windows tests under Wine, LANG=$lang${messages:+ LC_MESSAGES=$messages}"
  LC_ALL= LC_MESSAGES=$messages LANGUAGE= LANG=$lang ctest --preset mingw -j "${HOF_JOBS:-$(nproc)}" "${skip[@]}" "$@"
  skip=(-E '^(installer|windows_zip|window_test_utf8|code_page_locale\..*|Win/PowerCut(InRecovery|GrownSize)?\..*)$')
done

# The window at 192 dpi: the prefix's resolution, which the window scales
# its layout by, set for the rest of the session.
if ctest --preset mingw -N "$@" | grep -E 'Test +#[0-9]+: window_test$' >/dev/null; then
  echo "The Windows window at 192 dpi"
  tools/wine-run.sh reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d 192 /f >/dev/null
  HOF_DPI=192 ctest --preset mingw -R '^window_test$'
fi

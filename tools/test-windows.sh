#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs the Windows tests of the mingw preset's build under Wine, in parallel
# and in one Wine session (tools/wine-session.sh), with LANG=C and with
# LANG=de_DE.UTF-8: as fast as tools/test.sh runs them, which uses it.
# Build first (cmake --preset mingw && cmake --build --preset mingw); any
# arguments go to ctest, e.g. -R '^File' for some of the tests.
# HOF_JOBS sets how many tests run at once (all processors by default).
# Usage: tools/test-windows.sh [ctest arguments]
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=tools/wine-session.sh
source tools/wine-session.sh
for lang in C de_DE.UTF-8; do
  echo "Windows tests under Wine, LANG=$lang"
  LC_ALL= LC_MESSAGES= LANGUAGE= LANG=$lang ctest --preset mingw -j "${HOF_JOBS:-$(nproc)}" "$@"
done

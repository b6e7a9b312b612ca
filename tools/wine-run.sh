#!/usr/bin/env bash
# Runs a Windows program under Wine: the emulator of the mingw preset.
#
# Wine gets a prefix of its own, never the user's: $HOF_WINEPREFIX when set
# (tools/test.sh makes a fresh one per run), otherwise one per user in the
# temporary folder, made on first use.
set -euo pipefail

export WINEDEBUG=-all
export WINEPREFIX=${HOF_WINEPREFIX:-${TMPDIR:-/tmp}/hof-wine-$(id -u)}
# The 64-bit loader itself: the wine script would look for a 32-bit one first.
wine=/usr/lib/wine/wine64
[ -x "$wine" ] || wine=wine
export WINELOADER=$wine

if [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$WINEPREFIX"
  # Tests start in parallel: one of them sets the prefix up.
  (
    flock 9
    [ -f "$WINEPREFIX/system.reg" ] || "$wine" wineboot -i >/dev/null 2>&1
  ) 9>"$WINEPREFIX/.setup.lock"
fi
exec "$wine" "$@"

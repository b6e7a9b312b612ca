#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs a Windows program under Wine: the emulator of the mingw preset.
#
# Wine gets a prefix of its own, never the user's: $HOF_WINEPREFIX when set
# (tools/wine-session.sh makes a fresh one per session, for tools/test.sh and
# tools/test-windows.sh), otherwise one per user in the temporary folder,
# set up on first use.
set -euo pipefail

export WINEDEBUG=-all
export WINEPREFIX=${HOF_WINEPREFIX:-${TMPDIR:-/tmp}/hof-wine-$(id -u)}
# The 64-bit loader itself: the wine script would look for a 32-bit one first.
wine=/usr/lib/wine/wine64
[ -x "$wine" ] || wine=$(command -v wine)
export WINELOADER=$wine

# Debian's Wine comes without its preloader, which reserves Windows' fixed
# addresses before anything else is mapped. Without it the kernel puts the
# loader's heap (brk) anywhere in a gigabyte above the loader, and about one
# start in a few thousand it lands on the page Windows keeps at 0x7ffe0000:
# Wine then exits 1 before the program runs, without a word. With the
# address space not randomized the heap follows the loader, far below; the
# processes that Wine starts inherit this.
fixed=()
if [ ! -x "$wine-preloader" ] && setarch "$(uname -m)" -R true 2>/dev/null; then
  fixed=(setarch "$(uname -m)" -R)
fi

# Tests start in parallel: the first sets the prefix up, the others wait.
# The mark is our own: a running wineserver writes the registry files late.
ready=$WINEPREFIX/.hof-ready
if [ ! -e "$ready" ]; then
  mkdir -p "$WINEPREFIX"
  (
    flock 9
    if [ ! -e "$ready" ]; then
      # Wine's services outlive wineboot: they must not inherit the lock.
      "${fixed[@]}" "$wine" wineboot -i >/dev/null 2>&1 9>&-
      # Wine's own fonts (Tahoma for the window, Marlett for the caption's
      # buttons), as every Windows has its own: Debian's fonts-wine ships
      # them where this Wine does not look.
      if [ -d /usr/share/wine/fonts ]; then
        cp /usr/share/wine/fonts/* "$WINEPREFIX/drive_c/windows/Fonts/"
      fi
      # Windows on a display without a window manager (Xvfb) are Wine's own
      # to manage; otherwise Wine waits seconds for each one to close.
      "${fixed[@]}" "$wine" reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1 9>&-
      touch "$ready"
    fi
  ) 9>"$WINEPREFIX/.hof-setup.lock"
fi
exec "${fixed[@]}" "$wine" "$@"

# SPDX-License-Identifier: MIT
# Sourced by tools/test-windows.sh: one Wine session for a
# run of the Windows tests. A fresh prefix (HOF_WINEPREFIX), one wineserver
# kept running between the tests, since starting Wine afresh per test is
# slow, and an X display of its own (Xvfb, on a display number it picks
# itself, in DISPLAY); all of them are ended and removed when the sourcing
# shell exits. Where a session is already open (HOF_WINE_SESSION, set for
# the scripts that the sourcing shell starts), it is used as it is.
if [ -z "${HOF_WINE_SESSION:-}" ]; then
  export HOF_WINEPREFIX HOF_WINE_SESSION=1
  HOF_WINEPREFIX=$(mktemp -d "${TMPDIR:-/tmp}/hof-wine.XXXXXX")
  hof_wineserver=/usr/lib/wine/wineserver64
  [ -x "$hof_wineserver" ] || hof_wineserver=wineserver
  hof_xvfb_pid=
  hof_stop_wine() {
    WINEPREFIX=$HOF_WINEPREFIX "$hof_wineserver" -k 2>/dev/null || true
    [ -z "$hof_xvfb_pid" ] || kill "$hof_xvfb_pid" 2>/dev/null || true
    rm -rf "$HOF_WINEPREFIX"
  }
  trap hof_stop_wine EXIT
  exec {hof_display_fd}<> <(:)
  Xvfb -displayfd "$hof_display_fd" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
  hof_xvfb_pid=$!
  read -r -t 30 -u "$hof_display_fd" hof_display_number
  exec {hof_display_fd}>&-
  export DISPLAY=:$hof_display_number
  WINEPREFIX=$HOF_WINEPREFIX "$hof_wineserver" -p
  # The prefix is set up once here, not inside the first test's discovery,
  # which has a time limit.
  tools/wine-run.sh cmd /c exit 0
fi

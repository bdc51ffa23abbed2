#!/usr/bin/env bash
# The Windows build's test suites under Wine, in the build's own prefix, with
# one wineserver kept up for the whole run. Windows need an X display under
# Wine: an Xvfb of the run's own, on a display number it picks itself
# (-displayfd), so runs in other folders never meet. It is up before Wine's
# services start, so that they use it, and those start before ctest so that
# they hold none of its output pipes; so does Wine's desktop process, which
# keep_desktop keeps up for the whole run (otherwise a test program starts it
# again, and ctest waits a minute or more for the pipes it took along).
# A test that fails is run once more: Wine's WinHTTP, unlike Windows', now and
# then stalls a loopback exchange when both cores are busy; a fault of ours
# fails twice (the failed first run stays in the output).
#
# usage: scripts/windows-tests.sh <Windows build folder> <jobs>
set -uo pipefail
build=$1
jobs=$2
export WINEPREFIX="$PWD/$build/wine" WINEDEBUG=-all

display_file=$(mktemp)
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$display_file" >/dev/null 2>&1 &
xvfb=$!
for _ in $(seq 100); do [ -s "$display_file" ] && break; sleep 0.1; done
export DISPLAY=":$(cat "$display_file")"
rm -f "$display_file"

[ -d "$WINEPREFIX/drive_c" ] || wineboot -i >/dev/null 2>&1
wineserver -p >/dev/null 2>&1
wineboot >/dev/null 2>&1
wine "$build/tests/keep_desktop.exe" </dev/null >/dev/null 2>&1 &
ctest --test-dir "$build" --output-on-failure -j "$jobs" --repeat until-pass:2
status=$?
wineserver -k
kill "$xvfb"
exit $status

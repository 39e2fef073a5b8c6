#!/usr/bin/env bash
# Runs a Windows test program that shows windows: under a virtual X display, in a prefix of its
# own (GUI_PREFIX) so that the display and the registrations of these tests stay apart from the
# other Wine tests. The Wine server of that prefix ends before the display goes.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
wine_run=$here/../../../cmake/wine-run
: "${GUI_PREFIX:?GUI_PREFIX names the prefix}"
command -v xvfb-run >/dev/null || { echo "run_gui_test: xvfb-run is missing (package xvfb)" >&2; exit 1; }
export VYX_WINEPREFIX=$GUI_PREFIX
exec xvfb-run -a -s "-screen 0 1024x768x24" bash -c '
  "$0" "$@"; rc=$?
  WINEPREFIX=$VYX_WINEPREFIX wineserver -w
  exit $rc' "$wine_run" "$@"

#!/usr/bin/env bash
# Runs the recording host under Wine for every whole-graph case: the built-in live source with
# the DVD preset (the README's command), each preset from its AVI, every input layout, a
# segmented recording and the 5-minute clip with marks. Each run's summary line is kept in
# <dir>/<case>.log for the checks. A run that hangs is stopped after two minutes (each takes a
# few seconds) and counts as failed.
set -uo pipefail
wine_run=$1 record=$2 module=$3 dir=$4
winpath() { echo "Z:${1//\//\\}"; }
"$wine_run" regsvr32 /s "$(winpath "$module")" || { echo "registration failed" >&2; exit 1; }
status=0
run() {  # case, record arguments...
  local name=$1
  shift
  rm -f "$dir/$name".mpg "$dir/$name"-*.mpg
  if timeout -k 10 120 "$wine_run" "$record" "$@" >"$dir/$name.log" 2>&1; then
    tr '\r' '\n' <"$dir/$name.log" | grep '^record:' | tail -n 1
  else
    echo "$name: record failed" >&2
    tr '\r' '\n' <"$dir/$name.log" | tail -n 5 >&2
    status=1
  fi
}
output_of() { winpath "$dir/$1.mpg"; }
input_of() { winpath "$dir/$1.avi"; }
run live_dvd "$(output_of live_dvd)" --preset dvd --duration 4
for preset in dvd svcd vcd mpeg2 mpeg1; do
  input=$preset
  [ $preset = dvd ] && input=dvd_pal
  run "avi_$preset" "$(output_of "avi_$preset")" "$(input_of "$input")" --preset $preset
done
run avi_dvd_ntsc "$(output_of avi_dvd_ntsc)" "$(input_of dvd_ntsc)" --preset dvd
run avi_dvd_50p "$(output_of avi_dvd_50p)" "$(input_of dvd_50p)" --preset dvd
for layout in uyvy i420 yv12; do
  run "layout_$layout" "$(output_of "layout_$layout")" "$(input_of "layout_$layout")" --preset mpeg1
done
run segmented "$(output_of segmented)" "$(input_of dvd_pal)" --preset dvd --segment-size 1048576
run sync_5min "$(output_of sync_5min)" "$(input_of sync_5min)" --preset mpeg1
exit $status

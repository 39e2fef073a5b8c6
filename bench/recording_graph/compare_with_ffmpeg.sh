#!/usr/bin/env bash
# The whole recording graph's cost beside ffmpeg's single-threaded transcode of the same job: a
# 60 s 720x576 YUY2 + PCM AVI to an MPEG-2 + Layer II DVD program stream at 6 Mbit/s. Prints CPU
# seconds (user + sys) and wall time of each run; the recording's CPU includes its Wine server's.
# Where the time goes: the platform's File Source and AVI Splitter alone on the same file (into
# Null Renderers, no clock; read_avi.cpp), a recording from the built-in live source (no file,
# no splitter; paced in real time, and its bars code more cheaply than the test pattern), and
# the per-thread CPU of each run.
#
#   bench/recording_graph/compare_with_ffmpeg.sh [WIN_BUILD_DIR]   (default build/win)
#
# Not run by the tests: it takes a few minutes of one processor.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build/win}" && pwd)
work=$build/bench-recording
mkdir -p "$work"
export WINEPREFIX=$work/prefix WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=
winpath() { echo "Z:${1//\//\\}"; }

input=$work/dvd_60s.avi
[ -f "$input" ] || ffmpeg -v error -y -f lavfi -i "testsrc2=size=720x576:rate=25" \
  -f lavfi -i "sine=frequency=1000:sample_rate=48000" -t 60 -c:v rawvideo -pix_fmt yuyv422 -vtag YUY2 \
  -c:a pcm_s16le -ac 2 "$input"

# A prefix of its own, so that its Wine server serves these runs alone.
[ -f "$WINEPREFIX/system.reg" ] || { wineboot -i >/dev/null 2>&1 || true; }
wine regsvr32 /s "$(winpath "$build/bin/vyxmpeg.ax")"
wineserver -w
wineserver -p60   # stays up between the runs
# The server runs in a folder named after the prefix's device and inode.
server_dir=$(printf 'server-%x-%x' "$(stat -c %d "$WINEPREFIX")" "$(stat -c %i "$WINEPREFIX")")
server_pid() {
  for p in $(pgrep '^wineserver'); do
    [ "$(basename "$(readlink "/proc/$p/cwd" 2>/dev/null)")" = "$server_dir" ] && { echo "$p"; return; }
  done
}
ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
hz=$(getconf CLK_TCK)

# CPU and wall of one command from /usr/bin/time -v.
measure() {  # label, log, command...
  local label=$1 log=$2
  shift 2
  /usr/bin/time -v "$@" >"$log.out" 2>"$log.time" || { echo "$label failed:" >&2; tail -5 "$log.out" "$log.time" >&2; exit 1; }
  awk -v label="$label" -F': ' '
    /User time/ {u = $2} /System time/ {s = $2}
    /Elapsed \(wall clock\)/ {n = split($2, p, ":"); w = 0; for (i = 1; i <= n; i++) w = w * 60 + p[i]}
    /Maximum resident/ {m = $2}
    END {printf "%-34s cpu %7.2f s (user %6.2f, sys %5.2f)  wall %6.2f s  max rss %d MB\n", label, u + s, u, s, w, m / 1024}' "$log.time"
}

reader=$work/read_avi.exe
i686-w64-mingw32-g++ -O2 -municode -static -o "$reader" "$root/bench/recording_graph/read_avi.cpp" \
  -lole32 -loleaut32 -lstrmiids -luuid

# A Windows program, with its Wine server's CPU over the same run and each thread's CPU just
# before the process ends (sampled twice a second).
wine_run() {  # label, log, program, arguments...
  local label=$1 log=$2 program=$3
  shift 3
  local server
  server=$(server_pid)
  [ -n "$server" ] || { echo "no Wine server found for $WINEPREFIX" >&2; exit 1; }
  local before
  before=$(ticks "$server")
  (
    while sleep 0.5; do
      for p in $(pgrep -f "$(basename "$program")" 2>/dev/null); do
        [ "$(readlink "/proc/$p/cwd" 2>/dev/null)" ] || continue
        for t in /proc/$p/task/*; do
          echo "$(basename "$t") $(tr ' ' '_' <"$t/comm") $(awk '{print $14 + $15}' "$t/stat" 2>/dev/null)"
        done
      done
    done
  ) >"$log.threads" 2>/dev/null &
  local sampler=$!
  measure "$label" "$log" wine "$program" "$@"
  kill "$sampler" 2>/dev/null || true
  wait "$sampler" 2>/dev/null || true
  local after
  after=$(ticks "$server")
  awk -v t=$((after - before)) -v hz="$hz" 'BEGIN {printf "%-34s cpu %7.2f s\n", "  its Wine server", t / hz}'
  # The last reading of each thread that used a twentieth of a second or more.
  awk -v hz="$hz" '{last[$1] = $3; name[$1] = $2}
    END {for (k in last) if (last[k] / hz >= 0.05) printf "    thread %-6s %-16s %7.2f s\n", k, name[k], last[k] / hz}' \
    "$log.threads" | sort -k4 -nr
}

echo "60 s of 720x576 YUY2 + 48 kHz stereo PCM to a 6 Mbit/s DVD program stream"
measure "ffmpeg, one thread" "$work/ffmpeg" ffmpeg -v error -y -threads 1 -filter_threads 1 -i "$input" \
  -c:v mpeg2video -threads 1 -b:v 6000000 -maxrate 9800000 -bufsize 1835008 -g 15 -bf 2 \
  -c:a mp2 -b:a 256000 -ar 48000 -f dvd "$work/ffmpeg.mpg"
wine_run "record, File Source + AVI Splitter" "$work/record_avi" "$build/bin/record.exe" \
  "$(winpath "$work/record_avi.mpg")" "$(winpath "$input")" --preset dvd --bitrate 6000000
wine_run "File Source + AVI Splitter alone" "$work/read_avi" "$reader" "$(winpath "$input")"
wine_run "record, built-in live source" "$work/record_live" "$build/bin/record.exe" \
  "$(winpath "$work/record_live.mpg")" --preset dvd --bitrate 6000000 --duration 60
ls -l "$work"/*.mpg | awk '{printf "  %s %d bytes\n", $NF, $5}'

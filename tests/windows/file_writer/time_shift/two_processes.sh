#!/usr/bin/env bash
# Writers and readers of time-shift files in separate processes of one Wine prefix (the
# wineserver shares the named objects): the reader follows a growing file and a wrapping ring
# written by the recording host, a pack pusher with a discontinuity, a writer that is killed,
# and seeks by time in a finished file. ffprobe and ffmpeg check the copies afterwards.
set -uo pipefail
wine_run=$1 record=$2 module=$3 follower=$4 pusher=$5 dir=$6
here=$(cd "$(dirname "$0")" && pwd)
winpath() { echo "Z:${1//\//\\}"; }
mkdir -p "$dir"
rm -f "$dir"/*
"$wine_run" regsvr32 /s "$(winpath "$module")" || { echo "registration failed" >&2; exit 1; }
status=0
follow() {  # name, file, follower arguments...
  local name=$1 file=$2
  shift 2
  timeout -k 5 120 "$wine_run" "$follower" "$(winpath "$file")" "$(winpath "$dir/$name.follow")" "$@" \
    >"$dir/$name.follower.log" 2>&1
}

# A growing file and a 256 KiB ring, each followed while the recording runs.
for c in "grow 0 3" "ring 262144 5"; do
  set -- $c
  follow "$1" "$dir/$1.tsf" &
  reader=$!
  timeout -k 5 120 "$wine_run" "$record" "$(winpath "$dir/$1.tsf")" --time-shift "$2" --duration "$3" --preset mpeg2 \
    >"$dir/$1.record.log" 2>&1 || { echo "$1: record failed" >&2; status=1; }
  wait $reader || { echo "$1: follower failed" >&2; cat "$dir/$1.follower.log" >&2; status=1; }
done

# The pusher's two runs both start at SCR 0; the second is marked as a discontinuity.
follow push "$dir/push.tsf" &
reader=$!
timeout -k 5 60 "$wine_run" "$pusher" "$(winpath "$dir/push.tsf")" >"$dir/push.writer.log" 2>&1 || status=1
wait $reader || { echo "push: follower failed" >&2; status=1; }

# A writer that dies: the blocking read must end soon after.
follow killed "$dir/killed.tsf" &
reader=$!
# wine-run execs wine, so this id is the Windows process itself.
"$wine_run" "$record" "$(winpath "$dir/killed.tsf")" --time-shift 0 --duration 60 --preset mpeg2 \
  >"$dir/killed.record.log" 2>&1 &
writer=$!
sleep 6
kill -KILL $writer
wait $writer 2>/dev/null
wait $reader || { echo "killed: follower failed" >&2; status=1; }

# Seeks by time in the finished growing file: two seconds in, and before the start.
follow seek2s "$dir/grow.tsf" --seek 20000000 || status=1
follow seek0 "$dir/grow.tsf" --seek -5 || status=1

python3 "$here/check_two_processes.py" "$dir" || status=1
exit $status

#!/usr/bin/env bash
# Reads the pages' screenshots with ffmpeg, natively after the Wine tests wrote them: each must
# decode as a PNG of a plausible page size and show more than a few grey levels (not blank).
set -euo pipefail
dir=$1
shift
status=0
for name in "$@"; do
  file=$dir/$name
  if [ ! -s "$file" ]; then
    echo "FAIL $name: missing"
    status=1
    continue
  fi
  size=$(ffprobe -v error -select_streams v:0 -show_entries stream=codec_name,width,height -of csv=p=0 "$file")
  IFS=, read -r codec width height <<<"$size"
  levels=$(ffmpeg -v error -i "$file" -f rawvideo -pix_fmt gray - |
           python3 -c 'import sys; print(len(set(sys.stdin.buffer.read())))')
  if [ "$codec" != png ] || [ "$width" -lt 200 ] || [ "$height" -lt 50 ] || [ "$levels" -lt 8 ]; then
    echo "FAIL $name: $codec ${width}x$height, $levels grey levels"
    status=1
  else
    echo "ok   $name: ${width}x$height, $levels grey levels"
  fi
done
exit $status

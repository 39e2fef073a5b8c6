#!/usr/bin/env bash
# The program stream the Multiplexer test wrote is read by ffprobe with both streams and every
# frame, and its video is the input video byte for byte.
set -euo pipefail
dir=$1
file="$dir/multiplexed.mpg"
streams=$(ffprobe -v error -show_entries stream=codec_name,width,height -of csv=p=0 "$file" | sort)
echo "$streams"
grep -q '^mp2' <<<"$streams" || { echo "no MP2 stream"; exit 1; }
grep -q '^mpeg2video,352,288' <<<"$streams" || { echo "no 352x288 MPEG-2 video stream"; exit 1; }
frames=$(ffprobe -v error -select_streams v -count_frames -show_entries stream=nb_read_frames -of default=nw=1:nk=1 "$file")
echo "video frames: $frames"
[ "$frames" -eq 50 ] || { echo "expected 50 video frames"; exit 1; }
ffmpeg -v error -y -i "$file" -map 0:v -c copy -f mpeg2video "$dir/extracted.m2v"
# The extraction may add a sequence end code.
size=$(stat -c %s "$dir/video.m2v")
cmp -n "$size" "$dir/video.m2v" "$dir/extracted.m2v"
ffmpeg -v error -xerror -i "$file" -f null -
echo "program stream ok"

#!/usr/bin/env bash
# The transcoding graph's stream: ffmpeg decodes it without a complaint, 10 pictures (every
# second of the 20 at 50 Hz) of 720x576, 25 a second.
set -euo pipefail
dir=$1/video_decoder
stream=$dir/transcoded.m2v
[ -s "$stream" ] || { echo "no $stream: the transcoding test did not run"; exit 1; }
errors=$(ffmpeg -v error -f mpegvideo -i "$stream" -f null - 2>&1 || echo "ffmpeg failed")
[ -z "$errors" ] || { echo "ffmpeg: $errors"; exit 1; }
read -r frames size rate < <(ffprobe -v error -count_frames -select_streams v \
  -show_entries stream=nb_read_frames,width,height,r_frame_rate -of csv=p=0 "$stream" |
  awk -F, '{print $4, $1 "x" $2, $3}')
[ "$frames" = 10 ] && [ "$size" = 720x576 ] && [ "$rate" = 25/1 ] ||
  { echo "got $frames pictures of $size at $rate"; exit 1; }
echo "$frames pictures of $size at $rate"

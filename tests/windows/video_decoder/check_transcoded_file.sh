#!/usr/bin/env bash
# The file the whole transcoding graph wrote: ffmpeg decodes it with -xerror and finds the
# input's 24 pictures of 720x576.
set -euo pipefail
dir=$1/video_decoder
file=$dir/transcoded_file.mpg
[ -s "$file" ] || { echo "no $file: the file transcoding test did not run"; exit 1; }
errors=$(ffmpeg -v error -xerror -i "$file" -map 0:v -f null - 2>&1 || echo "ffmpeg failed")
[ -z "$errors" ] || { echo "ffmpeg: $errors"; exit 1; }
input=$(ffprobe -v error -count_frames -select_streams v -show_entries stream=nb_read_frames \
  -of csv=p=0 "$dir/interlaced.m2v" | cut -d, -f1)
read -r frames size < <(ffprobe -v error -count_frames -select_streams v \
  -show_entries stream=nb_read_frames,width,height -of csv=p=0 "$file" |
  awk -F, '{print $3, $1 "x" $2}')
[ "$frames" = "$input" ] && [ "$size" = 720x576 ] ||
  { echo "got $frames pictures of $size, the input has $input"; exit 1; }
echo "$frames pictures of $size, as the input"

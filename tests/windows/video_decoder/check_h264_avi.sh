#!/usr/bin/env bash
# The NV12 pictures the Wine graphs took from each x264 stream equal ffmpeg's decode of it (the
# AVI Splitter's only where the platform's splitter could deliver the stream).
set -euo pipefail
dir=$1/video_decoder
for name in h264_baseline h264_default h264_interlaced; do
  ffmpeg -v error -y -threads 1 -i "$dir/$name.264" -fps_mode passthrough -f rawvideo \
    -pix_fmt nv12 "$dir/${name}_ffmpeg_nv12.yuv"
  cmp "$dir/${name}_samples_nv12.yuv" "$dir/${name}_ffmpeg_nv12.yuv"
  if [ -f "$dir/${name}_avi_nv12.yuv" ]; then cmp "$dir/${name}_avi_nv12.yuv" "$dir/${name}_ffmpeg_nv12.yuv"; fi
done

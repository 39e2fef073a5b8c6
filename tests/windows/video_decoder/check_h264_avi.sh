#!/usr/bin/env bash
# The NV12 pictures the Wine graphs took from the x264 stream equal ffmpeg's decode of it (the
# AVI Splitter's only where the platform's splitter could deliver the stream).
set -euo pipefail
dir=$1/video_decoder
ffmpeg -v error -y -threads 1 -i "$dir/h264_baseline.264" -fps_mode passthrough -f rawvideo \
  -pix_fmt nv12 "$dir/h264_ffmpeg_nv12.yuv"
cmp "$dir/h264_samples_nv12.yuv" "$dir/h264_ffmpeg_nv12.yuv"
if [ -f "$dir/h264_avi_nv12.yuv" ]; then cmp "$dir/h264_avi_nv12.yuv" "$dir/h264_ffmpeg_nv12.yuv"; fi

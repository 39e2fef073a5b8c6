#!/usr/bin/env bash
# The Noise Reduction graph test's inputs: five 352x288 testsrc2 pictures as uncompressed AVIs
# (YUY2, UYVY, I420 and IYUV), and ffmpeg's yuv420p of each for the check afterwards.
set -euo pipefail
out=$1/noise_reduction
mkdir -p "$out"
rm -f "$out"/*.out.yuv
for spec in yuy2:yuyv422:YUY2 uyvy:uyvy422:UYVY i420:yuv420p:I420 iyuv:yuv420p:IYUV; do
  IFS=: read -r name format tag <<<"$spec"
  ffmpeg -v error -y -f lavfi -i testsrc2=size=352x288:rate=25 -frames:v 5 -c:v rawvideo -pix_fmt "$format" \
    -vtag "$tag" "$out/$name.avi"
  ffmpeg -v error -y -i "$out/$name.avi" -pix_fmt yuv420p -f rawvideo "$out/$name.yuv"
done

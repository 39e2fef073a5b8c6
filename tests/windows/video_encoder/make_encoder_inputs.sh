#!/usr/bin/env bash
# Inputs of the Video Encoder's real-picture tests, made by ffmpeg: 2 s of 352x288 test
# pictures at 25 fps as an uncompressed YUY2 AVI and as raw UYVY, I420 and NV12 frames; two
# more YUY2 AVIs for VC-1.
set -euo pipefail
out=$1
mkdir -p "$out"
rm -rf "$out/coded"
src="testsrc=size=352x288:rate=25"
ffmpeg -v error -y -f lavfi -i "$src" -t 2 -c:v rawvideo -pix_fmt yuyv422 "$out/input_yuy2.avi"
# The VC-1 cases: QCIF for the Simple profile, and 720x576 whose fields (each a 720x288
# picture) are 1/50 s apart.
ffmpeg -v error -y -f lavfi -i "testsrc=size=176x144:rate=25" -t 2 -c:v rawvideo -pix_fmt yuyv422 \
  "$out/input_yuy2_qcif.avi"
ffmpeg -v error -y -f lavfi -i "testsrc2=size=720x288:rate=50" -vf tinterlace=merge -t 0.6 -c:v rawvideo \
  -pix_fmt yuyv422 "$out/input_yuy2_576.avi"
for fmt in uyvy422:uyvy yuv420p:i420 nv12:nv12; do
  ffmpeg -v error -y -f lavfi -i "$src" -t 2 -pix_fmt "${fmt%%:*}" -f rawvideo "$out/input_${fmt##*:}.yuv"
done

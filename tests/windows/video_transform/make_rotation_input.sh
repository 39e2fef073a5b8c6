#!/usr/bin/env bash
# The Video Rotation graph test's input: five 720x480 testsrc2 pictures as raw NV12.
set -euo pipefail
out=$1/video_rotation
mkdir -p "$out"
rm -f "$out/output.nv12"
ffmpeg -v error -y -f lavfi -i testsrc2=size=720x480:rate=25 -frames:v 5 -pix_fmt nv12 -f rawvideo "$out/input.nv12"

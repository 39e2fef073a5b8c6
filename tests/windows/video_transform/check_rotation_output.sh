#!/usr/bin/env bash
# The frames the Video Rotation filter gave under Wine against ffmpeg's transpose=clock of the
# same input, both compared as yuv420p.
set -euo pipefail
dir=$1/video_rotation
[ -s "$dir/output.nv12" ] || { echo "no output.nv12 from the graph test" >&2; exit 1; }
ffmpeg -v error -y -f rawvideo -pix_fmt nv12 -s 720x480 -i "$dir/input.nv12" -vf transpose=clock \
  -pix_fmt yuv420p -f rawvideo "$dir/expected.yuv"
ffmpeg -v error -y -f rawvideo -pix_fmt nv12 -s 480x720 -i "$dir/output.nv12" \
  -pix_fmt yuv420p -f rawvideo "$dir/got.yuv"
if cmp -s "$dir/expected.yuv" "$dir/got.yuv"; then
  echo "ok: $(($(stat -c %s "$dir/got.yuv") / (480 * 720 * 3 / 2))) frames equal ffmpeg's transpose=clock"
else
  cmp "$dir/expected.yuv" "$dir/got.yuv" | head -1 >&2
  exit 1
fi

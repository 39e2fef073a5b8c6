#!/usr/bin/env bash
# The engine's unfiltered pictures of each MPEG-4 AVI's stream, written by the Wine test once the
# Video Decoder's pictures equalled the engine's with the post-filter the filter chose, against
# ffmpeg's decode of the same file (ffmpeg has no output post-filter), paired by index as raw
# files: as many pictures, and every picture's luma at least its stream's floor in dB (the two
# decoders' inverse DCTs differ in the last bit only).
# Arguments: the fixture folder, then name:floor pairs.
set -euo pipefail
dir=$1/video_decoder_mpeg4
shift
for pair in "$@"; do
  name=${pair%%:*}
  floor=${pair#*:}
  ours=$dir/${name}_decoded.nv12
  peer=$dir/$name.ffmpeg.yuv
  [ -s "$ours" ] || { echo "no $ours: the graph test did not run"; exit 1; }
  frame=$((352 * 288 * 3 / 2))
  ours_count=$(($(stat -c %s "$ours") / frame))
  peer_count=$(($(stat -c %s "$peer") / frame))
  [ "$ours_count" -eq "$peer_count" ] || { echo "$name: $ours_count pictures, ffmpeg $peer_count"; exit 1; }
  ffmpeg -v error -f rawvideo -pix_fmt nv12 -s 352x288 -i "$ours" -f rawvideo -pix_fmt yuv420p -s 352x288 \
    -i "$peer" -lavfi "[0:v]format=yuv420p[a];[a][1:v]psnr=stats_file=$dir/$name.psnr" -f null -
  python3 - "$dir/$name.psnr" "$name" "$floor" "$peer_count" <<'PY'
import sys
path, name, floor, count = sys.argv[1], sys.argv[2], float(sys.argv[3]), int(sys.argv[4])
values = []
for line in open(path):
    fields = dict(f.split(':', 1) for f in line.split())
    values.append(float('inf') if fields['psnr_y'] == 'inf' else float(fields['psnr_y']))
assert len(values) == count, (name, len(values), count)
worst = min(values)
identical = sum(v == float('inf') for v in values)
print(f"{name}: {count} pictures, luma worst {worst:.2f} dB, {identical} identical")
assert worst >= floor, f"{name}: picture {values.index(worst)} at {worst:.2f} dB, floor {floor}"
PY
done

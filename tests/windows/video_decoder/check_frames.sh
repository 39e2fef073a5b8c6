#!/usr/bin/env bash
# The times and field flags the Video Decoder delivered under Wine against ffprobe's frames of
# the same stream: as many pictures, 40 ms apart in order, FIELD1FIRST (4) exactly where ffprobe
# reports top field first, never WEAVE (8) on an interlaced frame, REPEAT_FIELD (64) only with
# repeat_pict.
set -euo pipefail
dir=$1/video_decoder
frames=$dir/interlaced_frames.txt
[ -s "$frames" ] || { echo "no $frames: the graph test did not run"; exit 1; }
ffprobe -v error -select_streams v -show_entries frame=interlaced_frame,top_field_first,repeat_pict \
  -of csv=p=0 "$dir/interlaced.m2v" > "$dir/ffprobe_frames.txt"
python3 - "$frames" "$dir/ffprobe_frames.txt" <<'PY'
import sys
ours = [list(map(int, l.split())) for l in open(sys.argv[1]) if l.strip()]
peer = [list(map(int, l.strip().split(',')[:3])) for l in open(sys.argv[2]) if l.strip()]
assert len(ours) == len(peer), f"{len(ours)} pictures, ffprobe {len(peer)}"
for i, ((start, stop, flags), (interlaced, tff, repeat)) in enumerate(zip(ours, peer)):
    assert start == i * 400000 and stop == start + 400000, (i, start, stop)
    assert bool(flags & 4) == bool(tff or not interlaced), (i, flags, interlaced, tff)
    assert not (flags & 8) or not interlaced, (i, flags)
    assert bool(flags & 64) == bool(repeat and not interlaced), (i, flags, repeat)
print(f"{len(ours)} pictures agree with ffprobe")
PY

#!/usr/bin/env bash
# mpeg2enc's 3:2 pulldown through the Video Decoder against ffprobe's frames: as many pictures,
# REPEAT_FIELD (64) exactly where repeat_pict is set on a progressive frame, WEAVE (8) exactly on
# the progressive frames, FIELD1FIRST (4) on those and where the top field comes first, each picture lasting two fields of 29.97 Hz or three with a repeated field,
# the next starting where it stops.
set -euo pipefail
dir=$1/video_decoder
frames=$dir/telecine_frames.txt
[ -s "$frames" ] || { echo "no $frames: the graph test did not run"; exit 1; }
ffprobe -v error -select_streams v -show_entries frame=interlaced_frame,top_field_first,repeat_pict \
  -of csv=p=0 "$dir/telecine_mpeg2enc.m2v" > "$dir/ffprobe_telecine.txt"
python3 - "$frames" "$dir/ffprobe_telecine.txt" <<'PY'
import sys
ours = [list(map(int, l.split())) for l in open(sys.argv[1]) if l.strip()]
peer = [list(map(int, l.strip().split(',')[:3])) for l in open(sys.argv[2]) if l.strip()]
assert len(ours) == len(peer), f"{len(ours)} pictures, ffprobe {len(peer)}"
assert any(r for _, _, r in peer) and not all(r for _, _, r in peer), "not a pulldown stream"
period = 333667
expected_start = 0
for i, ((start, stop, flags), (interlaced, tff, repeat)) in enumerate(zip(ours, peer)):
    assert abs(start - expected_start) <= 1, (i, start, expected_start)
    assert abs((stop - start) - period * (2 + repeat) // 2) <= 1, (i, start, stop, repeat)
    assert bool(flags & 64) == bool(repeat and not interlaced), (i, flags, repeat)
    assert bool(flags & 8) == (not interlaced), (i, flags, interlaced)
    assert bool(flags & 4) == bool(tff or not interlaced), (i, flags, tff)
    expected_start = stop
print(f"{len(ours)} pictures agree with ffprobe, {sum(r for _, _, r in peer)} with a repeated field")
PY

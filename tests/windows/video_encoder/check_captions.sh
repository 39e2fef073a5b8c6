#!/usr/bin/env bash
# The caption streams the Video Encoder peer test wrote: each decodes without error with its 30
# pictures; ffmpeg finds the A53 captions of the "GA94" streams (plain MPEG-2 and DVD) and hands
# out their cc_data, and the short-form streams (SVCD, VideoCD) carry the pairs in the 0x11
# user data block that ffmpeg does not read, which a small reader checks here. Frame i of the
# input was given the pair (0x20 + i, 0xA0 + i).
set -euo pipefail
# Without the peer tools the step is skipped (CTest takes 77 as a skip).
for tool in ffmpeg ffprobe python3; do
  command -v "$tool" >/dev/null 2>&1 || { echo "$tool not found: skipped"; exit 77; }
done
dir=$1/video_encoder_peer
frames=30
expected=$(for ((i = 0; i < frames; i++)); do printf '%02x%02x ' $((0x20 + i)) $((0xA0 + i)); done)
status=0
for f in cc_mpeg2.m2v cc_dvd.m2v cc_svcd.m2v cc_vcd.m1v; do
  ffmpeg -v error -xerror -i "$dir/$f" -f null - || { echo "$f: decoding failed"; status=1; continue; }
  n=$(ffprobe -v error -count_frames -select_streams v -show_entries stream=nb_read_frames -of default=nw=1:nk=1 "$dir/$f")
  [ "$n" = "$frames" ] || { echo "$f: $n pictures, expected $frames"; status=1; }
done
for f in cc_mpeg2.m2v cc_dvd.m2v; do
  a53=$(ffprobe -v error -show_frames "$dir/$f" | grep -c 'side_data_type=ATSC A53 Part 4 Closed Captions' || true)
  # cc_data of each picture in display order: marker 0xFC (valid, field 1) and the pair.
  found=$(ffprobe -v error -f lavfi -i "movie=$dir/$f[out0+subcc]" -select_streams s -show_packets -show_data |
          sed -n 's/^00000000: fc\([0-9a-f]\{2\}\) \([0-9a-f]\{2\}\).*/\1\2/p' | tr '\n' ' ')
  echo "$f: $a53 pictures with A53 side data; cc_data pairs: $found"
  [ "$a53" = "$frames" ] || { echo "$f: expected $frames pictures with A53 captions"; status=1; }
  [ "$found" = "$expected" ] || { echo "$f: expected pairs $expected"; status=1; }
done
for f in cc_svcd.m2v cc_vcd.m1v; do
  found=$(python3 - "$dir/$f" <<'PY'
import sys
es = open(sys.argv[1], 'rb').read()
pictures, current, at = [], None, es.find(b'\0\0\1')
while 0 <= at < len(es) - 3:
    nxt = es.find(b'\0\0\1', at + 3)
    end = nxt if nxt >= 0 else len(es)
    code = es[at + 3]
    if code == 0x00:
        current = {'type': (es[at + 5] >> 3) & 7, 'user': b''}
        pictures.append(current)
    elif code == 0xB2 and current is not None:
        current['user'] = es[at + 4:end]
    elif 0x01 <= code <= 0xAF or code in (0xB3, 0xB8):
        current = None
    at = nxt
# Display order: B pictures at once, each anchor when the next anchor comes.
shown, anchor = [], None
for p in pictures:
    if p['type'] == 3:
        shown.append(p)
    else:
        if anchor: shown.append(anchor)
        anchor = p
if anchor: shown.append(anchor)
out = []
for p in shown:
    u = p['user']
    if len(u) < 2 or u[0] != 0x11 or u[1] < 2 or u[1] > len(u):
        out.append('none')
        continue
    out.append(''.join('%02x' % b for b in u[2:u[1]]))
print(' '.join(out) + ' ')
PY
)
  echo "$f: short-form pairs: $found"
  [ "$found" = "$expected" ] || { echo "$f: expected pairs $expected"; status=1; }
done
exit $status

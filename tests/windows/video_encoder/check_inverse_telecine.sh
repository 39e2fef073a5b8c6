#!/usr/bin/env bash
# The inverse-telecine streams the Video Encoder peer test wrote, read by ffmpeg: every stream
# decodes without error. The 3:2 film stream shows every input field once (two per picture,
# three with repeat_pict; only a last field without its partner is lost), holds about 4 pictures per 5 input frames in its second
# half, long after the detector's switch and safe period, and those pictures decode to the film
# frames themselves, one after the other (luma PSNR against the film, above a floor). The truly
# interlaced 29.97 stream and the 25 fps stream keep one picture per input frame and repeat
# no field.
set -euo pipefail
# Without the peer tools the step is skipped (CTest takes 77 as a skip).
for tool in ffmpeg ffprobe python3; do
  command -v "$tool" >/dev/null 2>&1 || { echo "$tool not found: skipped"; exit 77; }
done
dir=$1/video_encoder_peer
# Measured: min 27.9 dB (the scrolling carpet), mean 43.4 dB.
psnr_floor=${PSNR_FLOOR:-30}
status=0
frames_of() { echo $(( $(stat -c %s "$dir/$1") / $2 )); }
# "pictures repeats secondHalfPictures secondHalfRepeats" from ffprobe's repeat_pict.
repeat_counts() {
  ffprobe -v error -show_entries frame=repeat_pict -of default=nw=1:nk=1 "$dir/$1" |
    awk '{ r[NR] = $1 } END { h = 0; hr = 0; t = 0; for (i = 1; i <= NR; i++) { t += r[i];
         if (2 * (i - 1) >= NR) { h++; hr += r[i] } } print NR, t, h, hr }'
}
for f in ivtc_telecine.m2v ivtc_interlaced.m2v ivtc_pal25.m2v; do
  ffmpeg -v error -xerror -i "$dir/$f" -f null - || { echo "$f: decoding failed"; status=1; }
done

read -r pictures repeats half half_repeats <<<"$(repeat_counts ivtc_telecine.m2v)"
frames=$(frames_of telecine_720x480_yuy2.raw $((720 * 480 * 2)))
echo "film: $frames input frames ($((2 * frames)) fields) -> $pictures pictures, $repeats with repeat_pict;" \
     "second half $half pictures, $half_repeats with repeat_pict"
# A field left without its partner at the end of the stream is not coded.
shown=$((2 * pictures + repeats))
[ $shown -le $((2 * frames)) ] && [ $shown -ge $((2 * frames - 1)) ] ||
  { echo "film: $shown fields shown"; status=1; }
[ $((10 * pictures)) -lt $((9 * frames)) ] || { echo "film: too few fields dropped"; status=1; }
# 4 pictures per 5 frames: half of the film pictures show three fields.
half_frames=$(( (2 * half + half_repeats) / 2 ))
echo "film: second half $half pictures from $half_frames input frames" \
     "($(awk -v p="$half" -v f="$half_frames" 'BEGIN { printf "%.3f", p / f }') per frame)"
[ $((20 * half_repeats)) -ge $((9 * half)) ] && [ $((20 * half_repeats)) -le $((11 * half)) ] ||
  { echo "film: second half is not 3:2"; status=1; }

for m in "ivtc_interlaced.m2v interlaced_720x480_yuy2.raw $((720 * 480 * 2))" \
         "ivtc_pal25.m2v pal25_720x576_yuy2.raw $((720 * 576 * 2))"; do
  set -- $m
  read -r pictures repeats half half_repeats <<<"$(repeat_counts "$1")"
  frames=$(frames_of "$2" "$3")
  echo "$1: $frames input frames -> $pictures pictures, $repeats with repeat_pict"
  [ "$pictures" -eq "$frames" ] && [ "$repeats" -eq 0 ] || { echo "$1: not coded frame by frame"; status=1; }
done

# The film pictures of the second half against the film frames, luma only.
# The decoder's own 4:2:0 output: a conversion to gray would stretch the luma range.
ffmpeg -v error -i "$dir/ivtc_telecine.m2v" -fps_mode passthrough -f rawvideo -pix_fmt yuv420p -y "$dir/ivtc_telecine_decoded.yuv"
python3 - "$dir/ivtc_telecine_decoded.yuv" "$dir/film_720x480_yuv420p.raw" "$psnr_floor" <<'PY' || status=1
import math, sys
W, H = 720, 480
Y = W * H
decoded = open(sys.argv[1], 'rb').read()
film_bytes = open(sys.argv[2], 'rb').read()
floor = float(sys.argv[3])
pictures = [decoded[i:i + Y] for i in range(0, len(decoded) - Y * 3 // 2 + 1, Y * 3 // 2)]
film = [film_bytes[i:i + Y] for i in range(0, len(film_bytes) - Y * 3 // 2 + 1, Y * 3 // 2)]
def sse(a, b):
    return sum((x - y) * (x - y) for x, y in zip(a, b))
def rough(a, b):
    return sse(a[::11], b[::11])
first = len(pictures) // 2
# The film frame of the first picture of the second half, then each next picture must be the
# next film frame.
j = min(range(len(film)), key=lambda k: rough(pictures[first], film[k]))
values, steps = [], []
for i in range(first, len(pictures)):
    if i > first:
        near = [k for k in range(j, min(j + 3, len(film)))]
        best = min(near, key=lambda k: rough(pictures[i], film[k]))
        steps.append(best - j)
        j = best
    e = sse(pictures[i], film[j]) / Y
    values.append(99.0 if e == 0 else 10 * math.log10(255 * 255 / e))
consecutive = sum(1 for s in steps if s == 1)
print("film pictures %d..%d against film frames %d..%d: %d of %d steps to the next film frame;"
      " luma PSNR min %.2f dB, mean %.2f dB (floor %.1f dB)"
      % (first, len(pictures) - 1, j - len(steps), j, consecutive, len(steps), min(values),
         sum(values) / len(values), floor))
sys.exit(0 if consecutive == len(steps) and min(values) >= floor else 1)
PY
rm -f "$dir/ivtc_telecine_decoded.yuv"
exit $status

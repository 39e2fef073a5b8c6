#!/usr/bin/env bash
# Makes the cadence detector's test material with ffmpeg: three scenes of 1.6 s each (a test
# pattern, a fractal zoom, a cellular automaton), so that field activity changes at the cuts,
# 320 x 480:
#   film_yuv420p.raw       the 24000/1001 film frames themselves, planar 4:2:0
#   telecine_yuy2.raw      the film pulled down 3:2 to 30000/1001 interlaced frames, YUY2
#   telecine_noisy_gray.raw the same with light temporal noise, as from an analogue capture (luma)
#   interlaced_uyvy.raw    60000/1001 progressive scenes woven to 30000/1001 interlaced frames,
#                          every field its own instant, UYVY
#   progressive25_gray.raw the scenes at 25 progressive frames per second (luma)
# Without ffmpeg the folder is left empty and the tests that need it skip.
set -euo pipefail
out=$1
mkdir -p "$out"
rm -f "$out"/*.raw
if ! command -v ffmpeg >/dev/null 2>&1; then
  echo "ffmpeg not found: no cadence material" >&2
  exit 0
fi
W=320
H=480
D=1.6
scenes() {
  local r=$1
  echo "testsrc2=s=${W}x${H}:r=$r:d=$D,format=yuv420p[s0];"\
"mandelbrot=s=${W}x${H}:r=$r,trim=duration=$D,setpts=PTS-STARTPTS,format=yuv420p[s1];"\
"life=s=${W}x${H}:r=$r:seed=7:mold=10:ratio=0.3:life_color=#00ff00,trim=duration=$D,setpts=PTS-STARTPTS,format=yuv420p[s2];"\
"[s0][s1][s2]concat=n=3:v=1:a=0"
}
make() {
  ffmpeg -hide_banner -loglevel error -nostdin -y -filter_complex "$1" -f rawvideo "$out/$2.part"
  mv "$out/$2.part" "$out/$2"
}
make "$(scenes 24000/1001)" film_yuv420p.raw
make "$(scenes 24000/1001),telecine=pattern=23,format=yuyv422" telecine_yuy2.raw
make "$(scenes 24000/1001),telecine=pattern=23,noise=alls=2:allf=t,format=gray" telecine_noisy_gray.raw
make "$(scenes 60000/1001),interlace=scan=tff,format=uyvy422" interlaced_uyvy.raw
make "$(scenes 25),format=gray" progressive25_gray.raw

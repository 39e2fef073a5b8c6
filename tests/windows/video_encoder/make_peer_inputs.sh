#!/usr/bin/env bash
# Inputs of the Video Encoder's caption and inverse-telecine graph tests, made by ffmpeg in
# $1/video_encoder_peer:
#   cc_<w>x<h>_uyvy.raw     1 s of a test pattern at 30000/1001, for the caption tests
#   film_720x480_yuv420p.raw five scenes of 1.44 s each at 24000/1001 (test patterns, three fractal
#                           zooms), the film frames themselves
#   telecine_720x480_yuy2.raw the film pulled down 3:2 to 30000/1001 interlaced frames
#   interlaced_720x480_yuy2.raw the scenes at 60000/1001 woven to 30000/1001 interlaced frames,
#                           every field its own instant
#   pal25_720x576_yuy2.raw  the scenes at 25 progressive frames per second
# The cadence detector only switches to FILM where the field activity changes, as at a scene cut
# whose pictures fall into the right place of the cadence: the cuts give it several chances.
set -euo pipefail
# Without the peer tools the step is skipped (CTest takes 77 as a skip).
for tool in ffmpeg; do
  command -v "$tool" >/dev/null 2>&1 || { echo "$tool not found: skipped"; exit 77; }
done
out=$1/video_encoder_peer
mkdir -p "$out"
make() {
  ffmpeg -hide_banner -loglevel error -nostdin -y $1 -f rawvideo "$out/$2.part"
  mv "$out/$2.part" "$out/$2"
}
for size in 720x480 352x240 480x480; do
  make "-f lavfi -i testsrc2=s=$size:r=30000/1001:d=1 -pix_fmt uyvy422" "cc_${size}_uyvy.raw"
done
scenes() {
  local s=$1 r=$2 graph="" n=0
  # Only sources that draw the same pictures in every run (the carpet seeded).
  for source in testsrc2 mandelbrot mandelbrot:start_x=-0.75:start_y=0.1 testsrc mandelbrot:start_x=-1.25:start_y=0.3; do
    graph+="${source%%:*}=s=$s:r=$r${source#${source%%:*}},trim=duration=1.44,setpts=PTS-STARTPTS,format=yuv420p[s$n];"
    n=$((n + 1))
  done
  echo "-filter_complex $graph[s0][s1][s2][s3][s4]concat=n=5:v=1:a=0"
}
# A whole number of 4-frame cadence cycles, so that the pulldown ends with a complete frame.
make "$(scenes 720x480 24000/1001),trim=end_frame=172" film_720x480_yuv420p.raw
make "$(scenes 720x480 24000/1001),trim=end_frame=172,telecine=pattern=23,format=yuyv422" telecine_720x480_yuy2.raw
make "$(scenes 720x480 60000/1001),interlace=scan=tff,format=yuyv422" interlaced_720x480_yuy2.raw
make "$(scenes 720x576 25),format=yuyv422" pal25_720x576_yuy2.raw
ls -l "$out"

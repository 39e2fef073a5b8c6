#!/usr/bin/env bash
# The Video Decoder graph tests' streams, made by ffmpeg: interlaced 720x576 MPEG-2 with B
# pictures as an elementary stream and in 2048-byte packs, a stream that grows from 720x480 to
# 720x576, one whose aspect ratio alone changes, and a progressive 720x576 one at 50 Hz.
set -euo pipefail
out=$1/video_decoder
mkdir -p "$out"
rm -f "$out"/*.txt "$out"/*.mpg "$out"/h264_*.yuv
src="-f lavfi -i testsrc2=size=720x576:rate=25"
ffmpeg -v error -y $src -frames:v 24 -c:v mpeg2video -b:v 6M -g 12 -bf 2 -flags +ildct+ilme -top 1 \
  -f mpeg2video "$out/interlaced.m2v"
ffmpeg -v error -y -f mpegvideo -i "$out/interlaced.m2v" -c copy -f vob "$out/interlaced.vob"
# Bottom field first, for the field flags of accelerated pictures.
ffmpeg -v error -y $src -frames:v 9 -c:v mpeg2video -b:v 6M -g 6 -bf 2 -flags +ildct+ilme -top 0 \
  -f mpeg2video "$out/interlaced_bff.m2v"
# An MPEG-1 system stream (video only, 25 pictures) for the platform's MPEG-1 splitter.
ffmpeg -v error -y -f lavfi -i testsrc2=size=352x288:rate=25 -frames:v 25 -c:v mpeg1video -b:v 1150k \
  -g 12 -bf 2 -f mpeg "$out/mpeg1_system.mpg"
ffmpeg -v error -y -f lavfi -i testsrc2=size=720x480:rate=25 -frames:v 8 -c:v mpeg2video -b:v 5M \
  -g 4 -bf 1 -f mpeg2video "$out/small.m2v"
ffmpeg -v error -y $src -frames:v 8 -c:v mpeg2video -b:v 5M -g 4 -bf 1 -f mpeg2video "$out/large.m2v"
cat "$out/small.m2v" "$out/large.m2v" > "$out/grow.m2v"
ffmpeg -v error -y $src -frames:v 6 -c:v mpeg2video -b:v 5M -g 3 -bf 0 -aspect 4:3 -f mpeg2video "$out/wide_a.m2v"
ffmpeg -v error -y $src -frames:v 6 -c:v mpeg2video -b:v 5M -g 3 -bf 0 -aspect 16:9 -f mpeg2video "$out/wide_b.m2v"
cat "$out/wide_a.m2v" "$out/wide_b.m2v" > "$out/aspect.m2v"
ffmpeg -v error -y -f lavfi -i testsrc2=size=720x576:rate=50 -frames:v 20 -c:v mpeg2video -b:v 8M -g 10 -bf 2 \
  -f mpeg2video "$out/progressive50.m2v"
# 3:2 pulldown from mjpegtools' encoder: 23.976 Hz film shown at 29.97 Hz through
# repeat_first_field and top_field_first.
ffmpeg -v error -y -f lavfi -i testsrc2=size=720x480:rate=24000/1001 -frames:v 12 -pix_fmt yuv420p \
  -f yuv4mpegpipe - | mpeg2enc -v 0 -f 8 -a 2 -F 4 -p -b 5000 -g 6 -G 6 -o "$out/telecine_mpeg2enc.m2v"
# x264 Baseline at CIF with three references and access unit delimiters, as an elementary stream
# and in an AVI (FourCC H264).
ffmpeg -v error -y -f lavfi -i testsrc2=size=352x288:rate=25 -frames:v 10 -f yuv4mpegpipe - |
  x264 --quiet --threads 1 --profile baseline --ref 3 --aud --demuxer y4m -o "$out/h264_baseline.264" - 2>/dev/null
ffmpeg -v error -y -i "$out/h264_baseline.264" -c copy -vtag H264 -f avi "$out/h264_baseline.avi"
# x264's defaults (High, CABAC, B-pyramid, weighted P, 8x8 transform) the same way.
ffmpeg -v error -y -f lavfi -i testsrc2=size=352x288:rate=25 -frames:v 10 -f yuv4mpegpipe - |
  x264 --quiet --threads 1 --aud --demuxer y4m -o "$out/h264_default.264" - 2>/dev/null
ffmpeg -v error -y -i "$out/h264_default.264" -c copy -vtag H264 -f avi "$out/h264_default.avi"
# x264 --interlaced (MBAFF, CABAC, B-pyramid) from a woven moving source, the same way.
ffmpeg -v error -y -f lavfi -i testsrc2=size=352x288:rate=50 -vf setpts=PTS/2,interlace -frames:v 10 \
  -f yuv4mpegpipe - |
  x264 --quiet --threads 1 --interlaced --tff --aud --demuxer y4m -o "$out/h264_interlaced.264" - 2>/dev/null
ffmpeg -v error -y -i "$out/h264_interlaced.264" -c copy -vtag H264 -f avi "$out/h264_interlaced.avi"
# MPEG-4 part 2 with a B-VOP, for the accelerated output's MPEG-4 mode.
ffmpeg -v error -y -f lavfi -i testsrc2=size=352x288:rate=25 -frames:v 12 -c:v mpeg4 -q:v 4 -g 12 -bf 1 \
  -f m4v "$out/mpeg4_dx50.m4v"
# The same at CIF, then at 720x576: the larger pictures need a reconnection of "Video Out".
ffmpeg -v error -y -f lavfi -i testsrc2=size=352x288:rate=25 -frames:v 6 -c:v mpeg4 -q:v 4 -g 6 -bf 0 \
  -f m4v "$out/mpeg4_small.m4v"
ffmpeg -v error -y $src -frames:v 6 -c:v mpeg4 -q:v 4 -g 6 -bf 0 -f m4v "$out/mpeg4_large.m4v"
cat "$out/mpeg4_small.m4v" "$out/mpeg4_large.m4v" > "$out/mpeg4_grow.m4v"

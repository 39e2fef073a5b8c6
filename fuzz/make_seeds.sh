#!/usr/bin/env bash
# Writes the seed inputs of every fuzz target into fuzz/corpus/<target>/seed-*: small real
# streams made by ffmpeg (MPEG-1, MPEG-2, MPEG-4 part 2 and H.264 video; MP2, MP3, AC-3, AAC
# and LPCM audio), laid out as each target reads its input. Run once; the seeds are kept.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
ff() { ffmpeg -hide_banner -loglevel error -y "$@"; }
src=(-f lavfi -i testsrc2=size=176x144:rate=25:duration=0.48)
ff "${src[@]}" -c:v mpeg2video -g 6 -bf 2 -b:v 300k -f mpeg2video "$work/mpeg2.m2v"
ff "${src[@]}" -c:v mpeg1video -g 6 -bf 2 -b:v 300k -f mpeg1video "$work/mpeg1.m1v"
ff "${src[@]}" -c:v mpeg4 -g 6 -bf 1 -b:v 300k -f m4v "$work/mpeg4.m4v"
if ffmpeg -hide_banner -encoders 2>/dev/null | grep -q libx264; then
  ff "${src[@]}" -c:v libx264 -g 6 -bf 1 -b:v 300k -f h264 "$work/h264.264"
fi
# Baseline streams for the H.264 decoder: several references, slices, filler units, I only.
if command -v x264 >/dev/null; then
  y4m() { ffmpeg -hide_banner -loglevel error -f lavfi -i testsrc2=size=$1:rate=25 -frames:v $2 -f yuv4mpegpipe -; }
  y4m 64x48 8 | x264 --quiet --profile baseline --ref 3 --slices 2 --chroma-qp-offset 2 --demuxer y4m -o "$work/x264-ref3.264" - 2>/dev/null
  y4m 96x64 6 | x264 --quiet --profile baseline --slice-max-mbs 5 --deblock -2:1 --demuxer y4m -o "$work/x264-slices.264" - 2>/dev/null
  y4m 64x48 6 | x264 --quiet --profile baseline --nal-hrd cbr --bitrate 200 --vbv-maxrate 200 --vbv-bufsize 200 --demuxer y4m -o "$work/x264-hrd.264" - 2>/dev/null
  y4m 48x48 3 | x264 --quiet --profile baseline --keyint 1 --constrained-intra --no-deblock --demuxer y4m -o "$work/x264-intra.264" - 2>/dev/null
  # CABAC, B pictures and High: Main I/P with CABAC, Main with B-pyramid and weighted P, and
  # x264's default High (8x8 transform, B-pyramid, CABAC).
  y4m 64x48 6 | x264 --quiet --profile main --bframes 0 --ref 2 --slices 2 --weightp 0 --demuxer y4m -o "$work/x264-cabac.264" - 2>/dev/null
  y4m 64x48 8 | x264 --quiet --profile main --bframes 3 --b-pyramid normal --ref 3 --weightb --demuxer y4m -o "$work/x264-b.264" - 2>/dev/null
  y4m 64x48 8 | x264 --quiet --demuxer y4m -o "$work/x264-high.264" - 2>/dev/null
  # High CAVLC: the 8x8 transform with x264's lists, and large levels (level_prefix above 15).
  y4m 64x48 6 | x264 --quiet --profile high --no-cabac --cqm jvt --partitions all --demuxer y4m -o "$work/x264-high-cavlc.264" - 2>/dev/null
  y4m 32x32 2 | x264 --quiet --profile high --no-cabac --bframes 0 --qp 1 --demuxer y4m -o "$work/x264-high-qp1.264" - 2>/dev/null
fi
tone=(-f lavfi -i sine=frequency=1000:sample_rate=48000:duration=0.2 -ac 2)
ff "${tone[@]}" -c:a mp2 -b:a 192k -f mp2 "$work/audio.mp2"
ff -f lavfi -i sine=frequency=440:sample_rate=22050:duration=0.3 -c:a libmp3lame -b:a 32k -f mp3 "$work/audio.mp3" 2>/dev/null ||
  ff -f lavfi -i sine=frequency=440:sample_rate=44100:duration=0.3 -c:a mp2 -f mp2 "$work/audio.mp3"
ff "${tone[@]}" -c:a ac3 -b:a 192k -f ac3 "$work/audio.ac3"
ff "${tone[@]}" -c:a aac -b:a 128k -f adts "$work/audio.aac"
ff "${tone[@]}" -f s16be "$work/audio.lpcm"
python3 "$here/make_seeds.py" "$work" "$here/corpus"

#!/usr/bin/env bash
# The MPEG-4 part 2 AVIs the Video Decoder graph test reads through the platform's AVI Splitter,
# each with its elementary stream (what the splitter delivers, for the engine's own decode):
# ffmpeg's mpeg4 tagged DX50 with the VOL in band (B-VOPs, H.263 quantisation) and tagged DIVX
# with the VOL only in the stream header (+global_header, MPEG quantisation), and the project's
# own coder's stream (the Video Encoder's real-graph test writes it) put into an AVI.
set -euo pipefail
out=$1/video_decoder_mpeg4
coded=$2/coded/avi_mpeg4_divx.m4v
mkdir -p "$out"
rm -f "$out"/*
src="-f lavfi -i testsrc2=size=352x288:rate=25"
ffmpeg -v error -y $src -frames:v 30 -c:v mpeg4 -vtag DX50 -q:v 4 -g 12 -bf 2 "$out/dx50_inband.avi"
ffmpeg -v error -y $src -frames:v 30 -c:v mpeg4 -vtag DIVX -q:v 4 -g 12 -bf 1 -mpeg_quant 1 \
  -flags +global_header "$out/divx_global_header.avi"
[ -s "$coded" ] || { echo "no $coded: the Video Encoder's real-graph test did not run"; exit 1; }
ffmpeg -v error -y -f m4v -framerate 25 -i "$coded" -c:v copy -r 25 -vtag DX50 "$out/own_coder.avi"
for name in dx50_inband divx_global_header own_coder; do
  ffmpeg -v error -y -i "$out/$name.avi" -c:v copy -f m4v "$out/$name.m4v"
  # ffmpeg's decode, the native check's reference.
  ffmpeg -v error -y -i "$out/$name.avi" -fps_mode passthrough -f rawvideo -pix_fmt yuv420p "$out/$name.ffmpeg.yuv"
done

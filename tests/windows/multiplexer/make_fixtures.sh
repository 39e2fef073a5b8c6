#!/usr/bin/env bash
# Elementary streams for the Multiplexer tests: 2 s of MPEG-2 video without B pictures (so that
# decode order is presentation order) and of MPEG-1 Layer II audio at 48 kHz, 192 kbit/s.
set -euo pipefail
out=$1
mkdir -p "$out"
ffmpeg -v error -y -f lavfi -i testsrc=size=352x288:rate=25 -t 2 -c:v mpeg2video -bf 0 -g 12 \
  -b:v 2M -f mpeg2video "$out/video.m2v"
ffmpeg -v error -y -f lavfi -i sine=frequency=440:sample_rate=48000 -t 2 -ac 2 -c:a mp2 -b:a 192k \
  -f mp2 "$out/audio.mp2"
# 2 s of PCM for the Audio Encoder tests: a 1 kHz tone, 48 kHz stereo, 16 bits.
ffmpeg -v error -y -f lavfi -i sine=frequency=1000:sample_rate=48000 -t 2 -ac 2 -c:a pcm_s16le -f s16le "$out/tone48k.pcm"
# The same kind of tone at 44.1 kHz, and ffmpeg's own resampling of it to 48 kHz.
ffmpeg -v error -y -f lavfi -i sine=frequency=440:sample_rate=44100 -t 2 -ac 2 -c:a pcm_s16le -f s16le "$out/tone44k.pcm"
ffmpeg -v error -y -f s16le -ar 44100 -ac 2 -i "$out/tone44k.pcm" -af aresample=48000 -c:a pcm_s16le -f s16le "$out/tone44k_aresample48k.pcm"
# VideoCD material: MPEG-1 video 352x288 at 1150 kbit/s, Layer II at 44.1 kHz 224 kbit/s.
ffmpeg -v error -y -f lavfi -i testsrc=size=352x288:rate=25 -t 2 -c:v mpeg1video -bf 0 -g 12 \
  -b:v 1150k -minrate 1150k -maxrate 1150k -bufsize 327680 -f mpeg1video "$out/vcd_video.m1v"
ffmpeg -v error -y -f lavfi -i sine=frequency=440:sample_rate=44100 -t 2 -ac 2 -c:a mp2 -b:a 224k \
  -f mp2 "$out/vcd_audio.mp2"

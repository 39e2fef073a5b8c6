#!/usr/bin/env bash
# The WMA 2 streams the Audio Encoder test wrote (as audio and as a byte stream, each in a WAV
# file behind the output type's format block) decode with ffmpeg's strictest checks and no
# message about the stream, as 48 kHz stereo wmav2 at 128 kbit/s, and give back the tone.
set -euo pipefail
dir=$1
for position in 0 1; do
  file="$dir/encoded_wma$position.wav"
  log="$dir/decoded_wma$position.log"
  # The WAV demuxer cuts packets of whole block aligns (at least 1024 bytes), estimates the
  # duration from the byte rate and the tool guesses the layout: messages about the container.
  ffmpeg -hide_banner -nostdin -v warning -err_detect crccheck+bitstream+explode -y -max_size 1024 -i "$file" \
    -f s16le -ac 2 "$dir/decoded_wma$position.pcm" 2>"$log"
  if grep -v -e 'Estimating duration from bitrate' -e 'Guessed Channel Layout' -e 'Multiple frames in a packet' \
      "$log" | grep -q .; then
    cat "$log"; echo "ffmpeg complained about $file"; exit 1
  fi
  info=$(ffprobe -v error -show_entries stream=codec_name,sample_rate,channels,bit_rate -of csv=p=0 "$file")
  echo "$info"
  grep -q '^wmav2,48000,2,128000' <<<"$info" || { echo "not 48 kHz stereo wmav2 at 128 kbit/s"; exit 1; }
  python3 - "$dir/tone48k.pcm" "$dir/decoded_wma$position.pcm" <<'PY'
import array, math, sys
src = array.array('h', open(sys.argv[1], 'rb').read())
dec = array.array('h', open(sys.argv[2], 'rb').read())
# 48 frames of 2048 samples less the two the decoder drops at the start as priming and plus
# the one it returns at the end: its output leads the input by one frame.
if len(dec) != 47 * 2048 * 2:
    print("decoded %d samples" % len(dec)); sys.exit(1)
best = None
for lag in range(-2048 - 8, -2048 + 9):
    n = min(len(src), len(dec) - lag * 2) - 9600
    err = sum((dec[lag * 2 + 9600 + i] - src[9600 + i]) ** 2 for i in range(0, n, 7))
    sig = sum(src[9600 + i] ** 2 for i in range(0, n, 7))
    snr = 10 * math.log10(sig / max(err, 1))
    if best is None or snr > best[0]:
        best = (snr, lag)
print("SNR %.1f dB at a lag of %d samples" % best)
sys.exit(0 if best[0] > 30 and best[1] == -2048 else 1)
PY
done

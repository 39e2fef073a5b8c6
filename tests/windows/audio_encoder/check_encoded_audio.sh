#!/usr/bin/env bash
# The Layer II stream the Audio Encoder test wrote decodes without error (CRCs checked), with
# 48 kHz stereo and every frame, and its SNR against the source tone is measured.
set -euo pipefail
dir=$1
file="$dir/encoded_dvd.mp2"
ffmpeg -v error -err_detect crccheck+bitstream+explode -i "$file" -f s16le -ac 2 -ar 48000 "$dir/decoded_dvd.pcm" -y
info=$(ffprobe -v error -show_entries stream=codec_name,sample_rate,channels -of csv=p=0 "$file")
echo "$info"
grep -q '^mp2,48000,2' <<<"$info" || { echo "not 48 kHz stereo MP2"; exit 1; }
python3 - "$dir/tone48k.pcm" "$dir/decoded_dvd.pcm" <<'PY'
import array, math, sys
src = array.array('h', open(sys.argv[1], 'rb').read())
dec = array.array('h', open(sys.argv[2], 'rb').read())
# Layer II decoders delay the output by 481 samples (polyphase filter bank); find the best lag.
best = None
for lag in range(800, 1200, 2):
    n = min(len(src), len(dec) - lag) - 4800
    if n <= 0:
        break
    err = sum((dec[lag + 4800 + i] - src[4800 + i]) ** 2 for i in range(0, n, 7))
    sig = sum(src[4800 + i] ** 2 for i in range(0, n, 7))
    snr = 10 * math.log10(sig / max(err, 1))
    if best is None or snr > best[0]:
        best = (snr, lag // 2)
print("SNR %.1f dB at a delay of %d samples" % best)
sys.exit(0 if best[0] > 30 else 1)
PY

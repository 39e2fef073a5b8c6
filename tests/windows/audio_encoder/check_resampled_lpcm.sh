#!/usr/bin/env bash
# The Audio Encoder's 44.1 -> 48 kHz LPCM against ffmpeg's aresample of the same input.
set -euo pipefail
dir=$1
python3 - "$dir/tone44k_aresample48k.pcm" "$dir/lpcm_from_44k.pcm" <<'PY'
import array, math, sys
ref = array.array('h', open(sys.argv[1], 'rb').read())
out = array.array('h', open(sys.argv[2], 'rb').read())
best = None
for lag in range(-64, 65, 2):  # interleaved stereo samples
    start = 9600
    n = min(len(ref), len(out)) - start - 200
    err = sig = 0
    for i in range(start, start + n, 5):
        j = i + lag
        err += (out[j] - ref[i]) ** 2
        sig += ref[i] ** 2
    snr = 10 * math.log10(sig / max(err, 1))
    if best is None or snr > best[0]:
        best = (snr, lag // 2)
print("resampled LPCM: SNR %.1f dB against aresample at a lag of %d samples" % best)
sys.exit(0 if best[0] > 40 else 1)
PY

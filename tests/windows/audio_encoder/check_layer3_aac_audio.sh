#!/usr/bin/env bash
# The Layer III and AAC streams the Audio Encoder test wrote: each decodes with ffmpeg's
# strictest checks and no complaint at log level info, ffprobe finds the codec, rate, channels
# and frame count; the raw AAC frames are framed in ADTS from the output type's config; the
# program stream of the Multiplexer gives back the encoder's Layer III frames.
set -euo pipefail
dir=$1
status=0

strict_decode() {  # format file channels
  local log
  log=$(ffmpeg -hide_banner -nostats -loglevel info -y -err_detect crccheck+bitstream+buffer+explode -f "$1" -i "$2" \
          -ac "$3" -f s16le -acodec pcm_s16le "$2.decoded.pcm" 2>&1) || { echo "$2: ffmpeg failed"; echo "$log"; return 1; }
  if grep -Eiq 'error|overread|bits_left|invalid|corrupt' <<<"$log"; then
    echo "$2: decoder complaint"; grep -Ei 'error|overread|bits_left|invalid|corrupt' <<<"$log"; return 1
  fi
}

probe() {  # format file codec frames
  local info packets
  info=$(ffprobe -v error -f "$1" -show_entries stream=codec_name,profile,sample_rate,channels -of csv=p=0 "$2")
  packets=$(ffprobe -v error -f "$1" -show_entries packet=size -of csv=p=0 "$2" | wc -l)
  echo "$2: $info, $packets frames"
  grep -q "^$3," <<<"$info" || { echo "$2: not $3"; return 1; }
  grep -q ',48000,2' <<<"$info" || { echo "$2: not 48 kHz stereo"; return 1; }
  [[ $3 != aac ]] || grep -q ',LC,' <<<"$info" || { echo "$2: not AAC LC"; return 1; }
  [[ $packets -eq $4 ]] || { echo "$2: $packets frames, the sink received $4"; return 1; }
}

for f in encoded_l3_audio.mp3 encoded_l3_stream.mp3; do
  strict_decode mp3 "$dir/$f" 2 || status=1
  probe mp3 "$dir/$f" mp3 "$(wc -l <"$dir/$f.lengths")" || status=1
done
strict_decode aac "$dir/encoded_aac_stream.aac" 2 || status=1
probe aac "$dir/encoded_aac_stream.aac" aac "$(wc -l <"$dir/encoded_aac_stream.aac.lengths")" || status=1

# Raw data blocks, one per sample, framed with 56-bit ADTS headers from the AudioSpecificConfig.
python3 - "$dir/encoded_aac_audio.raw" <<'PY'
import sys
raw = open(sys.argv[1], 'rb').read()
lengths = [int(x) for x in open(sys.argv[1] + '.lengths').read().split()]
c = open(sys.argv[1] + '.config', 'rb').read()
obj, index, ch = c[0] >> 3, ((c[0] & 7) << 1) | (c[1] >> 7), (c[1] >> 3) & 15
assert (obj, index, ch) == (2, 3, 2), (obj, index, ch)
out, pos = bytearray(), 0
for n in lengths:
    total = n + 7
    out += bytes([0xFF, 0xF1, ((obj - 1) << 6) | (index << 2) | (ch >> 2), ((ch & 3) << 6) | (total >> 11),
                  (total >> 3) & 0xFF, ((total & 7) << 5) | 0x1F, 0xFC])
    out += raw[pos:pos + n]
    pos += n
assert pos == len(raw)
open(sys.argv[1] + '.adts', 'wb').write(out)
PY
strict_decode aac "$dir/encoded_aac_audio.raw.adts" 2 || status=1
probe aac "$dir/encoded_aac_audio.raw.adts" aac "$(wc -l <"$dir/encoded_aac_audio.raw.lengths")" || status=1

# The program stream: mp3 inside, and a stream copy gives back the frames of the sink run.
muxed="$dir/encoded_l3_muxed.mpg"
info=$(ffprobe -v error -show_entries stream=codec_name,sample_rate,channels -of csv=p=0 "$muxed")
echo "$muxed: $info"
grep -q '^mp3,48000,2' <<<"$info" || { echo "no 48 kHz stereo mp3 in the program stream"; status=1; }
ffmpeg -v error -y -i "$muxed" -map 0:a -c copy -id3v2_version 0 -write_xing 0 -f mp3 "$muxed.copy.mp3"
cmp "$muxed.copy.mp3" "$dir/encoded_l3_audio.mp3" || { echo "the copied frames differ from the encoder's"; status=1; }
exit $status

#!/usr/bin/env bash
# Runs the recording host under Wine on the cases that test its own behaviour, each with its
# expected exit code and a part of its message: audio converted for SVCD from a 48 kHz AVI, a
# recording stopped by Ctrl-C (SIGINT, which Wine turns into the console's Ctrl-C event, as a
# terminal sends it), an output that fails mid-stream (/dev/full: the File Writer's
# EC_ERRORABORT), a missing output folder and inputs whose video the host cannot take. Each run's
# output is kept in <dir>/<case>.log for the native checks that follow.
set -uo pipefail
wine_run=$1 record=$2 module=$3 dir=$4
mkdir -p "$dir"
winpath() { echo "Z:${1//\//\\}"; }
"$wine_run" regsvr32 /s "$(winpath "$module")" || { echo "registration failed" >&2; exit 1; }
source_avi() {  # name size rate audio-rate seconds pix_fmt [vtag] [codec]
  local tag=()
  [ -n "${7:-}" ] && tag=(-vtag "$7")
  ffmpeg -v error -y -f lavfi -i "testsrc2=size=$2:rate=$3" -f lavfi -i "sine=frequency=1000:sample_rate=$4" \
    -t "$5" -c:v "${8:-rawvideo}" -pix_fmt "$6" "${tag[@]}" -c:a pcm_s16le -ac 2 "$dir/$1.avi"
}
source_avi svcd_48k 480x576 25 48000 2 yuyv422 YUY2
source_avi mjpeg 176x144 25 48000 1 yuvj422p "" mjpeg
source_avi rgb24 176x144 25 48000 1 bgr24
ffmpeg -v error -y -f lavfi -i "sine=frequency=1000:sample_rate=48000" -t 1 -c:a pcm_s16le "$dir/audio_only.avi"

status=0
expect() {  # case, exit code, message part ("" for none), record arguments...
  local name=$1 code=$2 part=$3
  shift 3
  # A host that does not end fails its case instead of the whole run.
  timeout 300 "$wine_run" "$record" "$@" >"$dir/$name.log" 2>&1
  local got=$?
  report "$name" "$code" "$part" "$got"
}
report() {  # case, wanted exit code, message part, exit code
  local text
  text=$(tr '\r' '\n' <"$dir/$1.log" | grep '^record:')
  if [ "$4" != "$2" ] || { [ -n "$3" ] && ! grep -qF -- "$3" <<<"$text"; }; then
    echo "FAIL  $1: exit $4 (wanted $2), message wanted: '$3'" >&2
    tr '\r' '\n' <"$dir/$1.log" | tail -n 5 >&2
    status=1
  else
    echo "ok    $1: exit $4; $(tail -n 1 <<<"$text")"
  fi
}

rm -f "$dir"/*.mpg
expect svcd_48k 0 "pictures" "$(winpath "$dir/svcd_48k.mpg")" "$(winpath "$dir/svcd_48k.avi")" --preset svcd
expect disk_full 1 "the graph reported an error (0x80070070" 'Z:\dev\full' "$(winpath "$dir/svcd_48k.avi")" --preset svcd
expect no_folder 1 "the output folder $(winpath "$dir/no_such_folder") does not exist" \
  "$(winpath "$dir/no_such_folder/out.mpg")" --duration 1
expect mjpeg 1 "the input's video stream is compressed (MJPG); tools/record needs uncompressed YUY2, UYVY, YV12 or I420" \
  "$(winpath "$dir/mjpeg.mpg")" "$(winpath "$dir/mjpeg.avi")" --preset mpeg1
expect rgb24 1 "the input's video stream is RGB (24 bits per pixel)" \
  "$(winpath "$dir/rgb24.mpg")" "$(winpath "$dir/rgb24.avi")" --preset mpeg1
expect audio_only 1 "the input AVI has no video stream" \
  "$(winpath "$dir/audio_only.mpg")" "$(winpath "$dir/audio_only.avi")" --preset mpeg1

# The MPEG-2 preset in the other containers: the mode --container names replaces the Video
# Encoder's suggestion.
for c in mp4 psp avi asf; do
  ext=$c
  [ $c = psp ] && ext=mp4
  rm -f "$dir/container_$c.$ext"
  expect "container_$c" 0 "pictures" "$(winpath "$dir/container_$c.$ext")" --preset mpeg2 --container $c --duration 2
done

# The MPEG-4 presets in the containers and with the audio the Video Encoder suggests for them.
for p in mpeg4 mpeg4-divx mpeg4-psp h264 h264-avi h264-psp; do
  ext=mp4
  [ $p = mpeg4-divx ] && ext=avi
  [ $p = h264-avi ] && ext=avi
  rm -f "$dir/preset_$p.$ext"
  expect "preset_$p" 0 "pictures" "$(winpath "$dir/preset_$p.$ext")" --preset $p --duration 2
done

# The Noise Reduction filter between the source and the Video Encoder: its recommendation for
# this machine and the source, on the built-in source and on a UYVY AVI, and one given stage.
# An input of another size than the preset's picture passes through the Video Scaler: 640x480
# at 25 Hz gives DVD's 720x576, at 29.97 Hz its 720x480.
rm -f "$dir"/scaled_*.mpg
source_avi scaled_25 640x480 25 48000 2 yuyv422 YUY2
source_avi scaled_2997 640x480 30000/1001 48000 2 yuv420p I420
expect scaled_25 0 "scaling 640x480 to 720x576" "$(winpath "$dir/scaled_25.mpg")" "$(winpath "$dir/scaled_25.avi")" \
  --preset dvd
expect scaled_2997 0 "scaling 640x480 to 720x480" "$(winpath "$dir/scaled_2997.mpg")" \
  "$(winpath "$dir/scaled_2997.avi")" --preset dvd

rm -f "$dir"/denoise_*.mpg
source_avi denoise_uyvy 352x288 25 48000 2 uyvy422 UYVY
expect denoise_auto 0 "pictures" "$(winpath "$dir/denoise_auto.mpg")" --preset dvd --duration 2 --denoise auto
expect denoise_uyvy 0 "noise reduction" "$(winpath "$dir/denoise_uyvy.mpg")" "$(winpath "$dir/denoise_uyvy.avi")" \
  --preset mpeg1 --denoise auto
expect denoise_kind5 0 "noise reduction kind 5 strength 80" "$(winpath "$dir/denoise_kind5.mpg")" \
  --preset mpeg2 --duration 2 --denoise 5:80

# The WMV9 preset: VC-1 and WMA 2 in ASF, as the Video Encoder suggests.
rm -f "$dir/preset_wmv9.asf"
expect "preset_wmv9" 0 "pictures" "$(winpath "$dir/preset_wmv9.asf")" --preset wmv9 --duration 2

# Ctrl-C a second or more into a live recording of a minute: the host stops the graph, prints
# its summary and ends with 130. The built-in source runs in real time, so the moment is
# mid-stream; a loaded machine may take a while to start it. A second Ctrl-C right after the
# first, while the graph stops, ends it at once, also with 130.
interrupt() {  # case, number of Ctrl-C
  # A log left by an earlier run would be read as this one's progress.
  rm -f "$dir/$1.log"
  "$wine_run" "$record" "$(winpath "$dir/$1.mpg")" --preset dvd --duration 60 >"$dir/$1.log" 2>&1 &
  local pid=$! deadline=$((SECONDS + 120)) pictures
  while [ $SECONDS -lt $deadline ] && kill -0 $pid 2>/dev/null; do
    pictures=$(tr '\r' '\n' 2>/dev/null <"$dir/$1.log" | grep -oE '^ *[0-9]+ pictures' | tail -n 1 | tr -dc 0-9)
    [ -n "$pictures" ] && [ "$pictures" -ge 25 ] && break
    sleep 0.2
  done
  # Both at once: the stop of a live recording takes a few milliseconds.
  for _ in $(seq "$2"); do kill -INT $pid 2>/dev/null; done
  wait $pid
  report "$1" 130 "record: interrupted" $?
}
interrupt interrupted 1
interrupt interrupted_twice 2
exit $status

#!/usr/bin/env bash
# The ASF files the Multiplexer tests wrote through the File Writer decode without a message,
# have every frame of both streams, give both streams back byte for byte, and GStreamer's ASF
# demuxer reads them to the end; the file ended by the size limit decodes cleanly too.
set -euo pipefail
dir=$1
file="$dir/recorded.asf"
for f in "$file" "$dir/limited.asf"; do
  messages=$(ffmpeg -hide_banner -nostdin -v warning -i "$f" -f null - 2>&1 | grep -v "too many threads/slices" || true)
  [ -z "$messages" ] || { echo "ffmpeg on $f: $messages"; exit 1; }
done
count() { ffprobe -v error -select_streams "$2" -count_packets -show_entries stream=nb_read_packets -of default=nw=1:nk=1 "$1"; }
video=$(count "$file" v)
audio=$(count "$file" a)
want_audio=$(count "$dir/audio.mp2" a)
echo "video packets: $video, audio packets: $audio (fed 50 and $want_audio)"
[ "$video" -eq 50 ] && [ "$audio" -eq "$want_audio" ] || { echo "packet counts differ"; exit 1; }
ffmpeg -v error -y -i "$file" -map 0:v -c copy -f data "$dir/recorded_asf.m2v"
ffmpeg -v error -y -i "$file" -map 0:a -c copy -f data "$dir/recorded_asf.mp2"
cmp "$dir/video.m2v" "$dir/recorded_asf.m2v"
cmp "$dir/audio.mp2" "$dir/recorded_asf.mp2"
if gst-inspect-1.0 asfdemux >/dev/null 2>&1; then
  out=$(gst-launch-1.0 -q filesrc location="$file" ! asfdemux name=d d.video_0 ! queue ! fakesink \
        d.audio_0 ! queue ! fakesink 2>&1) || { echo "gst-launch: $out"; exit 1; }
  [ -z "$out" ] || { echo "gst-launch: $out"; exit 1; }
fi
echo "asf ok"

#!/usr/bin/env bash
# The AVI file the Multiplexer test wrote through the File Writer decodes without a message, has
# every frame of both streams, and gives both streams back byte for byte.
set -euo pipefail
dir=$1
file="$dir/recorded.avi"
messages=$(ffmpeg -hide_banner -nostdin -v warning -i "$file" -f null - 2>&1)
[ -z "$messages" ] || { echo "ffmpeg: $messages"; exit 1; }
count() { ffprobe -v error -select_streams "$2" -count_packets -show_entries stream=nb_read_packets -of default=nw=1:nk=1 "$1"; }
video=$(count "$file" v)
audio=$(count "$file" a)
want_audio=$(count "$dir/audio.mp2" a)
echo "video packets: $video, audio packets: $audio (fed 50 and $want_audio)"
[ "$video" -eq 50 ] && [ "$audio" -eq "$want_audio" ] || { echo "packet counts differ"; exit 1; }
ffmpeg -v error -y -i "$file" -map 0:v -c copy -f data "$dir/recorded_avi.m2v"
ffmpeg -v error -y -i "$file" -map 0:a -c copy -f data "$dir/recorded_avi.mp2"
cmp "$dir/video.m2v" "$dir/recorded_avi.m2v"
cmp "$dir/audio.mp2" "$dir/recorded_avi.mp2"
echo "avi ok"

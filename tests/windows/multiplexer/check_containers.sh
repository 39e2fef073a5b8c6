#!/usr/bin/env bash
# The MP4 and AVI files the Multiplexer tests wrote through the File Writer: each decodes without
# a message; the whole recordings give both streams back byte for byte; the files cut at the size
# limit hold every picture between them (AVI) or the first pictures (MP4); the two files of a
# flushed recording are both whole, the second with the 26 pictures from the flush on.
set -euo pipefail
dir=$1
clean() {
  local messages
  messages=$(ffmpeg -hide_banner -nostdin -v warning -i "$1" -f null - 2>&1 | grep -v 'too many threads/slices' || true)
  [ -z "$messages" ] || { echo "ffmpeg on $1: $messages"; exit 1; }
}
count() { ffprobe -v error -select_streams "$2" -count_packets -show_entries stream=nb_read_packets -of default=nw=1:nk=1 "$1"; }
want_audio=$(count "$dir/audio.mp2" a)
for f in recorded.mp4 recorded_psp.mp4; do
  clean "$dir/$f"
  [ "$(count "$dir/$f" v)" -eq 50 ] && [ "$(count "$dir/$f" a)" -eq "$want_audio" ] || { echo "$f: packet counts differ"; exit 1; }
  ffmpeg -v error -y -i "$dir/$f" -map 0:v -c copy -f data "$dir/$f.m2v"
  ffmpeg -v error -y -i "$dir/$f" -map 0:a -c copy -f data "$dir/$f.mp2"
  cmp "$dir/video.m2v" "$dir/$f.m2v"
  cmp "$dir/audio.mp2" "$dir/$f.mp2"
done
clean "$dir/limit.mp4"
[ ! -e "$dir/limit-001.mp4" ] || { echo "an MP4 recording goes on past its size limit"; exit 1; }
pictures=$(count "$dir/limit.mp4" v)
[ "$pictures" -gt 0 ] && [ "$pictures" -lt 50 ] || { echo "limit.mp4: $pictures pictures"; exit 1; }
total=0
for f in "$dir"/limit.avi "$dir"/limit-0*.avi; do
  clean "$f"
  total=$((total + $(count "$f" v)))
done
[ "$total" -eq 50 ] || { echo "the AVI files hold $total pictures"; exit 1; }
for f in flushed.mp4 flushed.avi; do
  first=$dir/$f
  second=$dir/${f%.*}-001.${f##*.}
  clean "$first"
  clean "$second"
  n=$(count "$first" v)
  [ "$n" -ge 1 ] && [ "$n" -le 24 ] || { echo "$f: $n pictures before the flush"; exit 1; }
  [ "$(count "$second" v)" -eq 26 ] || { echo "$second: not the 26 pictures after the flush"; exit 1; }
done
echo "containers ok"

#!/usr/bin/env bash
# Checks the elementary streams the Video Encoder's real-picture tests wrote: each decodes with
# ffmpeg -xerror, has the input's picture size (and the coded rate, where one is named), holds
# as many frames as the input count plus the repeats minus the pictures not taken (as the
# filter's IAMDroppedFrames reported them; with decimation, every n-th place of those), and,
# where a reference is named, its decoded frames are compared with the source, picture n with
# picture n (PSNR, with a floor, and the pairing checked against the neighbouring source pictures).
set -euo pipefail
paired_psnr=$(dirname "$0")/../paired_psnr.py
dir=$1
shift
coded="$dir/coded"
status=0
for name in "$@"; do
  facts="$coded/$name.facts"
  es="$coded/$name.m2v"
  if [[ ! -f $facts || ! -f $es ]]; then
    echo "$name: no stream written" >&2
    status=1
    continue
  fi
  value() { tr -d '\r' <"$facts" | awk -v k="$1" '$1 == k { print $2 }'; }
  frames_in=$(value frames_in)
  duplicates=$(value duplicates)
  not_dropped=$(value not_dropped)
  if ! [[ $frames_in =~ ^[0-9]+$ && $duplicates =~ ^[0-9]+$ && $not_dropped =~ ^[0-9]+$ ]]; then
    echo "$name: figures unreadable in $facts" >&2
    status=1
    continue
  fi
  decimation=$(value decimation)
  [[ $decimation =~ ^[1-9][0-9]*$ ]] || decimation=1
  drops=$((frames_in - not_dropped))
  # Decimated: every n-th place from the first picture on, and the last picture on the place
  # after it when it falls between two.
  expected=$(((frames_in + duplicates - drops - 1 + decimation - 1) / decimation + 1))
  if ! ffmpeg -v error -xerror -f mpegvideo -i "$es" -f null - 2>"$coded/$name.decode.log"; then
    echo "$name: ffmpeg -xerror does not decode the stream:" >&2
    cat "$coded/$name.decode.log" >&2
    status=1
    continue
  fi
  decoded=$(ffprobe -v error -f mpegvideo -count_frames -select_streams v:0 \
    -show_entries stream=nb_read_frames -of default=nw=1:nk=1 "$es" | tr -d "\r,")
  line="$name: $frames_in in, $duplicates repeated, $drops not taken, 1 in $decimation coded -> $expected expected, $decoded decoded"
  if [[ $decoded != "$expected" ]]; then
    echo "$line: MISMATCH" >&2
    status=1
  fi
  probed=$(ffprobe -v error -f mpegvideo -select_streams v:0 -show_entries stream=width,height,r_frame_rate \
    -of csv=p=0 "$es" | tr -d '\r')
  IFS=, read -r width height rate <<<"$probed"
  line="$line, ${width}x$height at $rate"
  if [[ ${width}x$height != "$(value size)" ]]; then
    echo "$line: not the input's size $(value size)" >&2
    status=1
  fi
  wanted_rate=$(value frame_rate)
  if [[ -n $wanted_rate && $wanted_rate != - && $rate != "$wanted_rate" ]]; then
    echo "$line: not coded at $wanted_rate" >&2
    status=1
  fi
  reference=$(value reference)
  floor=$(value psnr_floor)
  if [[ $reference != - ]]; then
    size=$(value size)
    format=$(value reference_format)
    ref_args=()
    [[ $format == - ]] || ref_args=(--source-format "$format")
    # Decoded picture n against source picture n, and against the source pictures next to it:
    # the moving source reads far lower there, which shows the pairing is right.
    if ! psnr=$(python3 "$paired_psnr" "$es" "$dir/$reference" "$size" --coded-format mpegvideo "${ref_args[@]}"); then
      echo "$line: no PSNR measured" >&2
      status=1
      continue
    fi
    line="$line, PSNR $psnr dB"
    read -r _ y _ _ _ _ _ average _ _ _ neighbour _ <<<"$psnr"
    if ! awk -v a="$average" -v f="$floor" 'BEGIN { exit !(a == "inf" || a + 0 >= f + 0) }'; then
      echo "$line: below the floor of $floor dB" >&2
      status=1
      continue
    fi
    if ! awk -v y="$y" -v n="$neighbour" 'BEGIN { exit !(y == "inf" || n + 6 <= y + 0) }'; then
      echo "$line: the neighbouring source pictures match as well: pictures not paired with their own" >&2
      status=1
      continue
    fi
  fi
  echo "$line"
done
exit $status

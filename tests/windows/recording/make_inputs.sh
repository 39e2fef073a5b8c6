#!/usr/bin/env bash
# Inputs for the whole-graph recordings, made by ffmpeg: moving test patterns with a 1 kHz tone
# in the sizes and rates of each preset, every input layout the AVI path takes, and a 5-minute
# clip with marks: a white frame every 50 s (from 10 s on) and, starting on the same instant,
# a 200 ms tone burst in otherwise silent audio. The 25 Hz preset inputs carry one mark of
# their own: a white frame at 2 s, where the tone comes back after 0.6 s of silence.
set -euo pipefail
out=$1
mkdir -p "$out"
avi() {  # name size rate audio-rate seconds pix_fmt tag [filter [audio source]]
  local vf=()
  [ -n "${8:-}" ] && vf=(-vf "$8")
  ffmpeg -v error -y -f lavfi -i "testsrc2=size=$2:rate=$3" -f lavfi -i "${9:-sine=frequency=1000:sample_rate=$4}" \
    -t "$5" "${vf[@]}" -c:v rawvideo -pix_fmt "$6" -vtag "$7" -c:a pcm_s16le -ac 2 "$out/$1.avi"
}
marked() {  # name size audio-rate
  avi "$1" "$2" 25 "$3" 4 yuyv422 YUY2 "drawbox=x=0:y=0:w=iw:h=ih:color=white:t=fill:enable='eq(n\,50)'" \
    "aevalsrc=if(between(t\,1.4\,2)*lt(t\,2)\,0\,0.5*sin(2*PI*1000*t)):s=$3:c=stereo"
}
marked dvd_pal 720x576 48000
avi dvd_ntsc 720x480 30000/1001 48000 2 yuyv422 YUY2
avi dvd_50p 720x576 50 48000 2 yuyv422 YUY2
marked svcd 480x576 44100
marked vcd 352x288 44100
marked mpeg2 720x576 48000
marked mpeg1 720x576 48000
avi layout_uyvy 720x576 25 48000 2 uyvy422 UYVY
avi layout_i420 720x576 25 48000 2 yuv420p I420
# YV12 stores V before U: swap the planes so that the tagged data is right.
avi layout_yv12 720x576 25 48000 2 yuv420p YV12 shuffleplanes=0:2:1
ffmpeg -v error -y -f lavfi -i "testsrc2=size=176x144:rate=25" \
  -f lavfi -i "aevalsrc=if(between(mod(t\,50)\,10\,10.2)\,0.5*sin(2*PI*1000*t)\,0):s=48000:c=stereo" \
  -t 300 -vf "drawbox=x=0:y=0:w=iw:h=ih:color=white:t=fill:enable='eq(mod(n\,1250)\,250)'" \
  -c:v rawvideo -pix_fmt yuv420p -vtag I420 -c:a pcm_s16le "$out/sync_5min.avi"

#!/usr/bin/env bash
# Makes the benchmark recordings (once) in the folder given, default
# $TMPDIR/kv-media-bench:
#   screen-1080p60.mp4  60 s 1920x1080 at 60 fps, H.264 (key frames 2 s apart,
#                       BT.709 limited range), moving test picture
#   mic-1h.m4a          one hour of speech-like noise, AAC 48 kHz mono
set -euo pipefail
dir=${1:-${TMPDIR:-/tmp}/kv-media-bench}
mkdir -p "$dir"
ff=(ffmpeg -nostdin -hide_banner -loglevel error -y)
if [[ ! -f $dir/screen-1080p60.mp4 ]]; then
  echo "[bench] making screen-1080p60.mp4" >&2
  "${ff[@]}" -f lavfi -i testsrc2=s=1920x1080:r=60:d=60 \
    -c:v libx264 -preset veryfast -crf 20 -g 120 -pix_fmt yuv420p \
    -colorspace bt709 -color_primaries bt709 -color_trc bt709 -color_range tv \
    -movflags +faststart "$dir/.screen.mp4" && mv "$dir/.screen.mp4" "$dir/screen-1080p60.mp4"
fi
if [[ ! -f $dir/mic-1h.m4a ]]; then
  echo "[bench] making mic-1h.m4a" >&2
  "${ff[@]}" -f lavfi -i "anoisesrc=d=3600:c=pink:r=48000:a=0.05" \
    -af "volume='0.1+0.9*abs(sin(t*1.7)*sin(t*0.31))':eval=frame" \
    -c:a aac -b:a 96k -f mp4 "$dir/.mic.m4a" && mv "$dir/.mic.m4a" "$dir/mic-1h.m4a"
fi
echo "$dir"

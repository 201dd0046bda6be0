#!/usr/bin/env bash
# Screen recording benchmark: 10 s of a 1920x1080 display whose whole picture
# never stops changing, at 30 and 60 fps with system audio: our engine beside
# ffmpeg (x11grab + pulse, libx264 with the same encoder settings, AAC), in one
# private Xvfb and PulseAudio. Reports frames kept per second and CPU seconds
# per recorded second for each. Build first:
#   KV_BUILD_DIR=build-bench scripts/build -DKV_BUILD_BENCH=ON -DCMAKE_BUILD_TYPE=Release
set -euo pipefail
cd "$(dirname "$0")/.."
build=${KV_BUILD_DIR:-build-bench}
seconds=${KV_BENCH_SECONDS:-10}
work=$(mktemp -d /tmp/kv-bench.XXXXXX)
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    wait 2>/dev/null || true
    [[ -n ${KV_BENCH_KEEP:-} ]] || rm -rf "$work"
}
trap cleanup EXIT

Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 100); do [[ -s $work/display ]] && break; sleep 0.05; done
export DISPLAY=":$(head -n1 "$work/display")"
export XDG_RUNTIME_DIR=$work/run HOME=$work/home PULSE_SERVER="unix:$work/pulse.sock"
mkdir -p "$XDG_RUNTIME_DIR" "$HOME"
pulseaudio -n --daemonize=no --exit-idle-time=-1 --use-pid-file=no \
    --load="module-native-protocol-unix socket=$work/pulse.sock auth-anonymous=1" \
    --load="module-null-sink sink_name=bench rate=48000" >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 100); do pactl info >/dev/null 2>&1 && break; sleep 0.05; done
pactl set-default-sink bench
sox -n -r 48000 -c 2 "$work/tone.wav" synth 600 sine 440 vol 0.3 2>/dev/null
paplay "$work/tone.wav" 2>/dev/null &
pids+=($!)

echo "cores: $(nproc); ${seconds}s per run; display 1920x1080; load before: $(cut -d' ' -f1-3 /proc/loadavg)"
for fps in 30 60; do
    # The picture changes twice per frame time, so that every frame time
    # has a new picture to keep.
    "$build/bench/busy_display" $((2 * fps)) &
    painter=$!
    sleep 2
    "$build/bench/recording_bench" "$fps" "$seconds" "$work/engine-$fps"
    # The encoder settings of our writer (media/writer.cpp): libx264 with the
    # preset x264_preset_for chooses, tune zerolatency with frame threads,
    # High profile, the same bit rate and key-frame distance, no B-frames,
    # NV12, AAC 192 kbit/s. Like our engine, ffmpeg writes every picture it
    # grabbed with its own time stamp (passthrough): frames kept = frames
    # written.
    preset=$(if ((fps > 30)); then echo superfast; else echo veryfast; fi)
    bitrate=$((1920 * 1080 * fps * 8 / 100))
    /usr/bin/time -f "%U %S" -o "$work/time" ffmpeg -hide_banner -nostdin -y \
        -thread_queue_size 64 -f x11grab -framerate "$fps" -video_size 1920x1080 -draw_mouse 0 -i "$DISPLAY" \
        -thread_queue_size 64 -f pulse -i bench.monitor -t "$seconds" -fps_mode:v passthrough \
        -c:v libx264 -preset "$preset" -tune zerolatency -x264-params sliced-threads=0 -profile:v high \
        -b:v "$bitrate" -g $((2 * fps)) -bf 0 -pix_fmt nv12 -c:a aac -b:a 192k "$work/ffmpeg-$fps.mp4" \
        2>"$work/ffmpeg.log" || true
    read -r user sys <"$work/time"
    frames=$(ffprobe -v error -select_streams v:0 -count_packets -show_entries stream=nb_read_packets \
        -of csv=p=0 "$work/ffmpeg-$fps.mp4")
    recorded=$(ffprobe -v error -select_streams v:0 -show_entries stream=duration -of csv=p=0 "$work/ffmpeg-$fps.mp4")
    awk -v u="$user" -v s="$sys" -v t="$recorded" -v fps="$fps" -v n="$frames" 'BEGIN {
        printf "ffmpeg fps=%d recorded_s=%.2f cpu_s=%.2f cpu_per_s=%.3f kept=%d kept_per_s=%.1f\n",
            fps, t, u + s, (u + s) / t, n, n / t }'
    kill "$painter"; wait "$painter" 2>/dev/null || true
done

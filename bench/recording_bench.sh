#!/usr/bin/env bash
# Screen recording benchmark: 10 s of a busy 1920x1080 display at 30 and 60
# fps with system audio, our engine beside ffmpeg (x11grab + pulse, libx264
# with the same preset, tune and bit rate, AAC), in one private Xvfb and
# PulseAudio. Build first: KV_BUILD_DIR=build-bench scripts/build -DKV_BUILD_BENCH=ON
set -euo pipefail
cd "$(dirname "$0")/.."
build=${KV_BUILD_DIR:-build-bench}
seconds=${KV_BENCH_SECONDS:-10}
work=$(mktemp -d /tmp/kv-bench.XXXXXX)
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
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

echo "cores: $(nproc); ${seconds}s per run; display 1920x1080"
for fps in 30 60; do
    "$build/bench/busy_display" "$fps" &
    painter=$!
    sleep 1
    "$build/bench/recording_bench" "$fps" "$seconds" "$work/engine-$fps"
    preset=$(if ((fps > 30)); then echo superfast; else echo veryfast; fi)
    bitrate=$((1920 * 1080 * fps * 8 / 100))
    start=$(date +%s.%N)
    /usr/bin/time -f "%U %S" -o "$work/time" ffmpeg -hide_banner -nostdin -y \
        -f x11grab -framerate "$fps" -video_size 1920x1080 -draw_mouse 0 -i "$DISPLAY" \
        -f pulse -i bench.monitor -t "$seconds" \
        -c:v libx264 -preset "$preset" -tune zerolatency -profile:v high -b:v "$bitrate" -g $((2 * fps)) \
        -pix_fmt nv12 -c:a aac -b:a 192k "$work/ffmpeg-$fps.mp4" 2>"$work/ffmpeg.log" || true
    read -r user sys <"$work/time"
    stats=$(tr '\r' '\n' <"$work/ffmpeg.log" | grep -E '^frame=' | tail -n1)
    awk -v u="$user" -v s="$sys" -v t="$seconds" -v fps="$fps" -v st="$stats" \
        'BEGIN { printf "ffmpeg fps=%d recorded_s=%.2f cpu_s=%.2f cpu_per_s=%.3f %s\n", fps, t, u + s, (u + s) / t, st }'
    kill "$painter"; wait "$painter" 2>/dev/null || true
done

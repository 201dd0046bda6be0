#!/usr/bin/env bash
# Runs a test program inside its own X server (Xvfb, 640x480, or the size in
# KV_E2E_SCREEN such as 1920x1080) and its own
# sound server (PulseAudio with a null sink as the default output), both
# private to this run and stopped at the end.
set -euo pipefail
prog=$1; shift
work=$(mktemp -d /tmp/kv-e2e.XXXXXX)
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT

# X server: the number it picked comes back on fd 3.
Xvfb -displayfd 3 -screen 0 "${KV_E2E_SCREEN:-640x480}x24" -nolisten tcp +extension Composite +extension DAMAGE \
    >"$work/xvfb.log" 2>&1 3>"$work/display" &
pids+=($!)
for _ in $(seq 100); do [[ -s $work/display ]] && break; sleep 0.05; done
export DISPLAY=":$(head -n1 "$work/display")"

# Sound server with a null sink as the only (and so default) output.
export XDG_RUNTIME_DIR=$work/run HOME=$work/home
mkdir -p "$XDG_RUNTIME_DIR" "$HOME"
chmod 700 "$XDG_RUNTIME_DIR"
export PULSE_SERVER="unix:$work/pulse.sock"
pulseaudio -n --daemonize=no --exit-idle-time=-1 --disallow-exit --use-pid-file=no --system=false \
    --load="module-native-protocol-unix socket=$work/pulse.sock auth-anonymous=1" \
    --load="module-null-sink sink_name=kvtest rate=48000" \
    >"$work/pulse.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do pactl info >/dev/null 2>&1 && break; sleep 0.05; done
pactl set-default-sink kvtest

export KV_E2E_WORK=$work
"$prog" "$@"

#!/usr/bin/env bash
# Editor preview benchmark in the real app under a private Xvfb (see playback.mjs),
# run twice: with accelerated compositing as the app chooses it (under Xvfb OpenGL
# is a software renderer, so it is off), then forced on (KV_ACCEL=on).
# Then the typing benchmark (typing.mjs). Build first (scripts/build);
# KV_BENCH_SECONDS, KV_BENCH_PLAY_MS, KV_BENCH_SEEKS and KV_BENCH_KEYS tune them.
set -euo pipefail
cd "$(dirname "$0")/../.."
export KV_APP=${KV_APP:-$PWD/build/app/kestrelvane}
echo "== accelerated compositing as the app chooses it"
KV_ACCEL= xvfb-run -a -s '-screen 0 1920x1080x24' node bench/editor/playback.mjs
echo "== accelerated compositing on (KV_ACCEL=on)"
KV_ACCEL=on xvfb-run -a -s '-screen 0 1920x1080x24' node bench/editor/playback.mjs
echo "== typing into caption, annotation and title fields (300 captions, 1,000 zooms)"
xvfb-run -a -s '-screen 0 1920x1080x24' node bench/editor/typing.mjs

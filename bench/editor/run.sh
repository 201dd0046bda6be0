#!/usr/bin/env bash
# Editor preview benchmark in the real app under a private Xvfb (see playback.mjs),
# run twice: with WebKit's accelerated compositing as it comes (under Xvfb that is
# OpenGL on a software renderer), then with it off (WEBKIT_DISABLE_COMPOSITING_MODE=1).
# Build first (scripts/build); KV_BENCH_SECONDS, KV_BENCH_PLAY_MS, KV_BENCH_SEEKS tune it.
set -euo pipefail
cd "$(dirname "$0")/../.."
export KV_APP=${KV_APP:-$PWD/build/app/kestrelvane}
echo "== accelerated compositing as WebKit chooses it"
xvfb-run -a -s '-screen 0 1920x1080x24' node bench/editor/playback.mjs
echo "== accelerated compositing off"
WEBKIT_DISABLE_COMPOSITING_MODE=1 xvfb-run -a -s '-screen 0 1920x1080x24' node bench/editor/playback.mjs

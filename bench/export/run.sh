#!/usr/bin/env bash
# Export benchmark in the real app under a private Xvfb, beside ffmpeg on the
# comparable job (see export.mjs). Build first (scripts/build).
# KV_BENCH_SECONDS sets the take's length (60); run it at 60, 600 and 3600 to
# see how memory grows with the length of the export. For long takes,
# KV_BENCH_TAKE_FPS=10 makes the recording quickly and KV_BENCH_FFMPEG=0 skips
# the ffmpeg comparison; KV_BENCH_RES and KV_BENCH_FPS set the export's size.
set -euo pipefail
cd "$(dirname "$0")/../.."
export KV_APP=${KV_APP:-$PWD/build/app/kestrelvane}
xvfb-run -a -s '-screen 0 1920x1080x24' node bench/export/export.mjs

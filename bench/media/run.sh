#!/usr/bin/env bash
# Builds and runs the media benchmarks, each in its own process so that the
# peak memory figures are its own. Usage: bench/media/run.sh [build-dir]
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build-bench}
KV_BUILD_DIR=$build scripts/build -DKV_BUILD_BENCH=ON -DKV_BUILD_TESTS=OFF -DCMAKE_BUILD_TYPE=Release >/dev/null
export KV_BENCH_DIR
KV_BENCH_DIR=$(bench/media/make_fixtures.sh)
for b in ProxyBuild SourceFramesRandom SourceFramesScrub JpegEncode Leveller; do
  "$build/bench/media/kv_media_bench" --benchmark_filter="^BM_$b" --benchmark_counters_tabular=true
done

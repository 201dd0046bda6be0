#!/usr/bin/env bash
# Transcription and model download, ours beside the reference programs:
#   1. 60 s of speech transcribed by our job and by whisper.cpp's own
#      command-line program (built from the same source with the same flags),
#      same model, same parameters, same thread count, alternating runs;
#   2. a model-sized file from a loopback HTTPS server, fetched by our download
#      and by curl writing the same file.
# The model is KV_WHISPER_BENCH_MODEL when set (a real ggml model file), else a
# random-weight model of the tiny model's shape. KV_BENCH_THREADS (default 4)
# limits both programs to that many processors; KV_BENCH_RUNS (default 5).
# Busy machines make single runs vary a lot: the fastest run of each side is
# the figure to compare, the median is shown beside it.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
build=${KV_BENCH_BUILD:-build-bench}
threads=${KV_BENCH_THREADS:-4}
runs=${KV_BENCH_RUNS:-5}
work=$(mktemp -d)
server_pid=
cleanup() {
  [[ -n $server_pid ]] && kill "$server_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

scripts/setup >/dev/null
[[ -f $build/build.ninja ]] || cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKV_BUILD_BENCH=ON \
  -DKV_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j "${KV_JOBS:-4}" --target whisper_bench whisper-cli >/dev/null
bench=$build/bench/whisper_bench
cli=$(find "$build" -name whisper-cli -type f -perm -u+x | head -1)

# The model and 60 s of speech (16 kHz mono, so both programs read it alike).
model=${KV_WHISPER_BENCH_MODEL:-}
id=tiny.en
if [[ -z $model ]]; then
  model=$work/ggml-tiny-shaped.bin
  python3 app/tests/whisper/make_random_model.py "$model" --state 384 --heads 6 --layers 4 --text-ctx 448
  kind="random weights, tiny shape"
else
  kind=$(basename "$model")
  [[ $kind == *.en.* ]] || id=base
fi
text=""
for i in $(seq 1 14); do
  text+="This is sentence number $i of a recording that shows how captions are made from speech. "
done
espeak-ng -s 160 -w "$work/raw.wav" "$text"
sox "$work/raw.wav" -r 16000 -c 1 -b 16 "$work/minute.wav" trim 0 60 pad 0 60 trim 0 60
prompt="Hello, and welcome. Today, we're going to talk about something important."

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
fastest() { sort -n | head -1; }
ours=() theirs=()
for ((i = 0; i < runs; i++)); do
  ours+=("$(taskset -c 0-$((threads - 1)) "$bench" transcribe "$model" "$work/minute.wav" "$id" | awk '{print $2}')")
  t0=$(date +%s%N)
  taskset -c 0-$((threads - 1)) "$cli" -m "$model" -f "$work/minute.wav" -t "$threads" -l en -bs 1 -bo 1 -ml 1 -sow \
    -sns -nfa -ng -np --prompt "$prompt" >/dev/null 2>&1
  theirs+=("$(( ($(date +%s%N) - t0) / 1000000 ))")
done
o=$(printf '%s\n' "${ours[@]}" | fastest)
t=$(printf '%s\n' "${theirs[@]}" | fastest)
echo "transcription of 60 s ($kind, $threads threads, $runs runs each, fastest / median, ms):"
echo "  ours         $o / $(printf '%s\n' "${ours[@]}" | median)   (runs: ${ours[*]})"
echo "  whisper-cli  $t / $(printf '%s\n' "${theirs[@]}" | median)   (runs: ${theirs[*]})"
awk -v o="$o" -v t="$t" 'BEGIN {printf "  ratio of the fastest runs  %.2f\n", o / t}'

# Download: a 300 MB body from the loopback server.
size=$((300 * 1000 * 1000))
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj /CN=127.0.0.1 \
  -addext subjectAltName=IP:127.0.0.1 -keyout "$work/key.pem" -out "$work/cert.pem" 2>/dev/null
mkfifo "$work/server.in"
python3 app/tests/whisper/model_server.py "$work/cert.pem" "$work/key.pem" "$work/requests.log" \
  <"$work/server.in" >"$work/server.out" &
server_pid=$!
exec 9>"$work/server.in"
for _ in $(seq 100); do grep -q port "$work/server.out" 2>/dev/null && break; sleep 0.1; done
port=$(awk '{print $2}' "$work/server.out")
base="https://127.0.0.1:$port/bulk-$size/"
ours=() theirs=()
for ((i = 0; i < runs; i++)); do
  ours+=("$(XDG_DATA_HOME=$work/data "$bench" download "$base" ggml-bench.bin "$size" "$work/cert.pem" | awk '{print $4}')")
  rate=$(curl -s --cacert "$work/cert.pem" -o "$work/curl.bin" -w '%{speed_download}' "${base}ggml-bench.bin")
  theirs+=("$(awk -v r="$rate" 'BEGIN {printf "%.1f", r / 1e6}')")
done
echo "download of 300 MB from 127.0.0.1 (MB/s, $runs runs each, median):"
echo "  ours  $(printf '%s\n' "${ours[@]}" | median)   (runs: ${ours[*]})"
echo "  curl  $(printf '%s\n' "${theirs[@]}" | median)   (runs: ${theirs[*]})"

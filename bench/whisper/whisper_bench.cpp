// Measures our transcription job and our model download, for run.sh to set
// beside whisper.cpp's own command-line program and curl.
//
//   whisper_bench transcribe MODEL_FILE AUDIO_FILE MODEL_ID
//   whisper_bench download BASE_URL FILE_NAME SIZE_BYTES CA_FILE
// Prints one line: "<what> <milliseconds> ms ..." .
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "whisper/models.h"
#include "whisper/transcribe.h"

namespace {

namespace stdfs = std::filesystem;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

int transcribe(const char* model, const char* audio, const char* id) {
    kv::whisper::TranscribeRequest req;
    const stdfs::path a = stdfs::absolute(audio);
    req.dir = a.parent_path().string();
    req.media.mic = a.filename().string();
    req.model = id;
    req.language = "en";
    int last_pct = -1;
    const auto t0 = Clock::now();
    auto r = kv::whisper::transcribe_with_model(model, req, [&](std::string_view stage, double pct) {
        if (stage == "transcribe") last_pct = static_cast<int>(pct);
    });
    const double ms = ms_since(t0);
    if (!r) {
        std::fprintf(stderr, "transcription failed: %s\n", r.error().c_str());
        return 1;
    }
    std::printf("transcribe %.0f ms captions %zu last_pct %d\n", ms, r->size(), last_pct);
    return 0;
}

int download(const char* base, const char* file, const char* size, const char* ca) {
    const std::string name = file;
    const kv::whisper::ModelEntry entry{"bench", name, std::strtoull(size, nullptr, 10)};
    kv::whisper::ModelSource source;
    source.baseUrl = base;
    source.caFile = ca;
    auto path = kv::whisper::models_dir(name);
    if (!path) return 1;
    std::error_code ec;
    stdfs::remove(*path, ec);
    const auto t0 = Clock::now();
    auto r = kv::whisper::ensure_model(entry, source, nullptr);
    const double ms = ms_since(t0);
    if (!r) {
        std::fprintf(stderr, "download failed: %s\n", r.error().c_str());
        return 1;
    }
    const double mb = static_cast<double>(stdfs::file_size(*r)) / 1e6;
    std::printf("download %.0f ms %.1f MB/s\n", ms, mb / (ms / 1000));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string what = argc > 1 ? argv[1] : "";
    if (what == "transcribe" && argc == 5) return transcribe(argv[2], argv[3], argv[4]);
    if (what == "download" && argc == 6) return download(argv[2], argv[3], argv[4], argv[5]);
    std::fprintf(stderr, "usage: whisper_bench transcribe MODEL AUDIO ID | download BASE FILE SIZE CA\n");
    return 2;
}

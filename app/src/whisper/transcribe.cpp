#include "whisper/transcribe.h"

#include <sched.h>
#include <whisper.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <system_error>
#include <mutex>
#include <thread>

#include "common/utf8.h"
#include "media/audio_decode.h"
#include "whisper/cpu_backend.h"

namespace kv::whisper {

namespace stdfs = std::filesystem;

namespace {

constexpr const char* kInitialPrompt =
    "Hello, and welcome. Today, we're going to talk about something important.";
constexpr const char* kNoContext = "Failed to create a new whisper context.";

struct ContextFree {
    void operator()(whisper_context* c) const { whisper_free(c); }
};
struct StateFree {
    void operator()(whisper_state* s) const { whisper_free_state(s); }
};

// The processors this process may run on (what nproc says), at most 8; 4
// when that cannot be learnt.
int thread_count() {
    cpu_set_t set;
    CPU_ZERO(&set);
    int n = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 0;
    if (n <= 0) n = static_cast<int>(std::thread::hardware_concurrency());
    return n <= 0 ? 4 : std::min(n, 8);
}

// The most detailed level printed: KV_LOG_WHISPER = quiet, error, warning
// (the default), info or debug.
int log_level_from_env() {
    const char* v = std::getenv("KV_LOG_WHISPER");
    const std::string_view name = v ? v : "";
    if (name == "quiet") return 0;
    if (name == "error") return GGML_LOG_LEVEL_ERROR;
    if (name == "info") return GGML_LOG_LEVEL_INFO;
    if (name == "debug") return GGML_LOG_LEVEL_DEBUG;
    return GGML_LOG_LEVEL_WARN;
}

// Severity order of ggml's levels (they are not numbered by severity).
int severity(ggml_log_level level) {
    switch (level) {
    case GGML_LOG_LEVEL_ERROR: return 4;
    case GGML_LOG_LEVEL_WARN: return 3;
    case GGML_LOG_LEVEL_INFO: return 2;
    default: return 1;
    }
}

// whisper.cpp and ggml log in pieces; a line is printed once complete, with
// the level of its first piece.
void log_line(ggml_log_level level, const char* text, void*) {
    static const int wanted = log_level_from_env();
    thread_local std::string line;
    thread_local ggml_log_level line_level = GGML_LOG_LEVEL_NONE;
    if (level != GGML_LOG_LEVEL_CONT) line_level = level;
    if (text) line += text;
    if (line.empty() || line.back() != '\n') return;
    if (wanted != 0 && severity(line_level) >= severity(static_cast<ggml_log_level>(wanted)))
        std::fprintf(stderr, "[whisper] %s", line.c_str());
    line.clear();
}

bool known_language(const std::string& language) {
    if (language.find('\0') != std::string::npos) return false;
    if (language.empty() || language == "auto") return true;
    return whisper_lang_id(language.c_str()) >= 0;
}

void report_transcribe(whisper_context*, whisper_state*, int pct, void* user) {
    const auto* progress = static_cast<const ProgressFn*>(user);
    if (*progress) (*progress)("transcribe", pct);
}

}  // namespace

void route_whisper_log() {
    static std::once_flag once;
    std::call_once(once, [] { whisper_log_set(log_line, nullptr); });
}

std::string effective_language(std::string_view model, std::string_view language) {
    return english_only(model) ? std::string("en") : std::string(language);
}

std::string full_error_text(int code) {
    switch (code) {
    case -1: return "Failed to calculate the spectrogram for some reason.";
    case 7: return "Failed to run the encoder.";
    case 8: return "Failed to run the decoder.";
    default: return "Generic whisper error. Varies depending on the function. Error code: " + std::to_string(code);
    }
}

std::string unloadable_model_text() { return std::string("could not load the model: ") + kNoContext; }

Result<std::vector<TranscriptSegment>> transcribe(const TranscribeRequest& req, const ModelSource& source,
                                                  const ProgressFn& progress) {
    auto model = ensure_model(req.model, source, [&](double pct) {
        if (progress) progress("download", pct);
    });
    if (!model) return std::move(model).take_error();
    auto captions = transcribe_with_model(*model, req, progress);
    if (!captions && captions.error() == unloadable_model_text()) {
        // A damaged model would fail every run: it goes, and the next run fetches it anew.
        std::error_code ec;
        stdfs::remove(*model, ec);
        if (!ec)
            return fail(captions.error() +
                        " The damaged model file was removed; it will be downloaded again on the next run.");
    }
    return captions;
}

Result<std::vector<TranscriptSegment>> transcribe_with_model(const stdfs::path& model_path,
                                                             const TranscribeRequest& req,
                                                             const ProgressFn& progress) {
    auto send = [&](std::string_view stage, double pct) {
        if (progress) progress(stage, pct);
    };
    send("audio", 0);

    const bool from_mic = req.media.mic.has_value();
    const std::string file = from_mic ? *req.media.mic : req.media.screen;
    const double offset_ms = from_mic ? req.media.micOffsetMs : 0.0;
    std::vector<float> samples;
    {
        auto track = media::decode_audio((stdfs::path(req.dir) / file).string());
        if (!track) return fail("no audio to transcribe (" + track.error() + ")");
        samples = resample_to_16k(std::move(track->samples), track->rate);
    }  // the decoded samples are gone before the model is loaded
    send("model", 0);

    const std::string path_text = model_path.string();
    if (utf8_lossy(path_text) != path_text) return fail("bad model path");
    route_whisper_log();
    // No whisper.cpp computation before the processor's own back-end is in.
    if (auto cpu = ensure_cpu_backend(); !cpu) return std::move(cpu).take_error();
    whisper_context_params cparams = whisper_context_default_params();
    cparams.use_gpu = false;
    cparams.flash_attn = false;
    cparams.gpu_device = 0;
    cparams.dtw_token_timestamps = false;
    std::unique_ptr<whisper_context, ContextFree> ctx(
        whisper_init_from_file_with_params_no_state(path_text.c_str(), cparams));
    if (!ctx) return fail(unloadable_model_text());
    std::unique_ptr<whisper_state, StateFree> state(whisper_init_state(ctx.get()));
    if (!state) return fail(kNoContext);

    const std::string language = effective_language(req.model, req.language);
    if (!known_language(language)) return fail("transcription failed: unknown language " + language);
    if (samples.empty()) return fail("transcription failed: Input sample buffer was empty.");

    whisper_full_params params = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
    params.greedy.best_of = 1;
    params.n_threads = thread_count();
    params.translate = false;
    params.no_context = true;
    params.print_special = false;
    params.print_progress = false;
    params.print_realtime = false;
    params.print_timestamps = false;
    params.token_timestamps = true;
    params.max_len = 1;
    params.split_on_word = true;
    params.initial_prompt = kInitialPrompt;
    params.language = language.c_str();
    params.suppress_blank = true;
    params.suppress_nst = true;
    params.progress_callback = report_transcribe;
    params.progress_callback_user_data = const_cast<ProgressFn*>(&progress);

    const int rc = whisper_full_with_state(ctx.get(), state.get(), params, samples.data(),
                                           static_cast<int>(std::min<std::size_t>(samples.size(), INT32_MAX)));
    if (rc != 0) return fail("transcription failed: " + full_error_text(rc));

    std::vector<RecognisedWord> words;
    const int n = whisper_full_n_segments_from_state(state.get());
    for (int k = 0; k < n; ++k) {
        const char* text = whisper_full_get_segment_text_from_state(state.get(), k);
        if (!text) return fail("Whisper returned a null pointer.");
        const RawSegment seg{text, whisper_full_get_segment_t0_from_state(state.get(), k),
                             whisper_full_get_segment_t1_from_state(state.get(), k)};
        if (auto word = segment_word(seg, offset_ms)) words.push_back(std::move(*word));
    }
    state.reset();
    ctx.reset();

    auto captions = build_caption_segments(space_word_starts(words));
    send("done", 100);
    return captions;
}

}  // namespace kv::whisper

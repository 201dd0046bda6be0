// Speech to captions with whisper.cpp, on this machine: the job behind
// `whisper_transcribe`.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "project/project.h"
#include "whisper/captions.h"
#include "whisper/models.h"

namespace kv::whisper {

// Stage and percentage of a running job ("download", "audio", "model",
// "transcribe", "done"), as the "whisper-progress" event carries them.
using ProgressFn = std::function<void(std::string_view stage, double pct)>;

struct TranscribeRequest {
    std::string dir;          // the project folder
    project::Media media;     // mic (with micOffsetMs), else screen, is transcribed
    std::string model;        // a catalogue id
    std::string language;     // a whisper.cpp language code, or "auto"
};

// The whole job: makes sure the model is present (downloading it with
// "download" progress), then runs `transcribe_with_model`. A model file that
// whisper.cpp cannot load is removed (the next run downloads it again) and
// the error says so. Blocking.
Result<std::vector<TranscriptSegment>> transcribe(const TranscribeRequest& req, const ModelSource& source,
                                                  const ProgressFn& progress);

// Decodes the request's audio, brings it to 16 kHz, loads the model file and
// recognises one word per segment, then answers the words grouped into
// captions. Sends "audio", "model", "transcribe" … and, on success only,
// "done". Everything it allocates is freed on every path. Errors:
// "no audio to transcribe (…)", "bad model path", "transcription is not
// available: …" (no processor back-end, see cpu_backend.h),
// `unloadable_model_text()`, "transcription failed: …" (among them "unknown
// language X"), "Whisper returned a null pointer.". Blocking; runs
// whisper.cpp on up to 8 threads.
Result<std::vector<TranscriptSegment>> transcribe_with_model(const std::filesystem::path& model_path,
                                                             const TranscribeRequest& req,
                                                             const ProgressFn& progress);

// The error of a model file that whisper.cpp cannot load.
std::string unloadable_model_text();

// The language whisper.cpp is given: "en" for English-only models, else the
// requested one.
std::string effective_language(std::string_view model, std::string_view language);

// whisper.cpp's result codes as texts (after "transcription failed: ").
std::string full_error_text(int code);

// Routes whisper.cpp's and ggml's log to standard error as "[whisper] " lines
// (warnings and errors only). Idempotent.
void route_whisper_log();

}  // namespace kv::whisper

#include "commands/whisper_cmds.h"

#include "project/project.h"
#include "shell/app.h"
#include "whisper/models.h"
#include "whisper/transcribe.h"

namespace kv::cmd {

namespace {

// Sends {stage, pct} to every page; a page that is gone misses it.
void emit_progress(std::string_view stage, double pct) {
    std::string payload = "{\"stage\":";
    json::append_string(payload, stage);
    payload += ",\"pct\":";
    json::append_double(payload, pct);
    payload += '}';
    (void)shell::App::get().emit("whisper-progress", payload);
}

}  // namespace

Answer whisper_models(Call&) { return answer_json(whisper::write_model_list()); }

Answer whisper_download(Call& call) {
    const std::string model = call.text("model");
    auto path = whisper::ensure_model(model, whisper::ModelSource{}, [](double pct) { emit_progress("download", pct); });
    if (!path) return std::move(path).take_error();
    return answer_null();
}

Answer whisper_transcribe(Call& call) {
    whisper::TranscribeRequest req;
    req.dir = call.text("dir");
    req.media = call.record("project", project::read_project_value).media;
    req.model = call.text("model");
    req.language = call.text("language");
    auto captions = whisper::transcribe(req, whisper::ModelSource{}, emit_progress);
    if (!captions) return std::move(captions).take_error();
    return answer_json(whisper::write_segments(*captions));
}

}  // namespace kv::cmd

#include "commands/recording.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "commands/media_cmds.h"
#include "commands/recording_names.h"
#include "commands/take_project.h"
#include "monitors/monitors.h"
#include "common/clock.h"
#include "common/os_error.h"
#include "inputlog/journal.h"
#include "inputlog/pending.h"
#include "project/input_log.h"
#include "shell/app.h"
#include "state/settings.h"

namespace kv::commands {
namespace fs = std::filesystem;

namespace {

// Writes `text` to a temporary sibling and renames it into place.
Outcome write_file_replacing(const fs::path& path, const std::string& text)
{
    fs::path tmp = path;
    tmp += ".tmp";
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return fail(os_error_text(errno));
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            int e = errno;
            ::close(fd);
            ::unlink(tmp.c_str());
            return fail(os_error_text(e));
        }
        done += std::size_t(n);
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        int e = errno;
        ::unlink(tmp.c_str());
        return fail(os_error_text(e));
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        int e = errno;
        ::unlink(tmp.c_str());
        return fail(os_error_text(e));
    }
    return ok();
}

}  // namespace

Result<std::string> start_recording_body(AppState& state, const fs::path& projects_dir, const StartArgs& args,
                                         std::optional<std::vector<DisplayRecord>> displays)
{
    fs::path wanted = projects_dir / recording_folder_name(local_now());
    Result<std::string> answer = fail("already recording");
    fs::path dir;
    state.recording.with([&](std::shared_ptr<rec::Recording>& slot) {
        if (slot)
            return;  // "already recording"; nothing else happens
        capture::CaptureConfig cfg;
        cfg.mode = args.mode;
        cfg.display_id = args.displayId;
        cfg.window_id = args.windowId;
        cfg.area = args.area;
        cfg.max_long_side = args.maxLongSide;
        cfg.system_audio = args.systemAudio;
        cfg.microphone = args.microphone;
        cfg.microphone_name = args.microphoneId.value_or("");
        cfg.dir = wanted;
        cfg.fps = args.fps.value_or(60);
        cfg.displays = std::move(displays);
        auto active = capture::start_capture(cfg);
        if (!active) {
            answer = std::move(active).take_error();
            return;
        }
        double started;
        {
            std::lock_guard lock(active->encoder->mu);
            started = active->encoder->first_frame_instant ? active->encoder->first_frame_unix_ms : unix_now_ms();
        }
        dir = active->dir;
        std::optional<std::string> mic_error = active->mic_error;
        slot = std::make_shared<rec::Recording>(std::move(*active));
        answer = write_recording_started(path_text(dir), started, mic_error);
    });
    if (answer.ok())
        state.recording_dir.exchange(dir);
    return answer;
}

Result<std::string> stop_recording_body(AppState& state, std::optional<double> camera_started_unix_ms)
{
    std::shared_ptr<rec::Recording> take = state.recording.exchange(nullptr);
    if (!take)
        return fail("not recording");
    capture::ActiveRecording& rec = take->active;
    std::int64_t stop_time = mono_now_100ns();
    capture::FinishedCapture fin = capture::finish_capture(rec, stop_time);

    // Everything of the take is released whatever happens next: the logger's
    // threads, the camera file and the folder entry never outlive it.
    inputlog::PendingLists pending = rec.input_logger ? rec.input_logger->stop() : inputlog::PendingLists{};
    std::optional<OpenFile> camera = state.camera_file.exchange(std::nullopt);
    state.recording_dir.exchange(std::nullopt);
    const fs::path dir = rec.dir;
    // Held until the project is written: until then the folder looks like a
    // take that was never finished.
    const FolderLock folder_lock = std::move(rec.folder_lock);
    const project::Rect bounds{rec.bounds.x, rec.bounds.y, rec.bounds.width, rec.bounds.height};
    const std::uint32_t width = rec.width, height = rec.height;
    const bool has_system_audio = rec.has_system_audio;
    take.reset();

    if (fin.error)
        return fail(*fin.error);

    double screen_start = fin.first_frame_instant ? fin.first_frame_unix_ms : unix_now_ms();
    Instant origin = fin.first_frame_instant ? *fin.first_frame_instant : std::chrono::steady_clock::now();
    project::InputLog log = inputlog::to_input_log(std::move(pending), origin, bounds);
    if (Outcome w = write_file_replacing(dir / "input.json", project::write_input_log(log)); !w)
        return std::move(w).take_error();
    std::error_code gone;
    fs::remove(dir / inputlog::kJournalName, gone);

    TakeFacts facts;
    facts.duration_ms = duration_ms(fin.final_time);
    facts.width = width;
    facts.height = height;
    facts.bounds = bounds;
    facts.has_system_audio = has_system_audio;
    if (camera)
        facts.camera = std::string("camera.") + camera->ext;
    if (fin.mic)
        facts.mic = "mic.m4a";
    facts.camera_offset_ms = stream_offset_ms(screen_start, camera_started_unix_ms, camera.has_value());
    facts.mic_offset_ms = 0;  // the file starts at the first frame
    facts.screen_start_unix_ms = screen_start;
    facts.created = local_now();
    camera.reset();
    if (Outcome w = save_first_project(dir, facts); !w)
        return std::move(w).take_error();

    return path_text(dir);
}

Outcome camera_begin_body(AppState& state, const std::string& ext)
{
    auto dir = state.recording_dir.copy();
    if (!dir)
        return fail("not recording");
    if (!valid_stream_extension(ext))
        return fail("invalid file extension");
    fs::path path = *dir / ("camera." + ext);
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0)
        return fail(os_error_text(errno));
    state.camera_file.exchange(OpenFile(fd, ext));  // the old file closes
    return ok();
}

Outcome camera_chunk_body(AppState& state, bool raw, const std::string& body)
{
    if (!raw)
        return fail("expected raw body");
    return state.camera_file.with([&](std::optional<OpenFile>& f) -> Outcome {
        if (!f)
            return ok();  // no stream open: dropped
        std::size_t done = 0;
        while (done < body.size()) {
            ssize_t n = ::write(f->fd, body.data() + done, body.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return fail(os_error_text(errno));
            done += std::size_t(n);
        }
        return ok();
    });
}

Outcome meter_start_body(AppState& state, meter::LevelSink sink)
{
    return state.meter.with([&](std::shared_ptr<std::atomic<bool>>& slot) -> Outcome {
        if (slot)
            return ok();
        auto stop = std::make_shared<std::atomic<bool>>(false);
        Outcome started = meter::start_level_meter(std::move(sink), stop);
        if (started)
            slot = stop;
        return started;
    });
}

void meter_stop_body(AppState& state)
{
    if (auto flag = state.meter.exchange(nullptr))
        flag->store(true);
}

}  // namespace kv::commands

namespace kv::cmd {
namespace {

Answer outcome_answer(Outcome o)
{
    if (!o)
        return std::move(o).take_error();
    return answer_null();
}

}  // namespace

Answer start_recording(Call& call)
{
    commands::StartArgs args = call.record("args", commands::read_start_args);
    AppState& state = app_state();
    // The same display list that list_sources answers, so display ids agree.
    auto displays = mon::list_monitors();
    auto r = commands::start_recording_body(state, state.current_projects_dir(), args,
                                            displays.empty() ? std::nullopt : std::optional(std::move(displays)));
    if (!r)
        return std::move(r).take_error();
    return answer_json(std::move(*r));
}

Answer stop_recording(Call& call)
{
    auto camera = call.opt_f64("cameraStartedUnixMs");
    auto r = commands::stop_recording_body(app_state(), camera);
    if (!r)
        return std::move(r).take_error();
    start_proxy_background_build(*r);
    return answer_text(*r);
}

Answer camera_begin(Call& call)
{
    std::string ext = call.path("ext");
    return outcome_answer(commands::camera_begin_body(app_state(), ext));
}

Answer camera_chunk(Call& call)
{
    return outcome_answer(commands::camera_chunk_body(app_state(), call.raw(), call.body()));
}

Answer meter_start(Call&)
{
    return outcome_answer(commands::meter_start_body(app_state(), [](const std::string& payload) {
        (void)shell::App::get().emit("system-level", payload);
    }));
}

Answer meter_stop(Call&)
{
    commands::meter_stop_body(app_state());
    return answer_null();
}

}  // namespace kv::cmd

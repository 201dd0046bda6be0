#include "capture/session.h"

#include <sys/prctl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "audio/convert.h"
#include "audio/pulse_loopback.h"
#include "capture/pump.h"
#include "common/os_error.h"
#include "inputlog/caret_atspi.h"
#include "media/writer.h"
#include "windows/capture_exclusion.h"
#include "x11/x11.h"

namespace kv::capture {
namespace fs = std::filesystem;

ActiveRecording::~ActiveRecording()
{
    mic.reset();
    if (source)
        source->close();
    if (frames)
        frames->close();
    if (encode.joinable())
        encode.join();
    if (pump.joinable()) {
        pump_stop->store(true);
        pump.join();
    }
    if (input_logger)
        (void)input_logger->stop();
}

std::string numbered_folder_name(const std::string& name, unsigned n)
{
    if (n <= 1)
        return name;
    auto dot = name.rfind('.');
    std::string suffix = " (" + std::to_string(n) + ")";
    if (dot == std::string::npos || dot == 0)
        return name + suffix;
    return name.substr(0, dot) + suffix + name.substr(dot);
}

namespace {

Result<fs::path> create_folder_exclusively(const fs::path& wanted)
{
    std::error_code ec;
    fs::create_directories(wanted.parent_path(), ec);
    if (ec)
        return fail(os_error_text(ec));
    std::string name = wanted.filename().string();
    for (unsigned n = 1; n < 1000; ++n) {
        fs::path p = wanted.parent_path() / numbered_folder_name(name, n);
        if (::mkdir(p.c_str(), 0755) == 0)
            return p;
        if (errno != EEXIST)
            return fail(os_error_text(errno));
    }
    return fail(os_error_text(EEXIST));
}

struct ResolvedCapture {
    Target target;
    X11SourceParams source;
};

Result<ResolvedCapture> resolve(const CaptureConfig& c)
{
    if (c.mode == "window" && !c.window_id)
        return fail("window id missing");
    auto dpy = x11::open_display();
    if (!dpy)
        return fail(c.mode == "window" ? "window not found" : "display not found");
    auto displays = c.displays ? *c.displays : x11::list_monitors(dpy->get());
    ResolvedCapture out;
    if (c.mode == "window") {
        auto frame = x11::window_frame_rect(dpy->get(), *c.window_id);
        if (!frame)
            return fail("window not found");
        PixelRect r{frame->left, frame->top, frame->right, frame->bottom};
        auto display = nearest_display(displays, r);
        if (!display)
            return fail("window not found");
        out.target = window_target(*display, r);
        out.source.window = true;
        out.source.window_id = frame->top_level;
    } else {
        auto t = resolve_display_target(c.mode, c.display_id, c.area, displays);
        if (!t)
            return std::move(t).take_error();
        out.target = std::move(*t);
        const auto& d = out.target.display;
        out.source.region = PixelRect{d.x, d.y, d.x + d.width, d.y + d.height};
        if (const auto& c = out.target.crop)
            out.source.kept = PixelRect{d.x + c->left, d.y + c->top, d.x + c->right, d.y + c->bottom};
    }
    return out;
}

}  // namespace

namespace {

// x264 asks for transparent huge pages for its frame buffers. Where the kernel
// compacts memory synchronously for such requests (defrag "madvise", Debian's
// default), each frame thread's first frames stall 50-130 ms: at 1080p the
// first second of a take lost a tenth of its frames while the grab pool was
// full, and zeroing the huge pages cost more processor time than it saved.
// Without them every frame is kept from the first one, at less CPU. The flag
// covers the whole process (and programs it starts); nothing else here gains
// from huge pages. Best effort: an older kernel keeps its default.
void avoid_huge_page_stalls()
{
    static const int once = [] {
        (void)prctl(PR_SET_THP_DISABLE, 1, 0, 0, 0);
        return 0;
    }();
    (void)once;
}

}  // namespace

Result<ActiveRecording> start_capture(const CaptureConfig& config)
{
    avoid_huge_page_stalls();
    auto resolved = resolve(config);
    if (!resolved)
        return std::move(resolved).take_error();
    const Target& target = resolved->target;
    VideoFormat vf = video_format(target.bounds.width, target.bounds.height, target.physical_width,
                                  target.physical_height, config.max_long_side, config.fps);

    // Declared before the take so that it runs after the take's threads have
    // ended and its files are closed.
    struct RemoveOnFailure {
        std::optional<fs::path> dir;
        ~RemoveOnFailure()
        {
            std::error_code ec;
            if (dir)
                fs::remove_all(*dir, ec);
        }
    } made;
    ActiveRecording rec;
    auto dir = create_folder_exclusively(config.dir);
    if (!dir)
        return std::move(dir).take_error();
    made.dir = *dir;
    rec.dir = *dir;
    auto locked = FolderLock::acquire(rec.dir);
    if (!locked)
        return std::move(locked).take_error();
    rec.folder_lock = std::move(*locked);
    rec.bounds = target.bounds;
    rec.width = vf.width;
    rec.height = vf.height;
    rec.has_system_audio = config.system_audio;

    std::uint32_t audio_rate = 0;
    if (config.system_audio) {
        auto lb = audio::open_pulse_loopback();
        if (!lb)
            return std::move(lb).take_error();
        rec.loopback = std::move(*lb);
        audio_rate = audio::stream_rate_for(rec.loopback->sample_rate());
    }

    if (config.microphone) {
        auto src = audio::open_pulse_microphone(config.microphone_name);
        if (src) {
            auto m = MicCapture::start(std::move(*src), (rec.dir / "mic.m4a").string());
            if (m)
                rec.mic = std::move(*m);
            else
                rec.mic_error = m.error();
        } else {
            rec.mic_error = src.error();
        }
        if (rec.mic_error)
            std::fprintf(stderr, "[capture] the take goes on without the microphone: %s\n", rec.mic_error->c_str());
    }

    media::WriterParams wp;
    wp.path = (rec.dir / "screen.mp4").string();
    wp.width = vf.width;
    wp.height = vf.height;
    wp.fps = vf.fps;
    wp.bit_rate = vf.bit_rate;
    wp.audio_rate = audio_rate;
    auto writer = media::open_mp4_writer(wp);
    if (!writer)
        return std::move(writer).take_error();

    rec.encoder = std::make_shared<EncoderState>();
    EncoderState& enc = *rec.encoder;
    enc.writer = std::move(*writer);
    enc.min_frame_gap = vf.min_frame_gap;
    enc.frame_duration = vf.frame_duration;
    enc.audio_rate = audio_rate;
    enc.crop = target.crop;

    rec.input_logger = inputlog::InputLogger::start(target.display, inputlog::make_atspi_caret_source());

    auto state = rec.encoder;
    rec.frames = std::make_shared<FrameQueue>();
    try {
        rec.encode = std::thread([state, frames = rec.frames] { run_frame_encoder(*state, *frames); });
    } catch (const std::system_error& e) {
        return fail(e.what());
    }

    X11SourceParams sp = resolved->source;
    sp.fps = vf.fps;
    if (!sp.window)
        sp.excluded = win::capture_excluded_xids;
    auto source = open_x11_source(sp, rec.frames);
    if (!source)
        return std::move(source).take_error();  // the logger and the encoder stop with `rec`
    rec.source = std::move(*source);

    Instant origin;
    double started_unix_ms = 0;
    {
        std::unique_lock lock(enc.mu);
        if (!enc.first_frame.wait_for(lock, std::chrono::seconds(5), [&] { return enc.origin.has_value(); }))
            return fail("screen capture did not start");
        origin = enc.first_frame_instant.value_or(std::chrono::steady_clock::now());
        started_unix_ms = enc.first_frame_unix_ms;
        if (rec.mic)
            rec.mic->set_origin(*enc.origin);
    }
    const project::Rect bounds{rec.bounds.x, rec.bounds.y, rec.bounds.width, rec.bounds.height};
    if (auto journal = inputlog::InputJournal::create(rec.dir / inputlog::kJournalName, origin, started_unix_ms, bounds))
        rec.input_logger->keep_journal(std::move(*journal));
    else
        std::fprintf(stderr, "[capture] no input journal: %s\n", journal.error().c_str());

    rec.pump_stop = std::make_shared<std::atomic<bool>>(false);
    try {
        rec.pump = std::thread([state, stop = rec.pump_stop, lb = rec.loopback.get(), frames = rec.frames] {
            run_capture_pump(*state, *stop, lb, {}, frames.get());
        });
    } catch (const std::system_error& e) {
        return fail(e.what());
    }
    made.dir.reset();
    return rec;
}

FinishedCapture finish_capture(ActiveRecording& rec, std::int64_t stop_time)
{
    if (rec.encoder)
        rec.encoder->stop_time.store(stop_time);
    if (rec.mic)
        rec.mic->stop_at(stop_time);  // ends on its own thread meanwhile
    if (rec.source)
        rec.source->close();
    if (rec.frames)
        rec.frames->close();
    if (rec.encode.joinable())
        rec.encode.join();  // writes what was grabbed before the stop
    if (rec.pump.joinable()) {
        rec.pump_stop->store(true);
        rec.pump.join();
    }
    FinishedCapture out;
    if (rec.mic) {
        if (Outcome m = rec.mic->finish(); !m)
            std::fprintf(stderr, "[capture] the microphone's file is kept as it stands: %s\n", m.error().c_str());
        rec.mic.reset();
        out.mic = true;
    }
    if (rec.frames) {
        out.frames_not_kept = rec.frames->not_kept();
        if (out.frames_not_kept > 0)
            std::fprintf(stderr, "[capture] %llu frames could not be kept\n",
                         static_cast<unsigned long long>(out.frames_not_kept));
    }
    std::unique_ptr<FrameEncoder> writer;
    std::optional<std::string> sticky;
    std::optional<std::int64_t> origin;
    bool has_last = false;
    std::int64_t last_time = 0;
    if (rec.encoder) {
        std::lock_guard lock(rec.encoder->mu);
        writer = std::move(rec.encoder->writer);
        sticky = std::move(rec.encoder->sticky_error);
        origin = rec.encoder->origin;
        out.first_frame_unix_ms = rec.encoder->first_frame_unix_ms;
        out.first_frame_instant = rec.encoder->first_frame_instant;
        has_last = rec.encoder->has_last_frame;
        last_time = rec.encoder->last_frame_time;
    }
    out.final_time = origin ? std::max<std::int64_t>(stop_time - *origin, 0) : 0;
    if (writer) {
        if (has_last && out.final_time > last_time)
            (void)writer->encode_last(out.final_time);
        Outcome s = writer->finish();
        writer.reset();
        if (!s) {
            out.error = s.error();
            return out;
        }
    }
    if (sticky)
        out.error = "recording failed: " + *sticky;
    return out;
}

}  // namespace kv::capture

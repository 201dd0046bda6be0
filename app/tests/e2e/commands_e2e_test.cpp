// The recording commands on the application state, with a real X server and
// sound server: a whole take with the microphone and the camera's upload, the
// input log it writes, the failures, the release of everything when
// finishing fails, and the meter.
#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <sstream>

#include "../media_probe.h"
#include "commands/recording.h"
#include "e2e_support.h"
#include "inputlog/logger.h"
#include "media/audio_decode.h"
#include "media/mp4_fragments.h"
#include "project/input_log.h"
#include "project/project.h"
#include "proxy/proxy_meta.h"
#include "state/app_state.h"

using namespace kv;
namespace fs = std::filesystem;

namespace {

AppState& state()
{
    static bool once = [] {
        Settings s;
        s.projectsDir = (test::work_dir() / "cmd-projects").string();
        init_app_state(s);
        return true;
    }();
    (void)once;
    return app_state();
}

// Runs a command of the table with a JSON payload or a raw body.
cmd::Answer run(const std::string& name, std::variant<json::Value, std::string> payload)
{
    for (const auto& def : cmd::command_table())
        if (def.name == name) {
            shell::Invocation inv{name, std::move(payload), {}, "recorder", shell::Reply([](bool, std::string) {})};
            inv.reply.abandon();
            cmd::Call call(inv);
            try {
                return def.run(call);
            } catch (const cmd::ArgError& e) {
                return fail(e.what());
            }
        }
    return fail("no command " + name);
}

json::Value obj(json::Value::Object members)
{
    return json::Value::object(std::move(members));
}

std::string slurp(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

commands::StartArgs display_args(bool audio)
{
    commands::StartArgs a;
    a.mode = "display";
    a.systemAudio = audio;
    a.fps = 30;
    return a;
}

}  // namespace

TEST(RecordingCommands, TakeWithUploadsAndInputLog)
{
    AppState& s = state();
    test::play_tone(3);
    // No such microphone: the default input, the output's monitor with the tone.
    auto args = display_args(true);
    args.microphone = true;
    args.microphoneId = "Mock audio device 1";
    auto started = commands::start_recording_body(s, s.current_projects_dir(), args);
    ASSERT_TRUE(started.ok()) << started.error();
    auto answer = json::parse(*started);
    ASSERT_TRUE(answer.ok());
    fs::path dir = answer->find("dir")->as_string();
    EXPECT_GT(answer->find("startedUnixMs")->number(), 1.6e12);
    EXPECT_EQ(dir.filename().string().rfind("Recording ", 0), 0u);
    EXPECT_EQ(dir.extension(), ".kestrelvane");
    EXPECT_EQ(answer->find("micError"), nullptr);

    EXPECT_EQ(commands::start_recording_body(s, s.current_projects_dir(), display_args(false)).error(),
              "already recording");

    using json::Value;
    // The microphone is no upload any more.
    EXPECT_EQ(run("mic_begin", obj({{"ext", Value::string("webm")}})).error(), "no command mic_begin");
    EXPECT_EQ(run("camera_chunk", obj({})).error(), "expected raw body");
    EXPECT_EQ(run("camera_begin", obj({{"ext", Value::string("../../x")}})).error(), "invalid file extension");
    EXPECT_EQ(run("camera_begin", obj({})).error(),
              "invalid args `ext` for command `camera_begin`: command camera_begin missing required key ext");
    EXPECT_EQ(*run("camera_chunk", std::string("dropped")), "null");  // no camera file: dropped
    EXPECT_EQ(*run("camera_begin", obj({{"ext", Value::string("mp4")}})), "null");
    EXPECT_EQ(*run("camera_chunk", std::string("cam")), "null");

    test::sh("(xdotool mousemove 200 150; sleep 0.2; xdotool mousedown 1; sleep 0.1; xdotool mouseup 1;"
             " sleep 0.1; xdotool key ctrl+z) &");
    test::sleep_s(2.0);
    auto stopped = run("stop_recording", obj({{"cameraStartedUnixMs", Value::null()}}));
    ASSERT_TRUE(stopped.ok()) << stopped.error();
    auto path = json::parse(*stopped);
    ASSERT_TRUE(path.ok());
    EXPECT_EQ(path->as_string(), dir.string());

    EXPECT_EQ(slurp(dir / "camera.mp4"), "cam");
    EXPECT_FALSE(fs::exists(dir / "camera.."));
    auto p = test::probe_file((dir / "screen.mp4").string());
    EXPECT_EQ(p.video_codec, "h264");
    EXPECT_EQ(p.audio_codec, "aac");
    EXPECT_NEAR(p.video_end_s, 2.0, 0.4);
    EXPECT_GT(p.audio_rms, 0.05);
    // Finished: the video has its plain form and the input journal is gone.
    EXPECT_FALSE(media::make_plain_mp4(dir / "screen.mp4")->changed);
    EXPECT_FALSE(fs::exists(dir / inputlog::kJournalName));

    auto log = project::parse_input_log(slurp(dir / "input.json"));
    ASSERT_TRUE(log.ok()) << log.error();
    EXPECT_EQ(log->bounds, (project::Rect{0, 0, 640, 480}));
    ASSERT_EQ(log->clicks.size(), 2u);
    EXPECT_EQ(log->clicks[0].x, 200);
    EXPECT_EQ(log->clicks[0].y, 150);
    EXPECT_TRUE(log->clicks[0].down);
    EXPECT_GT(log->clicks[0].t, 0);
    EXPECT_LT(log->clicks[0].t, log->clicks[1].t);
    ASSERT_EQ(log->keys.size(), 1u);
    EXPECT_EQ(log->keys[0].key, "0");
    EXPECT_EQ(log->keys[0].mods, 8);
    EXPECT_EQ(log->keys[0].label, "Z");
    for (std::size_t i = 1; i < log->moves.size(); ++i)
        EXPECT_LE(log->moves[i - 1].t, log->moves[i].t);

    // The first project: one clip over the take and a zoom region around the click.
    auto proj = project::parse_project(slurp(dir / "project.json"));
    ASSERT_TRUE(proj.ok()) << proj.error();
    EXPECT_EQ(proj->name, dir.stem().string());
    EXPECT_EQ(proj->media.camera, std::optional<std::string>("camera.mp4"));
    EXPECT_EQ(proj->media.mic, std::optional<std::string>("mic.m4a"));
    EXPECT_EQ(proj->media.micOffsetMs, 0);
    EXPECT_EQ(proj->media.width, 640u);
    EXPECT_EQ(proj->media.height, 480u);
    EXPECT_TRUE(proj->media.hasSystemAudio);
    EXPECT_TRUE(proj->media.hasMicrophone);
    EXPECT_NEAR(proj->media.durationMs, 2000, 400);
    // The microphone from the first frame to the stop, in its plain form,
    // with the tone four times louder under the limiter's ceiling.
    EXPECT_FALSE(media::make_plain_mp4(dir / "mic.m4a")->changed);
    auto mic = media::decode_audio((dir / "mic.m4a").string());
    ASSERT_TRUE(mic.ok()) << mic.error();
    EXPECT_EQ(mic->rate, 48000u);
    EXPECT_NEAR(double(mic->samples.size()) / 48.0, proj->media.durationMs, 50);
    float peak = 0;
    for (float v : mic->samples)
        peak = std::max(peak, std::fabs(v));
    // The limiter holds the shaped sound at its ceiling (0.708, see the
    // shaper's own tests); the AAC round trip overshoots it by up to about a
    // decibel (0.762 seen). Without the limiter the tone would clip at 1.
    EXPECT_GT(peak, 0.6f);
    EXPECT_LT(peak, 0.8f);
    ASSERT_EQ(proj->scene.slices.size(), 1u);
    EXPECT_EQ(proj->scene.slices[0].sourceEndMs, proj->media.durationMs);
    ASSERT_FALSE(proj->scene.zooms.empty());
    EXPECT_EQ(proj->scene.zooms[0].id, "zoom-0");
    EXPECT_LE(proj->scene.zooms[0].sourceStartMs, log->clicks[0].t);
    EXPECT_GE(proj->scene.zooms[0].sourceEndMs, log->clicks[0].t);
    EXPECT_EQ(proj->scene.zooms[0].zoom, 2.0);
    EXPECT_EQ(proj->createdAt.size(), 19u);

    // The take is over: everything answers as idle.
    EXPECT_EQ(run("stop_recording", obj({})).error(), "not recording");
    EXPECT_EQ(run("camera_begin", obj({{"ext", Value::string("webm")}})).error(), "not recording");
    EXPECT_EQ(*run("camera_chunk", std::string("late")), "null");
    EXPECT_EQ(slurp(dir / "camera.mp4"), "cam");
}

TEST(RecordingCommands, MicrophoneThatCannotOpenLeavesTheTakeWithoutIt)
{
    AppState& s = state();
    std::string saved = std::getenv("PULSE_SERVER");
    setenv("PULSE_SERVER", (test::work_dir() / "nowhere.sock").c_str(), 1);
    auto args = display_args(false);
    args.microphone = true;
    auto started = commands::start_recording_body(s, s.current_projects_dir(), args);
    setenv("PULSE_SERVER", saved.c_str(), 1);
    ASSERT_TRUE(started.ok()) << started.error();
    auto answer = json::parse(*started);
    ASSERT_TRUE(answer.ok());
    ASSERT_NE(answer->find("micError"), nullptr);
    EXPECT_EQ(answer->find("micError")->as_string().rfind("audio devices: ", 0), 0u) << *started;
    test::sleep_s(0.5);
    auto dir = commands::stop_recording_body(s, std::nullopt);
    ASSERT_TRUE(dir.ok()) << dir.error();
    EXPECT_FALSE(fs::exists(fs::path(*dir) / "mic.m4a"));
    auto proj = project::parse_project(slurp(fs::path(*dir) / "project.json"));
    ASSERT_TRUE(proj.ok());
    EXPECT_EQ(proj->media.mic, std::nullopt);
    EXPECT_FALSE(proj->media.hasMicrophone);
}

TEST(RecordingCommands, StopAndQuickClicksWhileTheScreenMoves)
{
    AppState& s = state();
    test::Animator moving;  // damage without pause for the whole take
    test::play_tone(4);
    auto args = display_args(true);
    args.fps = 60;
    using clock = std::chrono::steady_clock;
    auto ms_between = [](clock::time_point a, clock::time_point b) {
        return std::chrono::duration<double, std::milli>(b - a).count();
    };
    auto called = clock::now();
    auto started = commands::start_recording_body(s, s.current_projects_dir(), args);
    auto answered = clock::now();
    ASSERT_TRUE(started.ok()) << started.error();

    // Five instant clicks (press and release in one request each) at known
    // points; the pointer rests a while after each, since its position is
    // read when the click's events arrive.
    struct Click {
        int x, y, button;
    };
    const Click clicks[] = {{100, 100, 1}, {200, 120, 1}, {300, 140, 3}, {400, 160, 1}, {500, 180, 1}};
    std::string script = "xdotool";
    for (const auto& c : clicks)
        script += " mousemove " + std::to_string(c.x) + " " + std::to_string(c.y) + " sleep 0.1 click " +
                  std::to_string(c.button) + " sleep 0.25";
    test::sh(script);
    test::sleep_s(0.5);

    auto before = clock::now();
    auto stopped = run("stop_recording", obj({}));
    auto after = clock::now();
    ASSERT_TRUE(stopped.ok()) << stopped.error();
    // A hang detector only: a stop that does not see the stop runs on for many seconds.
    EXPECT_LT(ms_between(before, after), 10'000.0);
    fs::path dir = json::parse(*stopped)->as_string();

    // The project ends at the stop; the file holds nothing after it.
    auto proj = project::parse_project(slurp(dir / "project.json"));
    ASSERT_TRUE(proj.ok()) << proj.error();
    double duration_s = proj->media.durationMs / 1000.0;
    EXPECT_GE(proj->media.durationMs, ms_between(answered, before));
    EXPECT_LE(proj->media.durationMs, ms_between(called, after));
    auto p = test::probe_file((dir / "screen.mp4").string());
    ASSERT_TRUE(p.ok);
    const double frame = 1.0 / 60;
    EXPECT_NEAR(p.video_end_s, duration_s + frame, 0.002);
    EXPECT_LE(p.audio_end_s, duration_s + frame);
    EXPECT_NEAR(p.duration_s, duration_s, frame + 0.002);
    EXPECT_GT(p.video_pts_s.size(), 10u);
    // The preview built in the background after the stop ends there too
    // (waiting for it also keeps its thread from outliving the test).
    auto meta = run("ensure_proxy", obj({{"dir", json::Value::string(dir.string())},
                                         {"screen", json::Value::string("screen.mp4")}}));
    ASSERT_TRUE(meta.ok()) << meta.error();
    auto screen = proxy::read_proxy_stream_meta(*json::parse(*meta), "screen");
    ASSERT_TRUE(screen);
    EXPECT_LE(double(screen->n) / screen->fps, duration_s + 2 / screen->fps);
    EXPECT_GE(double(screen->n) / screen->fps, duration_s - 2 / screen->fps);

    // Every click, pressed and released, where the pointer was.
    auto log = project::parse_input_log(slurp(dir / "input.json"));
    ASSERT_TRUE(log.ok()) << log.error();
    ASSERT_EQ(log->clicks.size(), 2 * std::size(clicks));
    for (std::size_t i = 0; i < log->clicks.size(); ++i) {
        const auto& want = clicks[i / 2];
        const auto& got = log->clicks[i];
        SCOPED_TRACE("click event " + std::to_string(i));
        EXPECT_EQ(got.down, i % 2 == 0);
        EXPECT_EQ(got.x, want.x);
        EXPECT_EQ(got.y, want.y);
        EXPECT_EQ(got.button, want.button == 3 ? project::MouseButton::Right : project::MouseButton::Left);
        if (i > 0) {
            EXPECT_LE(log->clicks[i - 1].t, got.t);
        }
    }
}

namespace {

class FailingFinish : public capture::FrameEncoder {
public:
    std::uint32_t width() const override { return 64; }
    std::uint32_t height() const override { return 64; }
    Outcome encode_image(const capture::BgraImage&, capture::PixelRect, capture::PixelRect, std::int64_t) override
    {
        return ok();
    }
    Outcome encode_last(std::int64_t) override { return ok(); }
    bool has_audio() const override { return false; }
    Outcome encode_audio(const std::int16_t*, std::size_t, std::int64_t) override { return ok(); }
    Outcome finish() override { return fail("finish file: No space left on device (0x0000001C)"); }
};

}  // namespace

TEST(RecordingCommands, FailedFinishStillReleasesEverything)
{
    AppState& s = state();
    fs::path dir = test::work_dir() / "failing.kestrelvane";
    fs::create_directories(dir);
    capture::ActiveRecording active;
    active.dir = dir;
    active.encoder = std::make_shared<capture::EncoderState>();
    active.encoder->writer = std::make_unique<FailingFinish>();
    active.encoder->origin = 0;
    active.input_logger = inputlog::InputLogger::start(DisplayRecord{});
    s.recording.exchange(std::make_shared<rec::Recording>(std::move(active)));
    s.recording_dir.exchange(dir);
    ASSERT_EQ(*run("camera_begin", obj({{"ext", json::Value::string("webm")}})), "null");

    auto r = commands::stop_recording_body(s, std::nullopt);
    EXPECT_EQ(r.error(), "finish file: No space left on device (0x0000001C)");
    EXPECT_FALSE(s.recording_dir.copy());
    EXPECT_FALSE(s.camera_file.with([](auto& f) { return f.has_value(); }));
    EXPECT_FALSE(s.recording.copy());
    EXPECT_EQ(run("camera_begin", obj({{"ext", json::Value::string("webm")}})).error(), "not recording");
    // A new take can start at once.
    auto again = commands::start_recording_body(s, s.current_projects_dir(), display_args(false));
    ASSERT_TRUE(again.ok()) << again.error();
    EXPECT_TRUE(commands::stop_recording_body(s, std::nullopt).ok());
}

TEST(RecordingCommands, StartFailuresLeaveTheStateIdle)
{
    AppState& s = state();
    auto args = display_args(false);
    args.mode = "window";
    EXPECT_EQ(commands::start_recording_body(s, s.current_projects_dir(), args).error(), "window id missing");
    args.mode = "area";
    args.displayId = 9;
    EXPECT_EQ(commands::start_recording_body(s, s.current_projects_dir(), args).error(), "display not found");
    EXPECT_FALSE(s.recording.copy());
    EXPECT_FALSE(s.recording_dir.copy());
    EXPECT_EQ(run("start_recording", obj({{"args", json::Value::u64(3)}})).error(),
              "invalid args `args` for command `start_recording`: invalid type: integer `3`, expected struct "
              "StartArgs");
}

TEST(RecordingCommands, KeyReleasedBetweenTakesIsLoggedInTheNext)
{
    AppState& s = state();
    auto a = commands::start_recording_body(s, s.current_projects_dir(), display_args(false));
    ASSERT_TRUE(a.ok()) << a.error();
    test::sh("xdotool keydown x");
    test::sleep_s(0.3);
    ASSERT_TRUE(commands::stop_recording_body(s, std::nullopt).ok());
    test::sh("xdotool keyup x");

    auto b = commands::start_recording_body(s, s.current_projects_dir(), display_args(false));
    ASSERT_TRUE(b.ok()) << b.error();
    test::sleep_s(0.2);
    test::sh("xdotool key x");
    test::sleep_s(0.3);
    auto dir = commands::stop_recording_body(s, std::nullopt);
    ASSERT_TRUE(dir.ok()) << dir.error();
    auto log = project::parse_input_log(slurp(fs::path(*dir) / "input.json"));
    ASSERT_TRUE(log.ok());
    ASSERT_EQ(log->keys.size(), 1u);
    EXPECT_EQ(log->keys[0].key, "0");
}

TEST(LevelMeter, ReportsThePeakEverySixtyMilliseconds)
{
    AppState& s = state();
    // The meter's thread ends on its own after the stop and may call the sink
    // once more: what it writes into outlives the test.
    struct Seen {
        std::mutex mu;
        std::vector<std::string> payloads;
    };
    auto seen = std::make_shared<Seen>();
    std::mutex& mu = seen->mu;
    std::vector<std::string>& payloads = seen->payloads;
    auto sink = [seen](const std::string& p) {
        std::lock_guard lock(seen->mu);
        seen->payloads.push_back(p);
    };
    EXPECT_EQ(*run("meter_stop", obj({})), "null");  // nothing running: fine
    ASSERT_TRUE(commands::meter_start_body(s, sink).ok());
    ASSERT_TRUE(commands::meter_start_body(s, sink).ok());  // already running: no second thread
    test::play_tone(4);
    auto loudest = [&] {
        std::lock_guard lock(mu);
        double m = 0;
        for (const auto& p : payloads)
            m = std::max(m, std::stod(p));
        return m;
    };
    for (int i = 0; i < 60 && loudest() < 0.3; ++i)
        test::sleep_s(0.05);
    EXPECT_GT(loudest(), 0.3);  // the tone's peak, 0.5
    EXPECT_LT(loudest(), 0.6);
    {
        std::lock_guard lock(mu);
        payloads.clear();
    }
    test::sleep_s(0.6);
    std::size_t count;
    {
        std::lock_guard lock(mu);
        count = payloads.size();
    }
    commands::meter_stop_body(s);
    // One thread sends about 10 events in 0.6 s; a second one would double that.
    EXPECT_GE(count, 5u);
    EXPECT_LE(count, 14u);
    EXPECT_FALSE(s.meter.copy());
}

TEST(LevelMeter, NoSoundServer)
{
    AppState& s = state();
    std::string saved = std::getenv("PULSE_SERVER");
    setenv("PULSE_SERVER", (test::work_dir() / "nowhere.sock").c_str(), 1);
    auto r = commands::meter_start_body(s, [](const std::string&) {});
    setenv("PULSE_SERVER", saved.c_str(), 1);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().rfind("audio devices: ", 0), 0u) << r.error();
    EXPECT_FALSE(s.meter.copy());
}

#include <gtest/gtest.h>
#include <utime.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "fs/project_dir.h"
#include "media_fixtures.h"
#include "project/json.h"
#include "proxy/build_jobs.h"
#include "proxy/proxy_files.h"

namespace kv::proxy {
namespace {

namespace stdfs = std::filesystem;


struct Events {
    std::mutex lock;
    std::vector<double> seen;
    EmitProgressFn fn() {
        return [this](double x) {
            std::lock_guard g(lock);
            seen.push_back(x);
        };
    }
    std::vector<double> take() {
        std::lock_guard g(lock);
        return std::exchange(seen, {});
    }
    // Waits (up to 30 s) until at least n fractions were relayed.
    void wait_for(std::size_t n) {
        for (int i = 0; i < 3000; ++i) {
            {
                std::lock_guard g(lock);
                if (seen.size() >= n) return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
};

// A project folder with the given recordings and a project.json stating the length.
std::string project(const std::string& screen_fixture, const char* camera_fixture,
                    double duration_ms) {
    const std::string dir = test::temp_folder("Proj.kestrelvane");
    stdfs::copy_file(test::media_fixture(screen_fixture), dir + "/screen.mp4");
    if (camera_fixture) stdfs::copy_file(test::media_fixture(camera_fixture), dir + "/camera.webm");
    std::ofstream(dir + "/project.json")
        << "{\"version\":\"1\",\"media\":{\"screen\":\"screen.mp4\",\"durationMs\":" << duration_ms << "}}";
    return dir;
}

void age(const std::string& path, int seconds) {
    const auto t = stdfs::last_write_time(path);
    stdfs::last_write_time(path, t - std::chrono::seconds(seconds));
}

TEST(ProxyMeta, WrittenCompactInKeyOrder) {
    ProxyMeta m{5, ProxyStreamMeta{300, 30.0, 1280, 720}, std::nullopt};
    EXPECT_EQ(write_proxy_meta(m),
              "{\"version\":5,\"screen\":{\"n\":300,\"fps\":30.0,\"w\":1280,\"h\":720},\"camera\":null}");
    m.camera = ProxyStreamMeta{90, 30.0, 480, 360};
    EXPECT_EQ(write_proxy_meta(m),
              "{\"version\":5,\"screen\":{\"n\":300,\"fps\":30.0,\"w\":1280,\"h\":720},"
              "\"camera\":{\"n\":90,\"fps\":30.0,\"w\":480,\"h\":360}}");
}

TEST(ProxyMeta, StreamRecordsReadStrictly) {
    struct Case {
        const char* text;
        std::optional<ProxyStreamMeta> want;
    };
    const Case cases[] = {
        {R"({"screen":{"n":12,"fps":30,"w":4,"h":2}})", ProxyStreamMeta{12, 30.0, 4, 2}},
        {R"({"screen":{"h":2,"w":4,"extra":[1],"fps":29.97,"n":0}})", ProxyStreamMeta{0, 29.97, 4, 2}},
        {R"({"screen":{"n":12.0,"fps":30,"w":4,"h":2}})", std::nullopt},
        {R"({"screen":{"n":-1,"fps":30,"w":4,"h":2}})", std::nullopt},
        {R"({"screen":{"n":1,"fps":30,"w":4}})", std::nullopt},
        {R"({"screen":{"n":1,"fps":"30","w":4,"h":2}})", std::nullopt},
        {R"({"screen":{"n":1,"fps":30,"w":4294967296,"h":2}})", std::nullopt},
        {R"({"screen":null})", std::nullopt},
        {R"([5,{"n":1,"fps":30,"w":4,"h":2},null])", std::nullopt},
    };
    for (const auto& c : cases) {
        auto v = json::parse(c.text);
        ASSERT_TRUE(v.ok()) << c.text;
        EXPECT_EQ(read_proxy_stream_meta(*v, "screen"), c.want) << c.text;
    }
}

TEST(ProxyBuild, SizesFollowTheRecordingLength) {
    EXPECT_EQ(proxy_sizes_for(240000), (ProxySizes{1280, 62, 480, 60}));
    EXPECT_EQ(proxy_sizes_for(240001), (ProxySizes{1120, 56, 440, 54}));
    EXPECT_EQ(proxy_sizes_for(480000), (ProxySizes{1120, 56, 440, 54}));
    EXPECT_EQ(proxy_sizes_for(480001), (ProxySizes{960, 50, 400, 50}));
    EXPECT_EQ(proxy_sizes_for(0), (ProxySizes{1280, 62, 480, 60}));

    const std::string dir = project("hd.mp4", nullptr, 300000);
    Events ev;
    auto meta = build_proxies(ev.fn(), dir, "screen.mp4", std::nullopt);
    ASSERT_TRUE(meta.ok()) << meta.error();
    EXPECT_EQ(meta->screen, (ProxyStreamMeta{3, 30.0, 1120, 630}));
}

TEST(ProxyBuild, BuildsBothStreamsThenReusesThem) {
    const std::string dir = project("frames.mp4", "camera.webm", 10000);
    Events ev;
    auto meta = build_proxies(ev.fn(), dir, "screen.mp4", "camera.webm");
    ASSERT_TRUE(meta.ok()) << meta.error();
    const std::string want =
        "{\"version\":5,\"screen\":{\"n\":300,\"fps\":30.0,\"w\":320,\"h\":240},"
        "\"camera\":{\"n\":90,\"fps\":30.0,\"w\":320,\"h\":240}}";
    EXPECT_EQ(write_proxy_meta(*meta), want);
    EXPECT_EQ(test::read_bytes(dir + "/proxy.json"), want);

    // Progress: the screen up to 0.7, then (the camera's length being unknown)
    // the final 1.0; steps of at least 0.01.
    auto seen = ev.take();
    ASSERT_GE(seen.size(), 10u);
    EXPECT_EQ(seen.back(), 1.0);
    for (std::size_t i = 0; i + 1 < seen.size(); ++i) {
        EXPECT_LE(seen[i], 0.7 + 1e-9);
        if (i) {
            EXPECT_GE(seen[i] - seen[i - 1], 0.01 - 1e-9);
        }
    }
    ASSERT_TRUE(read_proxy_frame(dir, "camera", 89).has_value());

    // Unchanged: reused, nothing emitted, the same answer.
    auto again = build_proxies(ev.fn(), dir, "screen.mp4", "camera.webm");
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(write_proxy_meta(*again), want);
    EXPECT_TRUE(ev.take().empty());
    // Asked without a camera, the stored camera record is still answered.
    auto no_camera = build_proxies(ev.fn(), dir, "screen.mp4", std::nullopt);
    EXPECT_EQ(write_proxy_meta(*no_camera), want);
    EXPECT_TRUE(ev.take().empty());
    // An empty camera name means no camera, not the folder itself.
    EXPECT_TRUE(build_proxies(ev.fn(), dir, "screen.mp4", std::string()).ok());
    EXPECT_TRUE(ev.take().empty());
}

TEST(ProxyBuild, RebuildsWhenTheDescriptionIsStaleOrBroken) {
    const std::string dir = project("frames.mp4", nullptr, 10000);
    Events ev;
    ASSERT_TRUE(build_proxies(ev.fn(), dir, "screen.mp4", std::nullopt).ok());
    const std::string good = test::read_bytes(dir + "/proxy.json");
    auto rebuilt = [&] {
        ev.take();
        auto m = build_proxies(ev.fn(), dir, "screen.mp4", std::nullopt);
        return m.ok() && !ev.take().empty();
    };
    for (const char* version : {"4", "5.0", "\"5\""}) {
        std::string text = good;
        text.replace(text.find("5"), 1, version);
        std::ofstream(dir + "/proxy.json") << text;
        EXPECT_TRUE(rebuilt()) << version;
    }
    EXPECT_FALSE(rebuilt());
    // A screen recording newer than proxy.json.
    age(dir + "/proxy.json", 100);
    EXPECT_TRUE(rebuilt());
    stdfs::remove(dir + "/proxy-screen.idx");
    EXPECT_TRUE(rebuilt());
    // A build killed between its two renames: the new stream beside the old
    // index (another build's stamp).
    const std::string old_index = test::read_bytes(dir + "/proxy-screen.idx");
    age(dir + "/proxy.json", 100);
    EXPECT_TRUE(rebuilt());
    std::ofstream(dir + "/proxy-screen.idx", std::ios::binary) << old_index;
    EXPECT_TRUE(rebuilt());
    EXPECT_FALSE(rebuilt());
    // A reused description whose screen record does not read answers null.
    std::ofstream(dir + "/proxy.json") << R"({"version":5,"screen":{"n":1},"camera":null})";
    auto m = build_proxies(ev.fn(), dir, "screen.mp4", std::nullopt);
    ASSERT_TRUE(m.ok());
    EXPECT_FALSE(m->screen.has_value());
}

TEST(ProxyBuild, FailuresOfEachStream) {
    const std::string dir = project("frames.mp4", nullptr, 10000);
    Events ev;
    // A missing camera recording: camera null, the build succeeds.
    auto m = build_proxies(ev.fn(), dir, "screen.mp4", "camera.webm");
    ASSERT_TRUE(m.ok()) << m.error();
    EXPECT_FALSE(m->camera.has_value());
    const std::string written = test::read_bytes(dir + "/proxy.json");
    // A screen recording that cannot be read fails the build; proxy.json stays.
    std::ofstream(dir + "/broken.mp4") << "not a video";
    age(dir + "/proxy.json", 100);
    const std::string aged = test::read_bytes(dir + "/proxy.json");
    auto bad = build_proxies(ev.fn(), dir, "broken.mp4", std::nullopt);
    ASSERT_FALSE(bad.ok());
    EXPECT_TRUE(bad.error().starts_with("open video: ")) << bad.error();
    EXPECT_EQ(test::read_bytes(dir + "/proxy.json"), aged);
    EXPECT_EQ(aged, written);
}

TEST(ProxyBuild, EnsureWaitsForTheRunningBuildAndReleasesItsClaim) {
    const std::string dir = project("frames.mp4", nullptr, 10000);
    const fs::FolderId id = *fs::folder_id(dir);
    ASSERT_TRUE(begin_proxy_build(id));
    EXPECT_EQ(proxy_build_progress(id), 0.0);
    // Every spelling of the folder is the same entry.
    const std::string parent = stdfs::path(dir).parent_path().string();
    const std::string name = stdfs::path(dir).filename().string();
    const std::string link = dir + "-link";
    stdfs::create_directory_symlink(dir, link);
    for (const std::string& other : {dir + "/", dir + "/./", parent + "//./" + name, link})
        EXPECT_FALSE(begin_proxy_build(*fs::folder_id(other))) << other;
    Events ev;
    Result<std::string> answer = fail("not run");
    // Asked under another spelling, the job waits for the running build.
    std::thread job([&] { answer = ensure_proxy_job(ev.fn(), link + "/./", "screen.mp4", std::nullopt); });
    ev.wait_for(3);
    auto waiting = ev.take();
    EXPECT_GE(waiting.size(), 3u);
    for (double x : waiting) EXPECT_EQ(x, 0.0);
    EXPECT_FALSE(stdfs::exists(dir + "/proxy.json"));
    end_proxy_build(id);
    job.join();
    ASSERT_TRUE(answer.ok()) << answer.error();
    EXPECT_EQ(*answer, test::read_bytes(dir + "/proxy.json"));
    EXPECT_FALSE(proxy_build_progress(id).has_value());

    auto failed = ensure_proxy_job(ev.fn(), dir, "missing.mp4", std::nullopt);
    EXPECT_FALSE(failed.ok());
    EXPECT_TRUE(begin_proxy_build(id));  // the failed job gave the folder back
    end_proxy_build(id);

    auto gone = ensure_proxy_job(ev.fn(), dir + "-missing", "screen.mp4", std::nullopt);
    ASSERT_FALSE(gone.ok());
    EXPECT_EQ(gone.error(), "No such file or directory (os error 2)");
}

TEST(ProxyBuild, BackgroundBuildFollowsARenamedFolderAndLevelsTheMicrophone) {
    const std::string dir = project("frames.mp4", nullptr, 10000);
    const fs::FolderId id = *fs::folder_id(dir);
    stdfs::copy_file(test::media_fixture("speech.m4a"), dir + "/mic.m4a");
    std::optional<ProxyClaim> claimed = claim_proxy_build(dir + "/");
    ASSERT_TRUE(claimed.has_value());
    EXPECT_FALSE(claim_proxy_build(dir).has_value());  // one build per folder, however spelled
    EXPECT_FALSE(claim_proxy_build(dir + "-missing").has_value());
    Events ev;
    std::thread bg(run_proxy_background_build, ev.fn(), std::move(*claimed), "screen.mp4", std::nullopt,
                   std::optional<std::string>("mic.m4a"));
    // Rename the project while the build runs.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const std::string renamed = dir + "-renamed.kestrelvane";
    stdfs::rename(dir, renamed);
    bg.join();
    EXPECT_FALSE(proxy_build_progress(id).has_value());  // released, though its old path is gone
    EXPECT_TRUE(stdfs::exists(renamed + "/proxy.json"));
    EXPECT_TRUE(stdfs::exists(renamed + "/proxy-screen.kvi"));
    EXPECT_TRUE(stdfs::exists(renamed + "/mic-leveled-v2.wav"));
    EXPECT_TRUE(claim_proxy_build(renamed).has_value());
    end_proxy_build(id);
}

}  // namespace
}  // namespace kv::proxy

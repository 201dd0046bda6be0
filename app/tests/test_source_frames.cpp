#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "media_fixtures.h"
#include "srcframes/frame_cursor.h"
#include "srcframes/source_frames.h"

namespace kv::srcframes {
namespace {

namespace stdfs = std::filesystem;
using media::DecodedFrame;
using media::SharedFrame;

// Pictures every 1/30 s for `count` pictures; every picture can be sought to.
struct Timeline : media::FrameSource {
    int count;
    int pos = 0;
    int reads = 0;
    std::vector<double> seeks;
    explicit Timeline(int n) : count(n) {}
    SharedFrame next_frame() override {
        ++reads;
        if (pos >= count) return nullptr;
        const int i = pos++;
        return std::make_shared<const DecodedFrame>(std::vector<std::uint8_t>{}, 2, 2, i / 30.0);
    }
    bool seek(double t) override {
        seeks.push_back(t);
        pos = std::clamp(int(std::floor(std::max(t, 0.0) * 30 + 1e-9)), 0, count);
        return true;
    }
};

struct Probe {
    Timeline* src;
    FrameCursor cursor;
    explicit Probe(int n, bool camera = false)
        : src(new Timeline(n)), cursor(std::unique_ptr<media::FrameSource>(src), camera) {}
    // The picture number answered for a time, or -1.
    int at(double ms) {
        SharedFrame f = cursor.choose(ms);
        return f ? int(std::lround(f->time_s() * 30)) : -1;
    }
};

TEST(FrameCursor, DecodesForwardAndServesSmallStepsBackFromHistory) {
    Probe p(300);
    EXPECT_EQ(p.at(1000), 30);
    EXPECT_EQ(p.at(1050), 31);
    const int reads = p.src->reads;
    EXPECT_EQ(p.at(1010), 30);  // from history
    EXPECT_EQ(p.src->reads, reads);
    EXPECT_TRUE(p.src->seeks.empty());
}

TEST(FrameCursor, SeeksOnlyBackwardOrFarAhead) {
    Probe p(300);
    EXPECT_EQ(p.at(1000), 30);
    EXPECT_EQ(p.at(4900), 147);  // 3.9 s ahead: decoded forward
    EXPECT_TRUE(p.src->seeks.empty());
    Probe q(300);
    EXPECT_EQ(q.at(1000), 30);
    EXPECT_EQ(q.at(5100), 153);
    ASSERT_EQ(q.src->seeks.size(), 1u);
    EXPECT_NEAR(q.src->seeks[0], 4.85, 1e-9);
    // Behind every held picture: seek 0.25 s before the target, or to 0.
    EXPECT_EQ(q.at(2000), 60);
    EXPECT_NEAR(q.src->seeks.back(), 1.75, 1e-9);
    EXPECT_EQ(q.at(100), 3);
    EXPECT_EQ(q.src->seeks.back(), 0.0);
}

TEST(FrameCursor, CameraIsReadFromItsStart) {
    Probe p(300, true);
    EXPECT_EQ(p.at(6000), 180);
    EXPECT_EQ(p.at(1000), 30);
    EXPECT_EQ(p.at(9000), 270);
    EXPECT_EQ(p.src->seeks, (std::vector<double>{0.0, 0.0}));
}

TEST(FrameCursor, BeforeTheFirstPictureAnswersIt) {
    Probe p(300);
    EXPECT_EQ(p.at(-500), 0);
    EXPECT_EQ(p.at(-500), 0);
}

TEST(FrameCursor, RetriesPastTheEndAtMostEveryHalfSecond) {
    Probe p(300);  // 10 s
    EXPECT_EQ(p.at(9000), 270);  // a new entry seeks to a far target
    ASSERT_EQ(p.src->seeks.size(), 1u);
    EXPECT_NEAR(p.src->seeks[0], 8.75, 1e-9);
    EXPECT_EQ(p.at(12000), 299);  // 3 s ahead: decodes to the end
    EXPECT_EQ(p.src->seeks.size(), 1u);
    EXPECT_EQ(p.at(12300), 299);  // a retry a little before the target
    ASSERT_EQ(p.src->seeks.size(), 2u);
    EXPECT_NEAR(p.src->seeks[1], 12.2, 1e-9);
    EXPECT_EQ(p.at(12600), 299);  // within 0.5 s of the last retry: none
    EXPECT_EQ(p.src->seeks.size(), 2u);
    EXPECT_EQ(p.at(12900), 299);
    EXPECT_EQ(p.src->seeks.size(), 3u);
}

TEST(FrameCursor, KnownKeyFramesShortenTheWayForward) {
    // Key frames every 2 s.
    struct Keyed : Timeline {
        using Timeline::Timeline;
        std::optional<double> key_frame_at_or_before(double t) const override {
            return std::floor(std::max(t, 0.0) / 2) * 2;
        }
    };
    auto* src = new Keyed(300);
    FrameCursor cursor(std::unique_ptr<media::FrameSource>(src), false);
    auto at = [&](double ms) { return int(std::lround(cursor.choose(ms)->time_s() * 30)); };
    EXPECT_EQ(at(1000), 30);
    EXPECT_EQ(at(1400), 42);   // no key frame on the way: decoded forward
    EXPECT_TRUE(src->seeks.empty());
    EXPECT_EQ(at(3500), 105);  // past the key frame at 2 s: sought
    ASSERT_EQ(src->seeks.size(), 1u);
    EXPECT_NEAR(src->seeks[0], 3.25, 1e-9);
    for (int ms = 3500; ms < 6000; ms += 33) at(ms);  // rising in small steps: never sought
    EXPECT_EQ(src->seeks.size(), 1u);
}

TEST(FrameCursor, RecoversWhenASeekLeftNothing) {
    Probe p(300);  // a seek far past the end succeeds and delivers nothing
    EXPECT_EQ(p.at(1000), 30);
    EXPECT_EQ(p.at(100000), -1);  // far past the end: nothing to show
    EXPECT_EQ(p.at(2000), 60);    // and the entry is not stuck there
}

TEST(SourceFrames, OutputSizeTable) {
    struct Case {
        std::uint32_t fw, fh, width;
        OutputSize want;
    };
    const Case cases[] = {
        {1920, 1080, 0, {1920, 1080}},   {1920, 1080, 50, {1920, 1080}},
        {1920, 1080, 1728, {1920, 1080}}, {1920, 1080, 1000, {1000, 562}},
        {1920, 1080, 1727, {1726, 970}},  {1920, 10, 100, {100, 2}},
        {1920, 1080, 16384, {1920, 1080}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(source_frame_size(c.fw, c.fh, c.width), c.want) << c.width;
}

TEST(SourceFrames, SeventhEncodingWaits) {
    EncodeSlots slots(6);
    for (int i = 0; i < 6; ++i) slots.acquire();
    std::atomic<bool> got{false};
    std::thread seventh([&] {
        slots.acquire();
        got = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(got);
    slots.release();
    seventh.join();
    EXPECT_TRUE(got);
    EXPECT_EQ(slots.running(), 6u);
}

// Real requests through the worker.
struct Answer {
    std::optional<std::string> jpeg;
    int w = 0, h = 0, number = -1;
};

std::future<Answer> ask(const std::string& dir, const std::string& kind, double ms,
                        std::uint32_t width = 0, std::uint8_t q = 90) {
    auto promise = std::make_shared<std::promise<Answer>>();
    auto fut = promise->get_future();
    queue_source_frame_request({[promise](std::optional<std::string> jpeg) {
                                    Answer a;
                                    a.jpeg = std::move(jpeg);
                                    if (a.jpeg) {
                                        tjhandle tj = tjInitDecompress();
                                        int sub, cs;
                                        auto* p = reinterpret_cast<const unsigned char*>(a.jpeg->data());
                                        if (tjDecompressHeader3(tj, p, a.jpeg->size(), &a.w, &a.h, &sub, &cs) == 0) {
                                            std::vector<std::uint8_t> px(std::size_t(a.w) * a.h * 4);
                                            tjDecompress2(tj, p, a.jpeg->size(), px.data(), a.w, 0, a.h, TJPF_BGRX, 0);
                                            a.number = test::frame_number(px, a.w, a.h);
                                        }
                                        tjDestroy(tj);
                                    }
                                    promise->set_value(std::move(a));
                                },
                                dir, kind, ms, q, width});
    return fut;
}

std::string project(const char* camera) {
    const std::string dir = test::temp_folder("Src.kestrelvane");
    stdfs::copy_file(test::media_fixture("frames.mp4"), dir + "/screen.mp4");
    stdfs::copy_file(test::media_fixture("camera.webm"), dir + "/camera.webm");
    std::ofstream(dir + "/project.json")
        << "{\"media\":{\"screen\":\"screen.mp4\",\"camera\":" << camera << "}}";
    return dir;
}

TEST(SourceFrames, AnswersTheFrameOfTheRequestedTime) {
    const std::string dir = project("\"camera.webm\"");
    Answer a = ask(dir, "screen", 1000).get();
    ASSERT_TRUE(a.jpeg);
    EXPECT_EQ(a.w, 320);
    EXPECT_EQ(a.h, 240);
    EXPECT_EQ(a.number, 30);
    EXPECT_EQ(ask(dir, "screen", 1049).get().number, 31);
    EXPECT_EQ(ask(dir, "screen", 7510).get().number, 225);
    EXPECT_EQ(ask(dir, "screen", 500).get().number, 15);
    EXPECT_EQ(ask(dir, "screen", 60000).get().number, 299);
    EXPECT_EQ(ask(dir, "camera", 2000).get().number, 60);
    EXPECT_EQ(ask(dir, "camera", 100).get().number, 3);
    Answer small = ask(dir, "screen", 3000, 200).get();
    EXPECT_EQ(small.w, 200);
    EXPECT_EQ(small.h, 150);
    EXPECT_EQ(small.number, 90);
}

TEST(SourceFrames, ManyRequestsAtOnceAllGetTheirFrame) {
    const std::string dir = project("null");
    std::vector<std::future<Answer>> answers;
    for (int i = 0; i < 40; ++i) answers.push_back(ask(dir, "screen", i * 1000.0 / 30));
    for (int i = 0; i < 40; ++i) EXPECT_EQ(answers[i].get().number, i);
}

TEST(SourceFrames, NothingToServeAnswersNothing) {
    const std::string dir = project("null");
    EXPECT_FALSE(ask(dir, "audio", 0).get().jpeg);
    EXPECT_FALSE(ask(dir, "camera", 0).get().jpeg);  // no camera in this project
    EXPECT_FALSE(ask(dir + "/missing", "screen", 0).get().jpeg);
    std::ofstream(dir + "/project.json") << "{\"media\":{\"screen\":\"gone.mp4\"}}";
    EXPECT_FALSE(ask(dir, "screen", 0).get().jpeg);
    std::ofstream(dir + "/project.json") << "{\"media\":{\"screen\":5}}";
    EXPECT_FALSE(ask(dir, "screen", 0).get().jpeg);
    std::ofstream(dir + "/project.json") << "not json";
    EXPECT_FALSE(ask(dir, "screen", 0).get().jpeg);
    // Fixed again: served (project.json is read for every request).
    std::ofstream(dir + "/project.json") << "{\"media\":{\"screen\":\"screen.mp4\"}}";
    EXPECT_EQ(ask(dir, "screen", 0).get().number, 0);
}

int open_descriptors() {
    int n = 0;
    for ([[maybe_unused]] const auto& e : stdfs::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

TEST(SourceFrames, ReadersAreKeptPerFolderNotPerSpellingAndBounded) {
    const std::string dir = project("\"camera.webm\"");
    ASSERT_EQ(ask(dir, "screen", 0).get().number, 0);
    ASSERT_EQ(ask(dir, "camera", 0).get().number, 0);
    const int fds_open = open_descriptors();
    const std::size_t folders_open = source_reader_folders();
    // 150 spellings of the folder share its two readers.
    std::string spelled = dir;
    for (int i = 0; i < 150; ++i) {
        spelled = i % 2 ? spelled + "/./" : dir + "/." + spelled.substr(dir.size());
        ASSERT_EQ(ask(spelled, i % 3 ? "screen" : "camera", i * 10).get().number, i * 3 / 10) << spelled;
    }
    EXPECT_EQ(source_reader_folders(), folders_open);
    EXPECT_LE(open_descriptors(), fds_open);

    // Other folders push out the least recently used; descriptors stay bounded.
    std::vector<std::string> others;
    for (std::size_t i = 0; i < kMaxReaderFolders + 3; ++i) {
        others.push_back(project("\"camera.webm\""));
        ASSERT_EQ(ask(others.back(), "screen", 100).get().number, 3);
        ASSERT_EQ(ask(others.back(), "camera", 100).get().number, 3);
        EXPECT_LE(source_reader_folders(), kMaxReaderFolders);
    }
    EXPECT_EQ(source_reader_folders(), kMaxReaderFolders);
    const int fds_full = open_descriptors();
    EXPECT_LE(fds_full, fds_open + int(kMaxReaderFolders) * 2 + 2);

    // An editor that closes releases its folder's readers, under any spelling.
    for (const auto& o : others) release_source_frames(o + "/");
    ASSERT_EQ(ask(dir, "screen", 500).get().number, 15);  // opened again
    EXPECT_EQ(source_reader_folders(), 1u);
    EXPECT_LT(open_descriptors(), fds_full);
}

TEST(SourceFrames, WritesStatisticsEveryHundredRequests) {
    testing::internal::CaptureStderr();
    const std::string dir = project("null");
    std::vector<std::future<Answer>> answers;
    for (int i = 0; i < 100; ++i) answers.push_back(ask(dir, i % 2 ? "screen" : "audio", i * 10.0));
    for (auto& a : answers) a.get();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(" frames: decode "), std::string::npos) << err;
    EXPECT_NE(err.find(" ms (avg)\n"), std::string::npos) << err;
}

}  // namespace
}  // namespace kv::srcframes

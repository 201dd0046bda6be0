#include <gtest/gtest.h>
#include <sched.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "media_fixtures.h"
#include "whisper/transcribe.h"
#include "whisper_fixtures.h"

namespace kv::whisper {
namespace {

namespace stdfs = std::filesystem;

// Progress events as a page would see them, from whichever thread sends them.
struct Events {
    std::mutex m;
    std::vector<std::pair<std::string, double>> list;

    ProgressFn fn() {
        return [this](std::string_view stage, double pct) {
            std::lock_guard g(m);
            list.emplace_back(std::string(stage), pct);
        };
    }
    std::vector<std::string> stages() {
        std::lock_guard g(m);
        std::vector<std::string> out;
        for (auto& [s, p] : list)
            if (out.empty() || out.back() != s) out.push_back(s);
        return out;
    }
};

// A fresh application data folder with the given model files in place, and a
// project folder holding `audio` under `name`.
class Transcription : public ::testing::Test {
protected:
    void SetUp() override {
        // Two processors, as on the smallest machines CI uses: whisper.cpp's
        // threads wait for each other at every step, and with as many threads
        // as the machine has processors a busy machine slows them down a lot.
        cpu_set_t set;
        ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
        cpu_set_t two;
        CPU_ZERO(&two);
        for (int cpu = 0, kept = 0; cpu < CPU_SETSIZE && kept < 2; ++cpu)
            if (CPU_ISSET(cpu, &set)) {
                CPU_SET(cpu, &two);
                ++kept;
            }
        ASSERT_EQ(sched_setaffinity(0, sizeof two, &two), 0);
        data_ = test::temp_folder("data");
        ::setenv("XDG_DATA_HOME", data_.c_str(), 1);
        dir_ = test::temp_folder("Take.kestrelvane");
    }
    void install(const std::string& catalogue_file, const std::string& source) {
        auto path = models_dir(catalogue_file);
        ASSERT_TRUE(path) << path.error();
        stdfs::copy_file(source, *path, stdfs::copy_options::overwrite_existing);
    }
    void put(const std::string& name, const std::string& source) {
        stdfs::copy_file(source, stdfs::path(dir_) / name, stdfs::copy_options::overwrite_existing);
    }
    TranscribeRequest request(std::optional<std::string> mic, std::string model, std::string language) {
        TranscribeRequest r;
        r.dir = dir_;
        r.media.screen = "screen.wav";
        r.media.mic = std::move(mic);
        r.model = std::move(model);
        r.language = std::move(language);
        return r;
    }

    std::string data_, dir_;
};

void expect_well_formed(const std::vector<TranscriptSegment>& captions) {
    double last_start = -1;
    for (const TranscriptSegment& c : captions) {
        std::istringstream words(c.text);
        std::size_t n = 0;
        for (std::string w; words >> w;) ++n;
        EXPECT_EQ(c.wordStarts.size(), n) << c.text;
        EXPECT_LE(n, 3u) << c.text;
        EXPECT_GE(c.startMs, 0);
        EXPECT_GE(c.startMs, last_start);
        EXPECT_EQ(c.wordStarts.front(), c.startMs);
        EXPECT_GT(c.endMs, c.wordStarts.back());
        last_start = c.startMs;
    }
}

TEST_F(Transcription, RandomModelRunsTheWholePipelineFromTheMicrophone) {
    install("ggml-tiny.en.bin", test::whisper_fixture("random.en.bin"));
    put("mic.wav", test::whisper_fixture("spoken.wav"));
    Events events;
    auto captions = transcribe(request("mic.wav", "tiny.en", "fr"), ModelSource{}, events.fn());
    ASSERT_TRUE(captions) << captions.error();
    EXPECT_FALSE(captions->empty());  // random weights still say something
    expect_well_formed(*captions);
    EXPECT_EQ(events.stages(), (std::vector<std::string>{"audio", "model", "transcribe", "done"}));
    EXPECT_EQ(events.list.front().second, 0);
    EXPECT_EQ(events.list.back().second, 100);
    EXPECT_TRUE(stdfs::is_empty(stdfs::path(data_) / "app.kestrelvane/models") == false);
}

TEST_F(Transcription, WithoutMicrophoneTheScreenSoundIsUsed) {
    install("ggml-base.bin", test::whisper_fixture("random.bin"));
    put("screen.wav", test::whisper_fixture("spoken.wav"));
    Events events;
    auto captions = transcribe(request(std::nullopt, "base", "auto"), ModelSource{}, events.fn());
    ASSERT_TRUE(captions) << captions.error();
    expect_well_formed(*captions);
    EXPECT_EQ(events.stages().back(), "done");
}

TEST_F(Transcription, FailuresAnswerTheirTextAndStopTheEvents) {
    install("ggml-tiny.en.bin", test::whisper_fixture("random.en.bin"));
    install("ggml-base.bin", test::whisper_fixture("random.bin"));
    {
        std::ofstream garbage(*models_dir("ggml-base.en.bin"));
        garbage << "this is not a model";
    }
    const std::string removed =
        unloadable_model_text() + " The damaged model file was removed; it will be downloaded again on the next run.";
    put("speech.wav", test::whisper_fixture("spoken.wav"));
    put("empty.wav", test::whisper_fixture("empty.wav"));
    put("notes.txt", KV_WHISPER_TEST_DIR "/make_random_model.py");

    struct Case {
        std::string mic, model, language, error;
        std::vector<std::string> stages;
    };
    const Case cases[] = {
        {"speech.wav", "medium.en", "en", "unknown model medium.en", {}},
        {"speech.wav", "Tiny.en", "en", "unknown model Tiny.en", {}},
        {"missing.wav", "tiny.en", "en", "no audio to transcribe (No such file or directory (os error 2))", {"audio"}},
        {"notes.txt", "tiny.en", "en",
         "no audio to transcribe (no audio track)", {"audio"}},  // read as a text video
        {"speech.wav", "base.en", "en", removed, {"audio", "model"}},
        {"empty.wav", "tiny.en", "en", "transcription failed: Input sample buffer was empty.", {"audio", "model"}},
        {"speech.wav", "base", "xx", "transcription failed: unknown language xx", {"audio", "model"}},
        {"speech.wav", "base", std::string("e\0n", 3), "transcription failed: unknown language " + std::string("e\0n", 3),
         {"audio", "model"}},
    };
    for (const Case& c : cases) {
        Events events;
        auto r = transcribe(request(c.mic, c.model, c.language), ModelSource{}, events.fn());
        ASSERT_FALSE(r) << c.mic << " " << c.model;
        EXPECT_EQ(r.error(), c.error);
        EXPECT_EQ(events.stages(), c.stages) << c.error;
    }
    // The damaged model is gone, so the list offers it for download again and
    // the next run fetches it.
    EXPECT_FALSE(stdfs::exists(*models_dir("ggml-base.en.bin")));
    const std::string list = write_model_list();
    EXPECT_NE(list.find("{\"id\":\"base.en\",\"downloaded\":false"), std::string::npos) << list;
    EXPECT_NE(list.find("{\"id\":\"tiny.en\",\"downloaded\":true"), std::string::npos) << list;
}

TEST_F(Transcription, ModelPathMustBeText) {
    put("speech.wav", test::whisper_fixture("silence.wav"));
    auto r = transcribe_with_model("/tmp/mod\xFF" "el.bin", request("speech.wav", "base", "auto"), nullptr);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "bad model path");
}

TEST(TranscriptionLanguage, EnglishOnlyModelsAlwaysGetEnglish) {
    EXPECT_EQ(effective_language("tiny.en", "fr"), "en");
    EXPECT_EQ(effective_language("small.en", "auto"), "en");
    EXPECT_EQ(effective_language("base", "auto"), "auto");
    EXPECT_EQ(effective_language("large-v3-turbo-q5_0", "de"), "de");
    EXPECT_EQ(full_error_text(-1), "Failed to calculate the spectrogram for some reason.");
    EXPECT_EQ(full_error_text(7), "Failed to run the encoder.");
    EXPECT_EQ(full_error_text(8), "Failed to run the decoder.");
    EXPECT_EQ(full_error_text(-6), "Generic whisper error. Varies depending on the function. Error code: -6");
}

// With a real model (KV_WHISPER_TEST_MODEL=/path/to/ggml-base.en.bin, see the
// README) the spoken words come back.
TEST_F(Transcription, RealModelHearsTheSpokenWords) {
    const char* model = std::getenv("KV_WHISPER_TEST_MODEL");
    if (!model || !*model) GTEST_SKIP() << "KV_WHISPER_TEST_MODEL names no model file";
    put("mic.wav", test::whisper_fixture("spoken.wav"));
    const std::string id = stdfs::path(model).filename().string().find(".en.") != std::string::npos ? "base.en" : "base";
    Events events;
    auto captions = transcribe_with_model(model, request("mic.wav", id, "en"), events.fn());
    ASSERT_TRUE(captions) << captions.error();
    expect_well_formed(*captions);
    std::string text;
    for (const auto& c : *captions) text += c.text + " ";
    for (char& ch : text) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    for (const char* word : {"hello", "welcome", "today", "record", "screen"})
        EXPECT_NE(text.find(word), std::string::npos) << word << " not in: " << text;
    ASSERT_FALSE(captions->empty());
    EXPECT_LT(captions->front().startMs, 1000);
}

}  // namespace
}  // namespace kv::whisper

// The export file commands through the dispatcher: a temporary sibling renamed
// over the target at the end, one export per window, failures that leave the
// target as it was; the export's sound encoder; and the compression options.
#include <gtest/gtest.h>
#include <sys/mount.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
}
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include "commands/compress.h"
#include "commands/export.h"
#include "dispatch/command.h"
#include "media_fixtures.h"
#include "project/json.h"
#include "shell/app.h"
#include "shell/chosen_paths.h"
#include "state/app_state.h"

namespace kv::cmd {
namespace {

namespace stdfs = std::filesystem;

struct Answered {
    bool ok = false;
    std::string json;
};

// Runs a command as the window `label` calls it, with a JSON text or raw bytes.
Answered run(const std::string& name, std::variant<json::Value, std::string> payload, shell::Headers headers,
             const std::string& label) {
    static std::once_flag once;
    std::call_once(once, [] { init_app_state(Settings{}); });
    auto promise = std::make_shared<std::promise<Answered>>();
    auto fut = promise->get_future();
    shell::Invocation inv{name, std::move(payload), std::move(headers), label,
                          shell::Reply([promise](bool ok, std::string json) { promise->set_value({ok, std::move(json)}); })};
    EXPECT_TRUE(dispatch_invoke(inv)) << name;
    return fut.get();
}

json::Value args(const std::string& text) { return json::parse(text).value(); }

std::string quoted(const std::string& s) {
    std::string out;
    json::append_string(out, s);
    return out;
}

// One editor window's side of the export commands.
struct Window {
    std::string label;

    // Begins an export to `path` as if the user had chosen it in the save dialog.
    Answered begin(const std::string& path) const {
        shell::remember_chosen_path(path, shell::ChosenIn::SaveDialog);
        return run("export_begin", args("{\"path\":" + quoted(path) + "}"), {}, label);
    }
    Answered write(const std::string& bytes, const std::string& position) const {
        return run("export_write", bytes, {{"x-position", position}}, label);
    }
    Answered end() const { return run("export_end", args("{}"), {}, label); }
    Answered abort() const { return run("export_abort", args("{}"), {}, label); }
};

// Names in `folder` other than `keep`: temporary files left behind.
std::vector<std::string> others(const std::string& folder, const std::string& keep) {
    std::vector<std::string> out;
    for (const auto& e : stdfs::directory_iterator(folder))
        if (e.path().filename() != keep) out.push_back(e.path().filename().string());
    return out;
}

const std::string kNoExport = "\"no export in progress\"";

TEST(ExportCommands, TheTargetChangesOnlyWhenTheExportEnds) {
    const std::string folder = test::temp_folder("Export");
    const std::string target = folder + "/Demo.mp4";
    std::ofstream(target) << "the old export";
    ::chmod(target.c_str(), 0640);
    const Window w{"editor-1"};

    ASSERT_EQ(w.begin(target).json, "null");
    const std::string chunk(4194304, 'b');
    EXPECT_EQ(w.write(chunk, "4194304").json, "null");
    EXPECT_EQ(w.write("head", "0").json, "null");
    EXPECT_EQ(w.write("", "99999999").json, "null");  // an empty chunk grows nothing
    EXPECT_EQ(test::read_bytes(target), "the old export");  // untouched while the export runs
    ASSERT_EQ(w.end().json, "null");

    const std::string file = test::read_bytes(target);
    ASSERT_EQ(file.size(), 2u * 4194304);
    EXPECT_EQ(file.substr(0, 4), "head");
    EXPECT_EQ(file.substr(4, 4194300), std::string(4194300, '\0'));
    EXPECT_EQ(file.substr(4194304), chunk);
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);  // the replaced file's permissions stay
    EXPECT_TRUE(others(folder, "Demo.mp4").empty());

    // Done: later writes have nowhere to go, and ending again is harmless.
    EXPECT_EQ(w.write("late", "0").json, kNoExport);
    EXPECT_EQ(w.end().json, "null");
    EXPECT_EQ(test::read_bytes(target).size(), 2u * 4194304);
}

TEST(ExportCommands, WritesWithoutAnOpenExportAreRefused) {
    const std::string folder = test::temp_folder("NoExport");
    const Window w{"editor-none"};
    Answered a = w.write("bytes", "0");
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.json, kNoExport);
    EXPECT_EQ(w.end().json, "null");
    EXPECT_EQ(w.abort().json, "null");
    // The header checks come first.
    EXPECT_EQ(w.write("bytes", "-0").json, "\"missing position\"");
    EXPECT_TRUE(stdfs::is_empty(folder));
}

TEST(ExportCommands, EachWindowWritesItsOwnExport) {
    const std::string folder = test::temp_folder("TwoWindows");
    const Window a{"editor-a"}, b{"editor-b"};
    ASSERT_EQ(a.begin(folder + "/a.mp4").json, "null");
    ASSERT_EQ(b.begin(folder + "/b.mp4").json, "null");
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(a.write(std::string(10, char('a' + i)), std::to_string(i * 10)).json, "null");
        EXPECT_EQ(b.write(std::string(10, char('A' + i)), std::to_string(i * 10)).json, "null");
    }
    EXPECT_EQ(b.end().json, "null");
    EXPECT_EQ(a.end().json, "null");
    EXPECT_EQ(test::read_bytes(folder + "/a.mp4"), std::string(10, 'a') + std::string(10, 'b') + std::string(10, 'c'));
    EXPECT_EQ(test::read_bytes(folder + "/b.mp4"), std::string(10, 'A') + std::string(10, 'B') + std::string(10, 'C'));
}

TEST(ExportCommands, AnAbandonedExportLeavesNothingBehind) {
    const std::string folder = test::temp_folder("Abandoned");
    const std::string target = folder + "/clip.mp4";
    std::ofstream(target) << "keep me";
    const Window w{"editor-abandon"};

    // Cancelled by the page.
    ASSERT_EQ(w.begin(target).json, "null");
    EXPECT_EQ(w.write("partial", "0").json, "null");
    EXPECT_EQ(w.abort().json, "null");
    EXPECT_EQ(w.write("more", "7").json, kNoExport);
    EXPECT_EQ(test::read_bytes(target), "keep me");
    EXPECT_TRUE(others(folder, "clip.mp4").empty());

    // Replaced by a new export of the same window, then the window goes.
    ASSERT_EQ(w.begin(folder + "/first.mp4").json, "null");
    EXPECT_EQ(w.write("first", "0").json, "null");
    ASSERT_EQ(w.begin(target).json, "null");
    EXPECT_EQ(w.write("second", "0").json, "null");
    EXPECT_EQ(others(folder, "clip.mp4").size(), 1u);  // only the second export's temporary file
    abandon_export(w.label);
    EXPECT_EQ(w.end().json, "null");
    EXPECT_EQ(test::read_bytes(target), "keep me");
    EXPECT_TRUE(others(folder, "clip.mp4").empty());
}

// A killed export leaves its temporary file; the next export into that folder,
// to whatever name, removes those of processes that have ended.
TEST(ExportCommands, AnExportRemovesWhatKilledExportsLeftInItsFolder) {
    const std::string folder = test::temp_folder("Killed");
    const std::string dead = std::to_string(test::ended_process());
    const std::vector<std::string> stale = {
        "Yesterday.mp4.kv-export-" + dead + "-0",
        "Captions.srt.kv-export-" + dead + "-12",
        "Demo.mp4.tmp-" + dead + "-1",
    };
    // Kept: this process's (an export under way), a running process's, the
    // plain temporary files of other names, names of another form.
    const std::vector<std::string> kept = {
        "Yesterday.mp4.kv-export-" + std::to_string(::getpid()) + "-7",
        "Yesterday.mp4.kv-export-1-0",
        "notes.txt.tmp-" + dead + "-0",
        "Yesterday.mp4.kv-export-" + dead,
        ".kv-export-" + dead + "-0",
        "Yesterday.mp4",
    };
    for (const auto& name : stale) std::ofstream(folder + "/" + name) << "half an export";
    for (const auto& name : kept) std::ofstream(folder + "/" + name) << "keep";
    const Window w{"editor-killed"};
    ASSERT_EQ(w.begin(folder + "/Demo.mp4").json, "null");
    for (const auto& name : stale) EXPECT_FALSE(stdfs::exists(folder + "/" + name)) << name;
    EXPECT_EQ(w.write("movie", "0").json, "null");
    ASSERT_EQ(w.end().json, "null");
    std::vector<std::string> left = others(folder, "Demo.mp4");
    std::sort(left.begin(), left.end());
    std::vector<std::string> want = kept;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(left, want);
}

TEST(ExportCommands, FailuresAnswerTheSystemsTextAndKeepTheTarget) {
    const std::string folder = test::temp_folder("Failures");
    const Window w{"editor-fail"};
    EXPECT_EQ(w.begin(folder + "/missing/out.mp4").json, quoted("No such file or directory (os error 2)"));
    stdfs::create_directory(folder + "/a folder");
    EXPECT_EQ(w.begin(folder + "/a folder").json, quoted("Is a directory (os error 21)"));
    EXPECT_EQ(w.write("x", "0").json, kNoExport);  // neither opened an export

    // The rename fails when a folder took the target's name meanwhile.
    const std::string target = folder + "/late.mp4";
    ASSERT_EQ(w.begin(target).json, "null");
    EXPECT_EQ(w.write("bytes", "0").json, "null");
    stdfs::create_directories(target + "/inside");
    Answered end = w.end();
    EXPECT_FALSE(end.ok);
    EXPECT_EQ(end.json, quoted("Is a directory (os error 21)"));
    EXPECT_TRUE(stdfs::is_directory(target + "/inside"));
    EXPECT_EQ(others(folder, "late.mp4"), std::vector<std::string>{"a folder"});
    EXPECT_EQ(w.end().json, "null");

    // An offset beyond what the file system can address.
    ASSERT_EQ(w.begin(folder + "/far.mp4").json, "null");
    EXPECT_EQ(w.write("x", "18446744073709551615").json, quoted("Invalid argument (os error 22)"));
    EXPECT_EQ(w.abort().json, "null");
}

TEST(ExportCommands, ALinkedTargetIsWrittenThrough) {
    const std::string folder = test::temp_folder("Linked");
    stdfs::create_directory(folder + "/real");
    std::ofstream(folder + "/real/movie.mp4") << "old";
    stdfs::create_symlink(folder + "/real/movie.mp4", folder + "/link.mp4");
    const Window w{"editor-link"};
    ASSERT_EQ(w.begin(folder + "/link.mp4").json, "null");
    EXPECT_EQ(w.write("new", "0").json, "null");
    ASSERT_EQ(w.end().json, "null");
    EXPECT_TRUE(stdfs::is_symlink(folder + "/link.mp4"));
    EXPECT_EQ(test::read_bytes(folder + "/real/movie.mp4"), "new");
}

// A file system that runs full: a small tmpfs (needs the right to mount).
TEST(ExportCommands, AFullDiskFailsTheExportAndLeavesNoFile) {
    const std::string folder = test::temp_folder("Full");
    if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=256k") != 0)
        GTEST_SKIP() << "cannot mount a small tmpfs here: " << std::strerror(errno);
    const Window w{"editor-full"};
    const std::string target = folder + "/big.mp4";
    ASSERT_EQ(w.begin(target).json, "null");
    Answered written;
    for (int i = 0; i < 8 && written.json != quoted("No space left on device (os error 28)"); ++i)
        written = w.write(std::string(65536, 'x'), std::to_string(i * 65536));
    EXPECT_EQ(written.json, quoted("No space left on device (os error 28)"));
    EXPECT_EQ(w.abort().json, "null");
    EXPECT_TRUE(stdfs::is_empty(folder));
    ::umount(folder.c_str());
}

// ---- the export's sound -------------------------------------------------------

std::string unbase64(const std::string& text) {
    static const std::string kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::uint32_t v = 0;
    int bits = 0;
    for (char c : text) {
        if (c == '=') break;
        v = (v << 6) | std::uint32_t(kAlphabet.find(c));
        if ((bits += 6) >= 8) out += char((v >> (bits -= 8)) & 0xff);
    }
    return out;
}

// The packets of an export_sound_write or export_sound_end answer.
std::vector<std::string> packets_of(const Answered& a) {
    std::vector<std::string> out;
    auto v = json::parse(a.json);
    if (!v || !v->find("sizes") || !v->find("data")) {
        ADD_FAILURE() << a.json;
        return out;
    }
    const std::string bytes = unbase64(v->find("data")->as_string());
    std::size_t at = 0;
    for (const json::Value& size : v->find("sizes")->as_array()) {
        out.push_back(bytes.substr(at, size.as_u64()));
        at += size.as_u64();
    }
    EXPECT_EQ(at, bytes.size());
    return out;
}

// `frames` samples per channel of a tone per channel, channel after channel.
std::string planar_tones(std::size_t from, std::size_t frames, const std::vector<std::pair<double, double>>& tones) {
    std::vector<float> samples;
    for (auto [hz, amplitude] : tones)
        for (std::size_t i = from; i < from + frames; i++)
            samples.push_back(float(amplitude * std::sin(2 * M_PI * hz * double(i) / 48000)));
    return std::string(reinterpret_cast<const char*>(samples.data()), samples.size() * sizeof(float));
}

// Decodes AAC packets with the library's decoder: the samples of each channel.
std::vector<std::vector<float>> decode_aac(const std::string& description, const std::vector<std::string>& packets) {
    std::vector<std::vector<float>> out;
    const AVCodec* aac = avcodec_find_decoder(AV_CODEC_ID_AAC);
    AVCodecContext* ctx = avcodec_alloc_context3(aac);
    ctx->extradata = static_cast<std::uint8_t*>(av_mallocz(description.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    std::memcpy(ctx->extradata, description.data(), description.size());
    ctx->extradata_size = int(description.size());
    EXPECT_EQ(avcodec_open2(ctx, aac, nullptr), 0);
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    auto receive = [&] {
        while (avcodec_receive_frame(ctx, frame) == 0) {
            const int channels = frame->ch_layout.nb_channels;
            out.resize(std::size_t(channels));
            for (int c = 0; c < channels; c++) {
                const auto* p = reinterpret_cast<const float*>(frame->extended_data[c]);
                out[std::size_t(c)].insert(out[std::size_t(c)].end(), p, p + frame->nb_samples);
            }
        }
    };
    for (const std::string& bytes : packets) {
        av_new_packet(pkt, int(bytes.size()));
        std::memcpy(pkt->data, bytes.data(), bytes.size());
        EXPECT_EQ(avcodec_send_packet(ctx, pkt), 0);
        av_packet_unref(pkt);
        receive();
    }
    avcodec_send_packet(ctx, nullptr);
    receive();
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&ctx);
    return out;
}

double rms(const std::vector<float>& v, std::size_t from, std::size_t to) {
    double sum = 0;
    for (std::size_t i = from; i < to; i++) sum += double(v[i]) * v[i];
    return std::sqrt(sum / double(to - from));
}

struct SoundWindow {
    std::string label;
    Answered begin(const std::string& json) const { return run("export_sound_begin", args(json), {}, label); }
    Answered write(const std::string& bytes) const { return run("export_sound_write", bytes, {}, label); }
    Answered end() const { return run("export_sound_end", args("{}"), {}, label); }
};

TEST(ExportSound, PacketsDecodeBackToTheMixedSound) {
    const SoundWindow w{"editor-sound"};
    Answered begun = w.begin(R"({"sampleRate":48000,"channels":2})");
    ASSERT_TRUE(begun.ok) << begun.json;
    auto head = json::parse(begun.json).value();
    EXPECT_EQ(head.find("codec")->as_string(), "mp4a.40.2");
    EXPECT_EQ(head.find("packetFrames")->as_u64(), 1024u);
    // AAC-LC (2), 48 kHz (index 3), two channels (then, from this encoder,
    // the signal that the stream carries no SBR).
    const std::string description = unbase64(head.find("description")->as_string());
    EXPECT_EQ(description.substr(0, 2), std::string("\x11\x90", 2));

    // 42,000 samples of a 1 kHz tone on the left and a quieter 440 Hz on the
    // right, in pieces that do not end on packet boundaries.
    const std::vector<std::pair<double, double>> tones = {{1000, 0.5}, {440, 0.2}};
    std::vector<std::string> packets;
    std::size_t at = 0;
    for (std::size_t piece : {1000u, 20000u, 7u, 20993u}) {
        Answered a = w.write(planar_tones(at, piece, tones));
        ASSERT_TRUE(a.ok) << a.json;
        for (auto& p : packets_of(a)) packets.push_back(std::move(p));
        at += piece;
    }
    EXPECT_LT(packets.size(), 42000u / 1024);  // the encoder holds back its tail
    Answered ended = w.end();
    ASSERT_TRUE(ended.ok) << ended.json;
    for (auto& p : packets_of(ended)) packets.push_back(std::move(p));
    // 42 packets of samples (the last one partly filled) and the encoder's
    // delay of one more.
    EXPECT_EQ(packets.size(), 43u);

    auto decoded = decode_aac(description, packets);
    ASSERT_EQ(decoded.size(), 2u);
    ASSERT_EQ(decoded[0].size(), 43u * 1024);
    // Past the delay, each channel carries its own tone at its level.
    EXPECT_NEAR(rms(decoded[0], 4096, 40000), 0.5 / std::sqrt(2.0), 0.02);
    EXPECT_NEAR(rms(decoded[1], 4096, 40000), 0.2 / std::sqrt(2.0), 0.02);

    EXPECT_EQ(w.end().json, "\"no sound being encoded\"");  // it is gone once ended
}

TEST(ExportSound, RefusalsAndEachWindowsOwnSound) {
    const SoundWindow w{"editor-sound-refused"};
    struct Case {
        const char* begin;
        const char* answer;
    } begins[] = {
        {R"({"sampleRate":48000,"channels":3})", "\"cannot encode sound of 3 channels at 48000 Hz\""},
        {R"({"sampleRate":0,"channels":2})", "\"cannot encode sound of 2 channels at 0 Hz\""},
        {R"({"sampleRate":48000})",
         "\"invalid args `channels` for command `export_sound_begin`: command export_sound_begin missing required key channels\""},
        {R"({"sampleRate":-1,"channels":2})",
         "\"invalid args `sampleRate` for command `export_sound_begin`: invalid value: integer `-1`, expected u32\""},
    };
    for (const Case& c : begins) {
        Answered a = w.begin(c.begin);
        EXPECT_FALSE(a.ok) << c.begin;
        EXPECT_EQ(a.json, c.answer) << c.begin;
    }
    EXPECT_EQ(w.write(std::string(8, '\0')).json, "\"no sound being encoded\"");
    EXPECT_EQ(w.end().json, "\"no sound being encoded\"");

    ASSERT_TRUE(w.begin(R"({"sampleRate":48000,"channels":2})").ok);
    EXPECT_EQ(w.write(std::string(12, '\0')).json, "\"the sound does not end on a whole frame\"");
    EXPECT_EQ(run("export_sound_write", args("{}"), {}, w.label).json, "\"expected raw body\"");
    // Another window's sound is its own; an abandoned export drops the sound.
    const SoundWindow other{"editor-sound-other"};
    ASSERT_TRUE(other.begin(R"({"sampleRate":44100,"channels":1})").ok);
    EXPECT_EQ(run("export_abort", args("{}"), {}, w.label).json, "null");
    EXPECT_EQ(w.write(std::string(8, '\0')).json, "\"no sound being encoded\"");
    EXPECT_TRUE(other.write(std::string(4 * 5000, '\0')).ok);
    EXPECT_TRUE(other.end().ok);
}

TEST(CompressCommands, OptionsAreReadButNothingCompresses) {
    struct Case {
        const char* opts;
        const char* answer;
    } cases[] = {
        {R"({"input":"/a.mp4","output":"/b.mp4","codec":"h264","quality":60,"audio":"aac160","optimizeForWeb":true})",
         "\"Compression is not available on Linux yet\""},
        {R"(["/a.mp4","/b.mp4","hevc",30,720,30,"aac96"])", "\"Compression is not available on Linux yet\""},
        {R"(["/a.mp4","/b.mp4","hevc",30,null,null,"keep",false])", "\"Compression is not available on Linux yet\""},
        {R"(["/a.mp4","/b.mp4","hevc",30,null,null])",
         "\"invalid args `opts` for command `compress_video`: invalid length 6, expected struct CompressOpts with 8 elements\""},
        {R"(["/a.mp4","/b.mp4","hevc",30,null,null,"keep",false,1])",
         "\"invalid args `opts` for command `compress_video`: invalid length 9, expected fewer elements in array\""},
        {R"({"output":"/b.mp4","codec":"h264","quality":60})",
         "\"invalid args `opts` for command `compress_video`: missing field `input`\""},
        {R"({"input":"/a.mp4","output":"/b.mp4","codec":"h264","quality":60})",
         "\"invalid args `opts` for command `compress_video`: missing field `audio`\""},
        {R"({"input":"/a.mp4","output":"/b.mp4","codec":"h264","quality":60,"audio":"keep","height":-1})",
         "\"invalid args `opts` for command `compress_video`: invalid value: integer `-1`, expected u32\""},
        {R"({"input":"/a.mp4","output":"/b.mp4","codec":"h264","quality":60,"audio":"keep","height":720.5})",
         "\"invalid args `opts` for command `compress_video`: invalid type: floating point `720.5`, expected u32\""},
        {R"("opts")", "\"invalid args `opts` for command `compress_video`: invalid type: string \\\"opts\\\", expected struct CompressOpts\""},
    };
    for (const Case& c : cases) {
        Answered a = run("compress_video", args(std::string("{\"opts\":") + c.opts + "}"), {}, "compress");
        EXPECT_FALSE(a.ok) << c.opts;
        EXPECT_EQ(a.json, c.answer) << c.opts;
    }
    // What the reader makes of the short forms.
    auto seven = read_compress_opts(json::parse(R"(["/a.mp4","/b.mp4","hevc",30,720,24.5,"aac96"])").value());
    ASSERT_TRUE(seven);
    EXPECT_EQ(seven->height, 720u);
    EXPECT_EQ(seven->fps, 24.5);
    EXPECT_FALSE(seven->optimizeForWeb);
    auto bare = read_compress_opts(json::parse(R"({"input":"i","output":"o","codec":"h264","quality":5,"audio":"none","x":1})").value());
    ASSERT_TRUE(bare);
    EXPECT_FALSE(bare->height);
    EXPECT_FALSE(bare->fps);
    EXPECT_EQ(bare->quality, 5.0);
}

}  // namespace
}  // namespace kv::cmd

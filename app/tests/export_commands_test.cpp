// The export file commands through the dispatcher: a temporary sibling renamed
// over the target at the end, one export per window, failures that leave the
// target as it was; the MP4 muxed from the page's pictures and the sound
// encoded here; and the compression options.
#include <gtest/gtest.h>
#include <sys/mount.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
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

// ---- the export's MP4: pictures from the page, sound encoded here -------------

// The first `n` pictures of frames.mp4 as the page's encoder hands them over:
// the avcC record and length-prefixed samples.
struct Pictures {
    std::string avcc;
    int width = 0, height = 0;
    std::vector<std::string> samples;
    std::vector<bool> keys;
};

Pictures fixture_pictures(std::size_t n) {
    Pictures p;
    AVFormatContext* fmt = nullptr;
    const std::string path = test::media_fixture("frames.mp4");
    if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0) {
        ADD_FAILURE() << "cannot open " << path;
        return p;
    }
    const AVCodecParameters* par = fmt->streams[0]->codecpar;
    p.avcc.assign(reinterpret_cast<const char*>(par->extradata), std::size_t(par->extradata_size));
    p.width = par->width;
    p.height = par->height;
    AVPacket* pkt = av_packet_alloc();
    while (p.samples.size() < n && av_read_frame(fmt, pkt) >= 0) {
        if (pkt->stream_index == 0) {
            p.samples.emplace_back(reinterpret_cast<const char*>(pkt->data), std::size_t(pkt->size));
            p.keys.push_back(pkt->flags & AV_PKT_FLAG_KEY);
        }
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    avformat_close_input(&fmt);
    return p;
}

std::string byte_array(const std::string& bytes) {
    std::string out = "[";
    for (char c : bytes) out += (out.size() > 1 ? "," : "") + std::to_string(std::uint8_t(c));
    return out + "]";
}

// `frames` samples per channel of a tone per channel, channel after channel.
std::string planar_tones(std::size_t from, std::size_t frames, const std::vector<std::pair<double, double>>& tones,
                         double rate = 48000) {
    std::vector<float> samples;
    for (auto [hz, amplitude] : tones)
        for (std::size_t i = from; i < from + frames; i++)
            samples.push_back(float(amplitude * std::sin(2 * M_PI * hz * double(i) / rate)));
    return std::string(reinterpret_cast<const char*>(samples.data()), samples.size() * sizeof(float));
}

// One editor window exporting an MP4.
struct Exporter : Window {
    Answered sound_begin(const std::string& json) const { return run("export_sound_begin", args(json), {}, label); }
    // `extra`: more members of the arguments, each with a leading comma.
    Answered mux_begin(const Pictures& p, std::size_t samples, const std::string& extra) const {
        return run("export_mux_begin",
                   args("{\"codec\":\"avc\",\"width\":" + std::to_string(p.width) + ",\"height\":" + std::to_string(p.height) +
                        ",\"fps\":30,\"description\":" + byte_array(p.avcc) + ",\"samples\":" + std::to_string(samples) + extra +
                        "}"),
                   {}, label);
    }
    // Pictures [from, to) of `p` in one call, frame n shown at n/30 s.
    Answered video(const Pictures& p, std::size_t from, std::size_t to) const {
        std::string body, described;
        for (std::size_t n = from; n < to; ++n) {
            body += p.samples[n];
            if (!described.empty()) described += ';';
            described += std::to_string(p.samples[n].size()) + " " + std::to_string(n * 1'000'000 / 30) + " " +
                         std::to_string((n + 1) * 1'000'000 / 30 - n * 1'000'000 / 30) + (p.keys[n] ? " k" : " d");
        }
        return run("export_video_write", body, {{"x-samples", described}}, label);
    }
    Answered sound(const std::string& planar) const { return run("export_sound_write", planar, {}, label); }
};

// What an exported MP4 holds: its pictures' count and its sound's packets.
struct Exported {
    bool opened = false;
    std::size_t pictures = 0;
    std::string sound_description;
    int rate = 0, channels = 0;
    std::vector<std::string> sound_packets;
};

Exported read_export(const std::string& path) {
    Exported e;
    AVFormatContext* fmt = nullptr;
    if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0) return e;
    e.opened = true;
    int vi = -1, si = -1;
    for (unsigned i = 0; i < fmt->nb_streams; ++i) {
        const AVCodecParameters* par = fmt->streams[i]->codecpar;
        if (par->codec_type == AVMEDIA_TYPE_VIDEO) vi = int(i);
        if (par->codec_type == AVMEDIA_TYPE_AUDIO && par->codec_id == AV_CODEC_ID_AAC) {
            si = int(i);
            e.sound_description.assign(reinterpret_cast<const char*>(par->extradata), std::size_t(par->extradata_size));
            e.rate = par->sample_rate;
            e.channels = par->ch_layout.nb_channels;
        }
    }
    AVPacket* pkt = av_packet_alloc();
    while (av_read_frame(fmt, pkt) >= 0) {
        if (pkt->stream_index == vi) e.pictures++;
        if (pkt->stream_index == si) e.sound_packets.emplace_back(reinterpret_cast<const char*>(pkt->data), std::size_t(pkt->size));
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    avformat_close_input(&fmt);
    return e;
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

std::uint64_t packets_answered(const Answered& a) {
    auto v = json::parse(a.json);
    if (!a.ok || !v || !v->find("packets")) {
        ADD_FAILURE() << a.json;
        return 0;
    }
    return v->find("packets")->as_u64();
}

TEST(ExportSound, TheMixedSoundEndsInTheFileAsAac) {
    const std::string folder = test::temp_folder("Tones");
    const std::string target = folder + "/Tones.mp4";
    const Exporter w{{"editor-sound"}};
    const Pictures pics = fixture_pictures(3);
    ASSERT_EQ(pics.samples.size(), 3u);

    ASSERT_EQ(w.begin(target).json, "null");
    Answered begun = w.sound_begin(R"({"sampleRate":48000,"channels":2})");
    ASSERT_TRUE(begun.ok) << begun.json;
    EXPECT_EQ(begun.json, R"({"codec":"mp4a.40.2","packetFrames":1024})");
    // 42 packets of samples (the last one partly filled) and the encoder's
    // delay of one more: announcing exactly those is enough.
    Answered muxing = w.mux_begin(pics, 3, ",\"soundPackets\":43");
    ASSERT_EQ(muxing.json, "null");
    Answered shown = w.video(pics, 0, 3);
    ASSERT_EQ(shown.json, "null");

    // 42,000 samples of a 1 kHz tone on the left and a quieter 440 Hz on the
    // right, in pieces that do not end on packet boundaries.
    const std::vector<std::pair<double, double>> tones = {{1000, 0.5}, {440, 0.2}};
    std::uint64_t written = 0;
    std::size_t at = 0;
    for (std::size_t piece : {1000u, 20000u, 7u, 20993u}) {
        written += packets_answered(w.sound(planar_tones(at, piece, tones)));
        at += piece;
    }
    EXPECT_LT(written, 42000u / 1024);  // the encoder holds back its tail
    EXPECT_GT(written, 0u);
    ASSERT_EQ(w.end().json, "null");
    EXPECT_TRUE(others(folder, "Tones.mp4").empty());

    const Exported file = read_export(target);
    ASSERT_TRUE(file.opened);
    EXPECT_EQ(file.pictures, 3u);
    EXPECT_EQ(file.rate, 48000);
    EXPECT_EQ(file.channels, 2);
    // AAC-LC (2), 48 kHz (index 3), two channels.
    EXPECT_EQ(file.sound_description.substr(0, 2), std::string("\x11\x90", 2));
    ASSERT_EQ(file.sound_packets.size(), 43u);
    auto decoded = decode_aac(file.sound_description, file.sound_packets);
    ASSERT_EQ(decoded.size(), 2u);
    ASSERT_EQ(decoded[0].size(), 43u * 1024);
    // Past the delay, each channel carries its own tone at its level.
    EXPECT_NEAR(rms(decoded[0], 4096, 40000), 0.5 / std::sqrt(2.0), 0.02);
    EXPECT_NEAR(rms(decoded[1], 4096, 40000), 0.2 / std::sqrt(2.0), 0.02);

    EXPECT_EQ(w.sound(planar_tones(0, 10, tones)).json, "\"no sound being encoded\"");  // gone once ended
}

TEST(ExportSound, RefusalsAndEachWindowsOwnExport) {
    const std::string folder = test::temp_folder("SoundRefused");
    const std::string target = folder + "/refused.mp4";
    std::ofstream(target) << "keep me";
    const Exporter w{{"editor-sound-refused"}};
    const Pictures pics = fixture_pictures(2);
    const std::string stereo = R"({"sampleRate":48000,"channels":2})";
    const std::string silence(8 * 100, '\0');  // 100 stereo frames

    // Nothing without an export.
    EXPECT_EQ(w.sound_begin(stereo).json, kNoExport);
    EXPECT_EQ(w.mux_begin(pics, 2, "").json, kNoExport);
    EXPECT_EQ(w.video(pics, 0, 1).json, kNoExport);
    EXPECT_EQ(w.sound(silence).json, "\"no sound being encoded\"");

    ASSERT_EQ(w.begin(target).json, "null");
    EXPECT_EQ(w.sound(silence).json, "\"no sound being encoded\"");
    struct Case {
        const char* begin;
        const char* answer;
    } begins[] = {
        {R"({"sampleRate":48000,"channels":3})", "\"cannot encode sound of 3 channels at 48000 Hz\""},
        {R"({"sampleRate":48000,"channels":0})", "\"cannot encode sound of 0 channels at 48000 Hz\""},
        {R"({"sampleRate":0,"channels":2})", "\"cannot encode sound of 2 channels at 0 Hz\""},
        {R"({"sampleRate":192000,"channels":2})", "\"cannot encode sound of 2 channels at 192000 Hz\""},
        {R"({"sampleRate":48000})",
         "\"invalid args `channels` for command `export_sound_begin`: command export_sound_begin missing required key channels\""},
        {R"({"sampleRate":-1,"channels":2})",
         "\"invalid args `sampleRate` for command `export_sound_begin`: invalid value: integer `-1`, expected u32\""},
    };
    for (const Case& c : begins) {
        Answered a = w.sound_begin(c.begin);
        EXPECT_FALSE(a.ok) << c.begin;
        EXPECT_EQ(a.json, c.answer) << c.begin;
    }
    EXPECT_EQ(w.sound(silence).json, "\"no sound being encoded\"");  // none of them began the sound

    ASSERT_TRUE(w.sound_begin(stereo).ok);
    const std::string not_muxed = "\"the export is not being muxed\"";
    EXPECT_EQ(w.sound(silence).json, not_muxed);
    EXPECT_EQ(w.video(pics, 0, 1).json, not_muxed);
    EXPECT_EQ(w.mux_begin(pics, 2, "").json, "\"soundPackets: expected the most sound packets\"");
    EXPECT_EQ(run("export_mux_begin", args(R"({"codec":"avc","width":320,"height":240,"fps":30,"samples":2})"), {}, w.label).json,
              "\"invalid args `description` for command `export_mux_begin`: command export_mux_begin missing required key "
              "description\"");
    ASSERT_EQ(w.mux_begin(pics, 2, ",\"soundPackets\":10").json, "null");

    // Muxing: the shape is fixed and the bytes go through the muxer only.
    const std::string muxing = "\"the export is being muxed\"";
    EXPECT_EQ(w.sound_begin(stereo).json, muxing);
    EXPECT_EQ(w.mux_begin(pics, 2, ",\"soundPackets\":10").json, muxing);
    EXPECT_EQ(w.write("bytes", "0").json, muxing);
    EXPECT_EQ(w.sound(std::string(12, '\0')).json, "\"the sound does not end on a whole frame\"");
    EXPECT_EQ(run("export_sound_write", args("{}"), {}, w.label).json, "\"expected raw body\"");
    EXPECT_EQ(run("export_video_write", args("{}"), {{"x-samples", "5 0 33333 k"}}, w.label).json, "\"expected raw body\"");
    EXPECT_EQ(run("export_video_write", pics.samples[0], {}, w.label).json, "\"missing samples\"");
    const std::string size = std::to_string(pics.samples[0].size());
    for (const std::string& bad : {size + " 0 33333 x", size + " 0 33333", size + " -1 33333 k", std::string()})
        EXPECT_EQ(run("export_video_write", pics.samples[0], {{"x-samples", bad}}, w.label).json, "\"missing samples\"") << bad;
    EXPECT_EQ(run("export_video_write", pics.samples[0] + "x", {{"x-samples", size + " 0 33333 k"}}, w.label).json,
              "\"the samples do not add up to the body\"");
    ASSERT_EQ(w.video(pics, 0, 1).json, "null");
    EXPECT_EQ(w.video(pics, 0, 1).json, "\"bad video sample\"");  // the same time again
    EXPECT_EQ(packets_answered(w.sound(silence)), 0u);

    // Another window's export is its own; an abandoned export drops its
    // sound and its muxer, and leaves the target as it was.
    const std::string other_folder = test::temp_folder("SoundOther");
    const Exporter other{{"editor-sound-other"}};
    ASSERT_EQ(other.begin(other_folder + "/mono.mp4").json, "null");
    ASSERT_TRUE(other.sound_begin(R"({"sampleRate":44100,"channels":1})").ok);
    ASSERT_EQ(other.mux_begin(pics, 2, ",\"soundPackets\":6").json, "null");
    EXPECT_EQ(w.abort().json, "null");
    EXPECT_EQ(w.sound(silence).json, "\"no sound being encoded\"");
    EXPECT_EQ(w.video(pics, 1, 2).json, kNoExport);
    EXPECT_EQ(w.end().json, "null");
    EXPECT_EQ(test::read_bytes(target), "keep me");
    EXPECT_TRUE(others(folder, "refused.mp4").empty());

    ASSERT_EQ(other.video(pics, 0, 2).json, "null");
    EXPECT_LE(packets_answered(other.sound(planar_tones(0, 5000, {{440, 0.3}}, 44100))), 4u);  // at most the whole packets
    ASSERT_EQ(other.end().json, "null");
    const Exported file = read_export(other_folder + "/mono.mp4");
    ASSERT_TRUE(file.opened);
    EXPECT_EQ(file.pictures, 2u);
    EXPECT_EQ(file.rate, 44100);
    EXPECT_EQ(file.channels, 1);
    EXPECT_EQ(file.sound_packets.size(), 6u);  // 5 packets of samples and the delay
}

// A muxed export on a file system that runs full: the page hears the system's
// text, the end does not pretend it went well, and nothing is left.
TEST(ExportSound, AFullDiskFailsAMuxedExport) {
    const std::string folder = test::temp_folder("FullMux");
    if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "cannot mount a small tmpfs here: " << std::strerror(errno);
    const Exporter w{{"editor-full-mux"}};
    const Pictures pics = fixture_pictures(300);  // some 85 kB
    ASSERT_EQ(pics.samples.size(), 300u);
    ASSERT_EQ(w.begin(folder + "/big.mp4").json, "null");
    ASSERT_EQ(w.mux_begin(pics, 300, "").json, "null");
    std::string failed;
    for (std::size_t n = 0; n < 300 && failed.empty(); n += 30) {
        Answered a = w.video(pics, n, n + 30);
        if (!a.ok) failed = a.json;
    }
    Answered end = w.end();
    const std::string full = quoted("No space left on device (os error 28)");
    EXPECT_FALSE(end.ok);
    EXPECT_EQ(end.json, full);
    // Pictures that all found room in a buffer ahead of the file leave the
    // full disk to the end.
    if (!failed.empty()) {
        EXPECT_EQ(failed, full);
    }
    EXPECT_TRUE(stdfs::is_empty(folder));
    ::umount(folder.c_str());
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

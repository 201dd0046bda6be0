// The export's MP4 muxer: real H.264 pictures (from libx264, in the form a
// browser's encoder hands them over) and AAC packets from the export's sound
// encoder go in; FFmpeg reads back a fast-start file holding each sample as
// written. Samples outside the announced shape are refused, a long run of
// small samples keeps its index in the space reserved for it, and a sink
// that fails makes the export fail with the sink's message.
#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "media/export_mux.h"
#include "media/sound_encoder.h"
#include "media_fixtures.h"

namespace kv::media {
namespace {

// ---- samples ------------------------------------------------------------------

constexpr std::string_view kStartCode("\0\0\1", 3);

// The NAL units of Annex B bytes (start codes of three or four bytes).
std::vector<std::string_view> nal_units(std::string_view annexb) {
    std::vector<std::string_view> out;
    std::size_t at = annexb.find(kStartCode);
    while (at != std::string_view::npos) {
        const std::size_t begin = at + kStartCode.size();
        const std::size_t next = annexb.find(kStartCode, begin);
        std::size_t end = next == std::string_view::npos ? annexb.size() : next;
        while (end > begin && annexb[end - 1] == '\0') --end;  // a unit never ends in a zero byte
        out.push_back(annexb.substr(begin, end - begin));
        at = next;
    }
    return out;
}

void append_be(std::string& out, std::uint32_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out += char((v >> (8 * i)) & 0xff);
}

// Each NAL unit behind its 4-byte length, as an MP4 sample holds it.
std::string length_prefixed(std::string_view annexb) {
    std::string out;
    for (std::string_view nal : nal_units(annexb)) {
        append_be(out, std::uint32_t(nal.size()), 4);
        out += nal;
    }
    return out;
}

// The avcC record of Annex B parameter sets (one SPS, one PPS).
std::string avcc_record(std::string_view annexb) {
    std::string_view sps, pps;
    for (std::string_view nal : nal_units(annexb)) {
        if ((nal[0] & 0x1f) == 7) sps = nal;
        if ((nal[0] & 0x1f) == 8) pps = nal;
    }
    if (sps.size() < 4 || pps.empty()) return {};
    std::string out{char(1), sps[1], sps[2], sps[3], char(0xff), char(0xe1)};
    append_be(out, std::uint32_t(sps.size()), 2);
    out += sps;
    out += char(1);
    append_be(out, std::uint32_t(pps.size()), 2);
    out += pps;
    return out;
}

struct Pictures {
    std::uint32_t width = 64, height = 48;
    std::string avcc;
    std::vector<std::string> samples;  // length-prefixed, in order
    std::vector<bool> keys;
};

// 30 frames of a moving gradient from libx264, a key frame every 10, no
// reordering. libx264 gives its parameter sets and pictures in Annex B form.
const Pictures& pictures() {
    static const Pictures made = [] {
        Pictures p;
        av_log_set_level(AV_LOG_ERROR);
        const AVCodec* x264 = avcodec_find_encoder_by_name("libx264");
        if (!x264) {
            ADD_FAILURE() << "FFmpeg has no libx264 encoder";
            return p;
        }
        AVCodecContext* ctx = avcodec_alloc_context3(x264);
        ctx->width = int(p.width);
        ctx->height = int(p.height);
        ctx->pix_fmt = AV_PIX_FMT_YUV420P;
        ctx->time_base = AVRational{1, 30};
        ctx->framerate = AVRational{30, 1};
        ctx->gop_size = 10;
        ctx->max_b_frames = 0;
        ctx->thread_count = 1;
        ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        av_opt_set(ctx->priv_data, "preset", "ultrafast", 0);
        av_opt_set(ctx->priv_data, "tune", "zerolatency", 0);
        av_opt_set(ctx->priv_data, "x264-params", "scenecut=0", 0);
        EXPECT_EQ(avcodec_open2(ctx, x264, nullptr), 0);
        p.avcc = avcc_record(std::string_view(reinterpret_cast<const char*>(ctx->extradata), std::size_t(ctx->extradata_size)));
        AVFrame* frame = av_frame_alloc();
        frame->format = ctx->pix_fmt;
        frame->width = ctx->width;
        frame->height = ctx->height;
        EXPECT_EQ(av_frame_get_buffer(frame, 0), 0);
        AVPacket* pkt = av_packet_alloc();
        auto receive = [&] {
            while (avcodec_receive_packet(ctx, pkt) == 0) {
                p.samples.push_back(length_prefixed(std::string_view(reinterpret_cast<const char*>(pkt->data), std::size_t(pkt->size))));
                p.keys.push_back(pkt->flags & AV_PKT_FLAG_KEY);
                av_packet_unref(pkt);
            }
        };
        for (int n = 0; n < 30; ++n) {
            EXPECT_EQ(av_frame_make_writable(frame), 0);
            for (int y = 0; y < ctx->height; ++y)
                for (int x = 0; x < ctx->width; ++x) frame->data[0][y * frame->linesize[0] + x] = std::uint8_t(x * 2 + y + n * 5);
            for (int y = 0; y < ctx->height / 2; ++y) {
                std::memset(frame->data[1] + y * frame->linesize[1], 128, std::size_t(ctx->width / 2));
                std::memset(frame->data[2] + y * frame->linesize[2], 128, std::size_t(ctx->width / 2));
            }
            frame->pts = n;
            EXPECT_EQ(avcodec_send_frame(ctx, frame), 0);
            receive();
        }
        avcodec_send_frame(ctx, nullptr);
        receive();
        av_packet_free(&pkt);
        av_frame_free(&frame);
        avcodec_free_context(&ctx);
        return p;
    }();
    return made;
}

struct Sound {
    std::string description;
    std::vector<std::string> packets;
};

// One second of a 1 kHz tone on both channels at 48 kHz, from the export's
// sound encoder: 47 packets of samples and the encoder's delay of one more.
const Sound& sound() {
    static const Sound made = [] {
        Sound s;
        auto encoder = SoundEncoder::open(48000, 2, 160'000);
        if (!encoder) {
            ADD_FAILURE() << encoder.error();
            return s;
        }
        std::vector<float> planar;
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 48000; ++i) planar.push_back(float(0.3 * std::sin(2 * M_PI * 1000 * i / 48000.0)));
        SoundPackets packets;
        EXPECT_TRUE((*encoder)->write(planar.data(), 48000, packets));
        EXPECT_TRUE((*encoder)->finish(packets));
        std::size_t at = 0;
        for (std::uint32_t size : packets.sizes) {
            s.packets.push_back(packets.bytes.substr(at, size));
            at += size;
        }
        s.description = (*encoder)->description();
        return s;
    }();
    return made;
}

MuxVideo video_shape(std::uint64_t samples) {
    MuxVideo v;
    v.codec = "avc";
    v.width = pictures().width;
    v.height = pictures().height;
    v.fps = 30;
    v.description = pictures().avcc;
    v.samples = samples;
    return v;
}

MuxSound sound_shape(std::uint64_t packets) {
    MuxSound s;
    s.description = sound().description;
    s.packets = packets;
    return s;
}

// Frame n of 30 fps in microseconds, as the page stamps its pictures.
std::int64_t frame_us(std::int64_t n) { return n * 1'000'000 / 30; }

// ---- the file ---------------------------------------------------------------------

// A file in memory; `refuse` (when set) decides which writes fail, as a full
// disk would.
struct MemoryFile {
    std::string bytes;
    std::function<bool(std::uint64_t at, std::size_t n)> refuse;

    MuxSink sink() {
        return [this](std::string_view data, std::uint64_t at) -> Outcome {
            if (refuse && refuse(at, data.size())) return fail("No space left on device (os error 28)");
            if (bytes.size() < at + data.size()) bytes.resize(at + data.size());
            bytes.replace(at, data.size(), data);
            return ok();
        };
    }
};

struct Box {
    std::string type;
    std::uint64_t at = 0, size = 0;
};

// The top-level boxes, in file order.
std::vector<Box> top_level(const std::string& bytes) {
    std::vector<Box> out;
    for (std::uint64_t at = 0; bytes.size() - at >= 8;) {
        std::uint64_t size = 0;
        for (int i = 0; i < 4; ++i) size = size << 8 | std::uint8_t(bytes[at + i]);
        if (size == 1 && bytes.size() - at >= 16)
            for (int i = 8; i < 16; ++i) size = size << 8 | std::uint8_t(bytes[at + i]);
        if (size == 0) size = bytes.size() - at;
        if (size < 8 || size > bytes.size() - at) break;
        out.push_back({bytes.substr(at + 4, 4), at, size});
        at += size;
    }
    return out;
}

std::vector<std::string> types(const std::vector<Box>& boxes) {
    std::vector<std::string> out;
    for (const Box& b : boxes) out.push_back(b.type);
    return out;
}

struct Track {
    std::string codec;
    std::vector<std::int64_t> pts_us, duration_us;
    // As the file's index marks them (FFmpeg's reader would also take them
    // from the H.264 bitstream).
    std::vector<bool> keys;
    std::int64_t end_us = 0;  // the stream's duration as the file states it
};

struct ReadBack {
    bool opened = false;
    std::optional<Track> video, sound;
    int width = 0, height = 0, rate = 0, channels = 0;
    int primaries = -1, transfer = -1, matrix = -1, range = -1;
    int decoded_pictures = 0;
};

// Opens the bytes as a player would and reads every packet; the pictures are
// decoded when `decode` is set.
ReadBack read_back(const std::string& bytes, bool decode) {
    ReadBack r;
    const std::string path = test::temp_folder("ExportMux") + "/out.mp4";
    std::ofstream(path, std::ios::binary) << bytes;
    AVFormatContext* fmt = nullptr;
    if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0) return r;
    if (avformat_find_stream_info(fmt, nullptr) < 0) {
        avformat_close_input(&fmt);
        return r;
    }
    r.opened = true;
    int vi = -1, si = -1;
    AVCodecContext* dec = nullptr;
    for (unsigned i = 0; i < fmt->nb_streams; ++i) {
        AVStream* st = fmt->streams[i];
        const AVCodecParameters* par = st->codecpar;
        Track t;
        t.codec = avcodec_get_name(par->codec_id);
        t.end_us = av_rescale_q(st->duration, st->time_base, AVRational{1, 1'000'000});
        for (int e = 0; e < avformat_index_get_entries_count(st); ++e)
            t.keys.push_back(avformat_index_get_entry(st, e)->flags & AVINDEX_KEYFRAME);
        if (par->codec_type == AVMEDIA_TYPE_VIDEO) {
            vi = int(i);
            r.video = t;
            r.width = par->width, r.height = par->height;
            r.primaries = par->color_primaries, r.transfer = par->color_trc, r.matrix = par->color_space;
            r.range = par->color_range;
            if (decode) {
                const AVCodec* codec = avcodec_find_decoder(par->codec_id);
                dec = avcodec_alloc_context3(codec);
                avcodec_parameters_to_context(dec, par);
                EXPECT_EQ(avcodec_open2(dec, codec, nullptr), 0);
            }
        } else if (par->codec_type == AVMEDIA_TYPE_AUDIO) {
            si = int(i);
            r.sound = t;
            r.rate = par->sample_rate;
            r.channels = par->ch_layout.nb_channels;
        }
    }
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    auto receive = [&] {
        while (avcodec_receive_frame(dec, frame) == 0) r.decoded_pictures++;
    };
    while (av_read_frame(fmt, pkt) >= 0) {
        const AVRational tb = fmt->streams[pkt->stream_index]->time_base;
        Track* t = pkt->stream_index == vi ? &*r.video : pkt->stream_index == si ? &*r.sound : nullptr;
        if (t) {
            t->pts_us.push_back(av_rescale_q(pkt->pts, tb, AVRational{1, 1'000'000}));
            t->duration_us.push_back(av_rescale_q(pkt->duration, tb, AVRational{1, 1'000'000}));
        }
        if (dec && pkt->stream_index == vi) {
            EXPECT_EQ(avcodec_send_packet(dec, pkt), 0);
            receive();
        }
        av_packet_unref(pkt);
    }
    if (dec) {
        avcodec_send_packet(dec, nullptr);
        receive();
        avcodec_free_context(&dec);
    }
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avformat_close_input(&fmt);
    return r;
}

// Microseconds through the file's 90 kHz clock and back: within one tick.
void expect_near_us(const std::vector<std::int64_t>& got, const std::vector<std::int64_t>& want, const char* what) {
    ASSERT_EQ(got.size(), want.size()) << what;
    for (std::size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(double(got[i]), double(want[i]), 12.0) << what << " " << i;
}

// ---- tests ------------------------------------------------------------------------

TEST(ExportMux, TheFileHoldsEachSampleAsWrittenWithItsIndexFirst) {
    const Pictures& pics = pictures();
    const Sound& snd = sound();
    ASSERT_EQ(pics.samples.size(), 30u);
    ASSERT_FALSE(pics.avcc.empty());
    ASSERT_EQ(snd.packets.size(), 48u);

    MemoryFile file;
    auto opened = ExportMux::open(file.sink(), video_shape(30), sound_shape(snd.packets.size()));
    ASSERT_TRUE(opened) << opened.error();
    ExportMux& mux = **opened;
    std::vector<std::int64_t> pts, durations;
    for (std::size_t n = 0; n < 30; ++n) {
        pts.push_back(frame_us(std::int64_t(n)));
        durations.push_back(frame_us(std::int64_t(n) + 1) - pts.back());
        auto put = mux.write_video(pics.samples[n], pts.back(), durations.back(), pics.keys[n]);
        ASSERT_TRUE(put) << n << ": " << put.error();
    }
    for (const std::string& p : snd.packets) {
        auto put = mux.write_sound(p);
        ASSERT_TRUE(put) << put.error();
    }
    EXPECT_EQ(mux.video_samples(), 30u);
    EXPECT_EQ(mux.sound_packets(), 48u);
    auto done = mux.finish();
    ASSERT_TRUE(done) << done.error();

    // Fast start: the index sits ahead of the media data.
    const std::vector<std::string> boxes = types(top_level(file.bytes));
    ASSERT_GE(boxes.size(), 3u);
    EXPECT_EQ(boxes.front(), "ftyp");
    const auto moov = std::find(boxes.begin(), boxes.end(), "moov");
    const auto mdat = std::find(boxes.begin(), boxes.end(), "mdat");
    ASSERT_NE(moov, boxes.end());
    ASSERT_NE(mdat, boxes.end());
    EXPECT_LT(moov, mdat);

    const ReadBack r = read_back(file.bytes, true);
    ASSERT_TRUE(r.opened);
    ASSERT_TRUE(r.video && r.sound);
    EXPECT_EQ(r.video->codec, "h264");
    EXPECT_EQ(r.width, 64);
    EXPECT_EQ(r.height, 48);
    EXPECT_EQ(r.decoded_pictures, 30);  // the description and the samples are whole
    expect_near_us(r.video->pts_us, pts, "picture time");
    expect_near_us(r.video->duration_us, durations, "picture duration");
    std::vector<bool> keys(30);
    for (std::size_t n = 0; n < 30; ++n) keys[n] = n % 10 == 0;
    EXPECT_EQ(pics.keys, keys);
    EXPECT_EQ(r.video->keys, keys);
    EXPECT_NEAR(double(r.video->end_us), 1e6, 12.0);

    EXPECT_EQ(r.sound->codec, "aac");
    EXPECT_EQ(r.rate, 48000);
    EXPECT_EQ(r.channels, 2);
    ASSERT_EQ(r.sound->pts_us.size(), 48u);
    for (std::size_t k = 0; k < 48; ++k)
        EXPECT_EQ(r.sound->pts_us[k], av_rescale(std::int64_t(k), 1024 * 1'000'000, 48000)) << k;
    EXPECT_EQ(r.sound->end_us, 1'024'000);  // 48 packets of 1024 samples at 48 kHz

    // Colour is not stated when not given.
    EXPECT_EQ(r.primaries, AVCOL_PRI_UNSPECIFIED);
    EXPECT_EQ(r.transfer, AVCOL_TRC_UNSPECIFIED);
    EXPECT_EQ(r.matrix, AVCOL_SPC_UNSPECIFIED);
}

TEST(ExportMux, TheColourGivenIsTaggedInTheFile) {
    struct Case {
        const char *primaries, *transfer, *matrix;
        bool full_range;
        int want_primaries, want_transfer, want_matrix, want_range;
    } cases[] = {
        {"bt709", "bt709", "bt709", false, AVCOL_PRI_BT709, AVCOL_TRC_BT709, AVCOL_SPC_BT709, AVCOL_RANGE_MPEG},
        {"bt709", "iec61966-2-1", "rgb", true, AVCOL_PRI_BT709, AVCOL_TRC_IEC61966_2_1, AVCOL_SPC_RGB, AVCOL_RANGE_JPEG},
        {"smpte170m", "smpte170m", "smpte170m", false, AVCOL_PRI_SMPTE170M, AVCOL_TRC_SMPTE170M, AVCOL_SPC_SMPTE170M,
         AVCOL_RANGE_MPEG},
        {"bt2020", "pq", "bt2020-ncl", false, AVCOL_PRI_BT2020, AVCOL_TRC_SMPTE2084, AVCOL_SPC_BT2020_NCL, AVCOL_RANGE_MPEG},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.primaries) + " " + c.transfer + " " + c.matrix);
        MuxVideo v = video_shape(1);
        v.primaries = c.primaries;
        v.transfer = c.transfer;
        v.matrix = c.matrix;
        v.full_range = c.full_range;
        MemoryFile file;
        auto mux = ExportMux::open(file.sink(), v, std::nullopt);  // a file without sound
        ASSERT_TRUE(mux) << mux.error();
        ASSERT_TRUE((*mux)->write_video(pictures().samples[0], 0, 33'333, true));
        ASSERT_TRUE((*mux)->finish());
        const ReadBack r = read_back(file.bytes, false);
        ASSERT_TRUE(r.opened);
        EXPECT_FALSE(r.sound);
        EXPECT_EQ(r.primaries, c.want_primaries);
        EXPECT_EQ(r.transfer, c.want_transfer);
        EXPECT_EQ(r.matrix, c.want_matrix);
        EXPECT_EQ(r.range, c.want_range);
    }
}

// Each picture in a chunk of its own, the durations never the same twice
// running, every other picture a key, and the sound's chunks alternating
// between one and two packets: an index as large as such samples make it.
TEST(ExportMux, AnIndexOfManySmallSamplesFitsItsReservedSpace) {
    const Pictures& pics = pictures();
    const Sound& snd = sound();
    constexpr std::uint64_t kRounds = 10'000;  // 3 pictures and 3 packets each
    MemoryFile file;
    auto opened = ExportMux::open(file.sink(), video_shape(3 * kRounds), sound_shape(3 * kRounds));
    ASSERT_TRUE(opened) << opened.error();
    ExportMux& mux = **opened;
    std::int64_t at = 0;
    std::uint64_t pictures_in = 0, packets_in = 0;
    std::vector<std::int64_t> pts;
    auto picture = [&] {
        const std::int64_t duration = pictures_in % 2 ? 17'000 : 16'000;
        pts.push_back(at);
        auto put = mux.write_video(pics.samples[pictures_in % 30], at, duration, pictures_in % 2 == 0);
        at += duration;
        pictures_in++;
        return bool(put);
    };
    auto packet = [&] { return bool(mux.write_sound(snd.packets[packets_in++ % snd.packets.size()])); };
    for (std::uint64_t round = 0; round < kRounds; ++round) {
        // picture, packet, packet, picture, picture, packet
        ASSERT_TRUE(picture() && packet() && packet() && picture() && picture() && packet()) << round;
    }
    auto done = mux.finish();
    ASSERT_TRUE(done) << done.error();

    const std::vector<Box> boxes = top_level(file.bytes);
    // ftyp, moov, then only free space up to the media data.
    ASSERT_GE(boxes.size(), 3u);
    EXPECT_EQ(boxes[0].type, "ftyp");
    EXPECT_EQ(boxes[1].type, "moov");
    EXPECT_EQ(boxes.back().type, "mdat");
    for (std::size_t i = 2; i + 1 < boxes.size(); ++i) EXPECT_EQ(boxes[i].type, "free") << i;
    EXPECT_LE(boxes[1].size, reserved_index_bytes(3 * kRounds, 3 * kRounds));
    EXPECT_GT(boxes[1].size, 16 * 6 * kRounds);  // more than 16 bytes a sample: as large as such samples make it

    const ReadBack r = read_back(file.bytes, false);
    ASSERT_TRUE(r.opened);
    ASSERT_TRUE(r.video && r.sound);
    expect_near_us(r.video->pts_us, pts, "picture time");
    ASSERT_EQ(r.video->keys.size(), 3 * kRounds);
    for (std::size_t n = 0; n < r.video->keys.size(); ++n) ASSERT_EQ(r.video->keys[n], n % 2 == 0) << n;
    EXPECT_EQ(r.sound->pts_us.size(), 3 * kRounds);
    EXPECT_EQ(r.sound->end_us, av_rescale(3 * kRounds, 1024 * 1'000'000, 48000));
}

TEST(ExportMux, AShapeItCannotWriteIsRefusedBeforeAnyByte) {
    struct Case {
        const char* what;
        std::function<void(MuxVideo&, MuxSound&)> change;
        const char* answer;
    } cases[] = {
        {"unknown codec", [](MuxVideo& v, MuxSound&) { v.codec = "vp9"; }, "video type: unknown codec \"vp9\""},
        {"no width", [](MuxVideo& v, MuxSound&) { v.width = 0; }, "video type: bad picture size or rate"},
        {"too tall", [](MuxVideo& v, MuxSound&) { v.height = 16385; }, "video type: bad picture size or rate"},
        {"too fast", [](MuxVideo& v, MuxSound&) { v.fps = 241; }, "video type: bad picture size or rate"},
        {"no description", [](MuxVideo& v, MuxSound&) { v.description.clear(); }, "video type: no decoder configuration"},
        {"sound rate", [](MuxVideo&, MuxSound& s) { s.rate = 7999; }, "sound type: bad sound format"},
        {"three channels", [](MuxVideo&, MuxSound& s) { s.channels = 3; }, "sound type: bad sound format"},
        {"no sound description", [](MuxVideo&, MuxSound& s) { s.description.clear(); }, "sound type: bad sound format"},
    };
    for (const Case& c : cases) {
        MuxVideo v = video_shape(10);
        MuxSound s = sound_shape(10);
        c.change(v, s);
        MemoryFile file;
        auto mux = ExportMux::open(file.sink(), v, s);
        ASSERT_FALSE(mux) << c.what;
        EXPECT_EQ(mux.error(), c.answer) << c.what;
        EXPECT_TRUE(file.bytes.empty()) << c.what;
    }
}

// A refused sample is not written: the file ends with the others only.
TEST(ExportMux, SamplesOutsideTheAnnouncedShapeAreRefused) {
    const Pictures& pics = pictures();
    const Sound& snd = sound();
    MemoryFile file;
    auto opened = ExportMux::open(file.sink(), video_shape(3), sound_shape(2));
    ASSERT_TRUE(opened) << opened.error();
    ExportMux& mux = **opened;
    const std::string bad = "bad video sample";
    EXPECT_EQ(mux.write_video("", 0, 33'333, true).error(), bad);                   // empty
    EXPECT_EQ(mux.write_video(pics.samples[0], -1, 33'333, true).error(), bad);     // before the start
    ASSERT_TRUE(mux.write_video(pics.samples[0], 0, 33'333, true));
    EXPECT_EQ(mux.write_video(pics.samples[1], 0, 33'333, false).error(), bad);      // the same time again
    EXPECT_EQ(mux.write_video(pics.samples[1], 33'333, 0, false).error(), bad);      // no duration
    ASSERT_TRUE(mux.write_video(pics.samples[1], 33'333, 33'333, false));
    EXPECT_EQ(mux.write_video(pics.samples[2], 20'000, 33'333, false).error(), bad);  // earlier than the last
    ASSERT_TRUE(mux.write_video(pics.samples[2], 66'666, 33'334, false));
    EXPECT_EQ(mux.write_video(pics.samples[3], 100'000, 33'333, false).error(), "more video samples than announced");

    EXPECT_EQ(mux.write_sound("").error(), "bad sound packet");
    ASSERT_TRUE(mux.write_sound(snd.packets[0]));
    ASSERT_TRUE(mux.write_sound(snd.packets[1]));
    EXPECT_EQ(mux.write_sound(snd.packets[2]).error(), "more sound packets than announced");

    ASSERT_TRUE(mux.finish());
    EXPECT_EQ(mux.finish().error(), "the file is finished");
    EXPECT_EQ(mux.write_video(pics.samples[3], 100'000, 33'333, false).error(), "the file is finished");
    EXPECT_EQ(mux.write_sound(snd.packets[2]).error(), "the file is finished");

    const ReadBack r = read_back(file.bytes, true);
    ASSERT_TRUE(r.opened);
    ASSERT_TRUE(r.video && r.sound);
    expect_near_us(r.video->pts_us, {0, 33'333, 66'666}, "picture time");
    EXPECT_EQ(r.decoded_pictures, 3);
    EXPECT_EQ(r.sound->pts_us.size(), 2u);

    // Sound in a file announced without it.
    MemoryFile silent;
    auto video_only = ExportMux::open(silent.sink(), video_shape(1), std::nullopt);
    ASSERT_TRUE(video_only) << video_only.error();
    EXPECT_EQ((*video_only)->write_sound(snd.packets[0]).error(), "the export has no sound");
}

// A filler NAL unit of `size` bytes with its length: a picture's worth of
// bytes whose content does not matter here.
std::string filler_sample(std::size_t size) {
    std::string out;
    append_be(out, std::uint32_t(size - 4), 4);
    out += char(12);
    out += std::string(size - 6, char(0xff));
    out += char(0x80);
    return out;
}

// A disk that runs full: whichever step meets the failing write fails with the
// sink's own text, and nothing after it succeeds.
TEST(ExportMux, ASinkThatFailsFailsTheExportWithItsMessage) {
    constexpr int kPictures = 64;
    const std::string sample = filler_sample(128 * 1024);  // 8 MiB in all: more than any buffer in between
    const std::string full = "No space left on device (os error 28)";

    // Runs an export into `file`: the step that failed first ("open", "write"
    // or "finish") and its text, "" for none.
    auto run = [&](MemoryFile& file, const std::function<void()>& opened) -> std::string {
        auto mux = ExportMux::open(file.sink(), video_shape(kPictures), std::nullopt);
        if (!mux) return "open: " + mux.error();
        if (opened) opened();
        std::string first;
        for (int n = 0; n < kPictures; ++n) {
            auto put = (*mux)->write_video(sample, frame_us(n), frame_us(n + 1) - frame_us(n), n == 0);
            if (!put && first.empty()) first = "write: " + put.error();
            if (put && !first.empty()) ADD_FAILURE() << "a picture was written after \"" << first << "\"";
        }
        auto done = (*mux)->finish();
        if (!done && first.empty()) first = "finish: " + done.error();
        if (done && !first.empty()) ADD_FAILURE() << "the file finished after \"" << first << "\"";
        return first;
    };

    MemoryFile whole;
    ASSERT_EQ(run(whole, nullptr), "");
    const std::uint64_t size = whole.bytes.size();
    ASSERT_GT(size, std::uint64_t(kPictures) * sample.size());

    // The step is left open where it depends on how much is held back
    // before reaching the sink.
    struct Case {
        const char* what;
        std::function<bool(std::uint64_t, std::size_t)> refuse;
        bool after_open;  // the sink fails only once the file is open
        std::string answer;
    } cases[] = {
        {"nothing fits", [](std::uint64_t, std::size_t) { return true; }, false, "open: " + full},
        {"half the pictures fit", [](std::uint64_t at, std::size_t n) { return at + n > 4u << 20; }, false,
         "write: " + full},
        {"all but the last byte fit", [&](std::uint64_t at, std::size_t n) { return at + n > size - 1; }, false,
         "write or finish: " + full},
        // The index goes into its space near the start of the file.
        {"the index does not fit", [](std::uint64_t at, std::size_t) { return at < 1024; }, true, "finish: " + full},
    };
    for (Case& c : cases) {
        MemoryFile file;
        bool open = !c.after_open;
        file.refuse = [&](std::uint64_t at, std::size_t n) { return open && c.refuse(at, n); };
        const std::string got = run(file, [&] { open = true; });
        if (c.answer.starts_with("write or finish: "))
            EXPECT_TRUE(got == "write: " + full || got == "finish: " + full) << c.what << ": " << got;
        else
            EXPECT_EQ(got, c.answer) << c.what;
    }
}

}  // namespace
}  // namespace kv::media

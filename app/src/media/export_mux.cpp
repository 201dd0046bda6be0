#include "media/export_mux.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/mem.h>
}

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "media/av_error.h"
#include "media/handles.h"

namespace kv::media {

namespace {

constexpr int kIoBuffer = 1 << 20;

#if LIBAVFORMAT_VERSION_MAJOR >= 61
using IoBytes = const std::uint8_t*;
#else
using IoBytes = std::uint8_t*;
#endif

struct Names {
    const char* name;
    int value;
};

int named(const std::string& name, std::initializer_list<Names> table, int unspecified)
{
    for (const Names& n : table)
        if (name == n.name) return n.value;
    return unspecified;
}

Outcome set_extradata(AVCodecParameters* par, const std::string& bytes, const char* label)
{
    par->extradata = static_cast<std::uint8_t*>(av_mallocz(bytes.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!par->extradata) return av_fail(label, AVERROR(ENOMEM));
    std::memcpy(par->extradata, bytes.data(), bytes.size());
    par->extradata_size = int(bytes.size());
    return ok();
}

}  // namespace

std::uint64_t reserved_index_bytes(std::uint64_t video_samples, std::uint64_t sound_packets)
{
    // Per sample at worst: its size (4), a time-to-sample run (8), a
    // composition offset run (8), a sync entry (4), and a chunk of its own
    // (64-bit offset 8, sample-to-chunk run 12). The fixed boxes fit in 16 KiB.
    return 16384 + 44 * (video_samples + sound_packets);
}

struct ExportMux::Impl {
    MuxSink sink;
    std::uint64_t pos = 0;   // where the next byte goes
    std::uint64_t size = 0;  // the file's length so far
    std::string sink_error;  // the sink's first failure
    AVFormatContext* fmt = nullptr;
    AvioPtr io;
    PacketPtr pkt;
    AVStream* video = nullptr;
    AVStream* sound = nullptr;
    std::uint64_t video_limit = 0, sound_limit = 0;
    std::uint64_t video_count = 0, sound_count = 0;
    std::uint32_t packet_frames = 0;
    std::int64_t last_video_us = 0;
    bool finished = false;

    ~Impl()
    {
        if (fmt) {
            fmt->pb = nullptr;  // owned by `io`
            avformat_free_context(fmt);
        }
    }

    static int write(void* opaque, IoBytes buf, int n)
    {
        auto* self = static_cast<Impl*>(opaque);
        if (!self->sink_error.empty()) return AVERROR(EIO);
        auto done = self->sink(std::string_view(reinterpret_cast<const char*>(buf), std::size_t(n)), self->pos);
        if (!done) {
            self->sink_error = done.error();
            return AVERROR(EIO);
        }
        self->pos += std::uint64_t(n);
        self->size = std::max(self->size, self->pos);
        return n;
    }

    static std::int64_t seek(void* opaque, std::int64_t offset, int whence)
    {
        auto* self = static_cast<Impl*>(opaque);
        switch (whence & ~AVSEEK_FORCE) {
        case AVSEEK_SIZE: return std::int64_t(self->size);
        case SEEK_SET: break;
        case SEEK_CUR: offset += std::int64_t(self->pos); break;
        case SEEK_END: offset += std::int64_t(self->size); break;
        default: return AVERROR(EINVAL);
        }
        if (offset < 0) return AVERROR(EINVAL);
        self->pos = std::uint64_t(offset);
        return offset;
    }

    // The sink's own message when it failed (the system's, as a person
    // should read it), else the library's.
    Err failure(const char* label, int err) const
    {
        if (!sink_error.empty()) return fail(sink_error);
        return av_fail(label, err);
    }

    Outcome open(const MuxVideo& v, const std::optional<MuxSound>& s);
    Outcome add_video(const MuxVideo& v);
    Outcome add_sound(const MuxSound& s);
    Outcome put(AVStream* st, std::string_view bytes, std::int64_t pts, std::int64_t duration, AVRational unit, bool key,
                const char* label);
};

Outcome ExportMux::Impl::add_video(const MuxVideo& v)
{
    const bool hevc = v.codec == "hevc";
    if (!hevc && v.codec != "avc") return fail("video type: unknown codec \"" + v.codec + "\"");
    if (v.width < 1 || v.width > 16384 || v.height < 1 || v.height > 16384 || v.fps < 1 || v.fps > 240)
        return fail("video type: bad picture size or rate");
    if (v.description.empty()) return fail("video type: no decoder configuration");
    video = avformat_new_stream(fmt, nullptr);
    if (!video) return av_fail("video type", AVERROR(ENOMEM));
    AVCodecParameters* par = video->codecpar;
    par->codec_type = AVMEDIA_TYPE_VIDEO;
    par->codec_id = hevc ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264;
    if (hevc) par->codec_tag = MKTAG('h', 'v', 'c', '1');  // parameter sets in the sample description only
    par->width = int(v.width);
    par->height = int(v.height);
    par->color_primaries = AVColorPrimaries(named(v.primaries,
        {{"bt709", AVCOL_PRI_BT709}, {"bt470bg", AVCOL_PRI_BT470BG}, {"smpte170m", AVCOL_PRI_SMPTE170M},
         {"bt2020", AVCOL_PRI_BT2020}, {"smpte432", AVCOL_PRI_SMPTE432}}, AVCOL_PRI_UNSPECIFIED));
    par->color_trc = AVColorTransferCharacteristic(named(v.transfer,
        {{"bt709", AVCOL_TRC_BT709}, {"smpte170m", AVCOL_TRC_SMPTE170M}, {"iec61966-2-1", AVCOL_TRC_IEC61966_2_1},
         {"linear", AVCOL_TRC_LINEAR}, {"pq", AVCOL_TRC_SMPTE2084}, {"hlg", AVCOL_TRC_ARIB_STD_B67}}, AVCOL_TRC_UNSPECIFIED));
    par->color_space = AVColorSpace(named(v.matrix,
        {{"rgb", AVCOL_SPC_RGB}, {"bt709", AVCOL_SPC_BT709}, {"bt470bg", AVCOL_SPC_BT470BG},
         {"smpte170m", AVCOL_SPC_SMPTE170M}, {"bt2020-ncl", AVCOL_SPC_BT2020_NCL}}, AVCOL_SPC_UNSPECIFIED));
    if (!v.primaries.empty() || !v.transfer.empty() || !v.matrix.empty())
        par->color_range = v.full_range ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
    video->time_base = AVRational{1, 90000};
    video->avg_frame_rate = AVRational{int(v.fps), 1};
    video_limit = v.samples;
    return set_extradata(par, v.description, "video type");
}

Outcome ExportMux::Impl::add_sound(const MuxSound& s)
{
    if (s.rate < 8000 || s.rate > 96000 || s.channels < 1 || s.channels > 2 || s.packet_frames < 1 || s.description.empty())
        return fail("sound type: bad sound format");
    sound = avformat_new_stream(fmt, nullptr);
    if (!sound) return av_fail("sound type", AVERROR(ENOMEM));
    AVCodecParameters* par = sound->codecpar;
    par->codec_type = AVMEDIA_TYPE_AUDIO;
    par->codec_id = AV_CODEC_ID_AAC;
    par->sample_rate = int(s.rate);
    av_channel_layout_default(&par->ch_layout, int(s.channels));
    par->frame_size = int(s.packet_frames);
    sound->time_base = AVRational{1, int(s.rate)};
    sound_limit = s.packets;
    packet_frames = s.packet_frames;
    return set_extradata(par, s.description, "sound type");
}

Outcome ExportMux::Impl::open(const MuxVideo& v, const std::optional<MuxSound>& s)
{
    pkt.reset(av_packet_alloc());
    if (!pkt) return av_fail("start writing", AVERROR(ENOMEM));
    if (int r = avformat_alloc_output_context2(&fmt, nullptr, "mp4", nullptr); r < 0) return av_fail("start writing", r);
    auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBuffer));
    if (!buffer) return av_fail("start writing", AVERROR(ENOMEM));
    io.reset(avio_alloc_context(buffer, kIoBuffer, 1, this, nullptr, &Impl::write, &Impl::seek));
    if (!io) {
        av_free(buffer);
        return av_fail("start writing", AVERROR(ENOMEM));
    }
    io->seekable = AVIO_SEEKABLE_NORMAL;
    fmt->pb = io.get();
    fmt->flags |= AVFMT_FLAG_BITEXACT;  // no library version in the file
    fmt->flush_packets = 0;             // samples gathered in the buffer, not written one by one

    if (auto added = add_video(v); !added) return added;
    if (s)
        if (auto added = add_sound(*s); !added) return added;

    AVDictionary* opts = nullptr;
    const std::uint64_t reserve = reserved_index_bytes(v.samples, s ? s->packets : 0);
    av_dict_set(&opts, "moov_size", std::to_string(std::min<std::uint64_t>(reserve, INT32_MAX)).c_str(), 0);
    av_dict_set(&opts, "movflags", "+write_colr", 0);
    int r = avformat_write_header(fmt, &opts);
    av_dict_free(&opts);
    if (r < 0) return failure("start writing", r);
    return ok();
}

Outcome ExportMux::Impl::put(AVStream* st, std::string_view bytes, std::int64_t pts, std::int64_t duration, AVRational unit,
                             bool key, const char* label)
{
    av_packet_unref(pkt.get());
    if (int r = av_new_packet(pkt.get(), int(bytes.size())); r < 0) return av_fail(label, r);
    std::memcpy(pkt->data, bytes.data(), bytes.size());
    pkt->stream_index = st->index;
    pkt->pts = pkt->dts = av_rescale_q(pts, unit, st->time_base);
    pkt->duration = av_rescale_q(pts + duration, unit, st->time_base) - pkt->pts;
    if (key) pkt->flags |= AV_PKT_FLAG_KEY;
    // Written as it comes: the pictures are all written before the sound, and
    // interleaving them would hold every picture until the sound arrives.
    if (int r = av_write_frame(fmt, pkt.get()); r < 0) return failure(label, r);
    return ok();
}

ExportMux::ExportMux(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ExportMux::~ExportMux() = default;

Result<std::unique_ptr<ExportMux>> ExportMux::open(MuxSink sink, const MuxVideo& video, const std::optional<MuxSound>& sound)
{
    auto impl = std::make_unique<Impl>();
    impl->sink = std::move(sink);
    if (auto opened = impl->open(video, sound); !opened) return std::move(opened).take_error();
    return std::unique_ptr<ExportMux>(new ExportMux(std::move(impl)));
}

Outcome ExportMux::write_video(std::string_view bytes, std::int64_t timestamp_us, std::int64_t duration_us, bool key)
{
    Impl& m = *impl_;
    if (m.finished) return fail("the file is finished");
    if (m.video_count >= m.video_limit) return fail("more video samples than announced");
    if (bytes.empty() || bytes.size() > (1u << 30) || duration_us <= 0 || timestamp_us < 0 ||
        (m.video_count > 0 && timestamp_us <= m.last_video_us))
        return fail("bad video sample");
    if (auto put = m.put(m.video, bytes, timestamp_us, duration_us, AVRational{1, 1'000'000}, key, "write video"); !put)
        return put;
    m.last_video_us = timestamp_us;
    m.video_count++;
    return ok();
}

Outcome ExportMux::write_sound(std::string_view bytes)
{
    Impl& m = *impl_;
    if (m.finished) return fail("the file is finished");
    if (!m.sound) return fail("the export has no sound");
    if (m.sound_count >= m.sound_limit) return fail("more sound packets than announced");
    if (bytes.empty()) return fail("bad sound packet");
    const std::int64_t at = std::int64_t(m.sound_count) * m.packet_frames;
    if (auto put = m.put(m.sound, bytes, at, m.packet_frames, m.sound->time_base, true, "write sound"); !put) return put;
    m.sound_count++;
    return ok();
}

Outcome ExportMux::finish()
{
    Impl& m = *impl_;
    if (m.finished) return fail("the file is finished");
    m.finished = true;
    if (int r = av_write_trailer(m.fmt); r < 0) return m.failure("finish file", r);
    avio_flush(m.io.get());
    if (m.io->error < 0) return m.failure("finish file", m.io->error);
    return ok();
}

std::uint64_t ExportMux::video_samples() const { return impl_->video_count; }
std::uint64_t ExportMux::sound_packets() const { return impl_->sound_count; }

}  // namespace kv::media

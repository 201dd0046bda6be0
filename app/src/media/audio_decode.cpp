#include "media/audio_decode.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/mem.h>
}

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <string_view>

#include "common/os_error.h"
#include "fs/project_dir.h"
#include "media/av_error.h"
#include "media/handles.h"
#include "media/media_init.h"

namespace kv::media {
namespace {

constexpr int kReadBuffer = 64 * 1024;
constexpr const char* kNoReader = "unsupported feature: core (probe): no suitable format reader found";
constexpr const char* kNoCodec = "unsupported feature: core (codec): unsupported audio codec";

// The strict decoder's text for an FFmpeg failure.
std::string track_error(int err) {
    if (err < 0 && -err < 4096 && err != AVERROR_EOF) return os_error_text(-err);  // an errno
    if (err == AVERROR_INVALIDDATA) return "malformed stream: " + av_message(err);
    if (err == AVERROR_PATCHWELCOME) return "unsupported feature: " + av_message(err);
    return av_message(err);
}

// The format hint: the text after the last "." of the file name, unless the
// name's only dot is its first character (or the name is "..").
std::string hint_name(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::size_t dot = name.find_last_of('.');
    if (name == ".." || dot == std::string::npos || dot == 0) return "";
    return "hint" + name.substr(dot);
}

struct FdReader {
    int fd;
};

int read_packet(void* opaque, std::uint8_t* buf, int size) {
    const int fd = static_cast<FdReader*>(opaque)->fd;
    for (;;) {
        const ssize_t n = ::read(fd, buf, static_cast<std::size_t>(size));
        if (n > 0) return static_cast<int>(n);
        if (n == 0) return AVERROR_EOF;
        if (errno != EINTR) return AVERROR(errno);
    }
}

std::int64_t seek_fd(void* opaque, std::int64_t offset, int whence) {
    const int fd = static_cast<FdReader*>(opaque)->fd;
    if (whence & AVSEEK_SIZE) {
        struct stat st;
        return ::fstat(fd, &st) == 0 ? st.st_size : AVERROR(errno);
    }
    const off_t r = ::lseek(fd, offset, whence & ~AVSEEK_FORCE);
    return r < 0 ? AVERROR(errno) : r;
}

template <class T, class Conv>
void mix_down(const AVFrame* f, int channels, bool planar, Conv conv, std::vector<float>& out) {
    const std::size_t n = static_cast<std::size_t>(f->nb_samples);
    const std::size_t base = out.size();
    out.resize(base + n);
    float* o = out.data() + base;
    const float count = static_cast<float>(channels);
    if (planar) {
        for (std::size_t i = 0; i < n; ++i) {
            float s = 0;
            for (int c = 0; c < channels; ++c) s += conv(reinterpret_cast<const T*>(f->extended_data[c])[i]);
            o[i] = s / count;
        }
    } else {
        const T* p = reinterpret_cast<const T*>(f->extended_data[0]);
        for (std::size_t i = 0; i < n; ++i) {
            float s = 0;
            for (int c = 0; c < channels; ++c) s += conv(p[i * channels + c]);
            o[i] = s / count;
        }
    }
}

// Calls visit(T{}, conv) with the sample type of a format and its conversion
// to a float in [-1, 1]; false for a sample format we do not know.
template <class Visit>
bool visit_sample_format(AVSampleFormat fmt, Visit&& visit) {
    switch (av_get_packed_sample_fmt(fmt)) {
    case AV_SAMPLE_FMT_U8:
        visit(std::uint8_t{}, [](std::uint8_t v) { return (float(v) - 128.0f) / 128.0f; });
        return true;
    case AV_SAMPLE_FMT_S16:
        visit(std::int16_t{}, [](std::int16_t v) { return float(v) / 32768.0f; });
        return true;
    case AV_SAMPLE_FMT_S32:
        visit(std::int32_t{}, [](std::int32_t v) { return float(v) / 2147483648.0f; });
        return true;
    case AV_SAMPLE_FMT_S64:
        visit(std::int64_t{}, [](std::int64_t v) { return float(double(v) / 9223372036854775808.0); });
        return true;
    case AV_SAMPLE_FMT_FLT:
        visit(float{}, [](float v) { return v; });
        return true;
    case AV_SAMPLE_FMT_DBL:
        visit(double{}, [](double v) { return float(v); });
        return true;
    default:
        return false;
    }
}

// Appends the mean of the frame's channels; false for a sample format we do not know.
bool append_mono(const AVFrame* f, std::vector<float>& out) {
    const int channels = std::max(1, f->ch_layout.nb_channels);
    const auto fmt = static_cast<AVSampleFormat>(f->format);
    const bool planar = av_sample_fmt_is_planar(fmt);
    return visit_sample_format(fmt, [&](auto tag, auto conv) {
        mix_down<decltype(tag)>(f, channels, planar, conv, out);
    });
}

template <class T, class Conv>
void split_channels(const AVFrame* f, unsigned channels, bool planar, Conv conv, std::vector<std::vector<float>>& out) {
    const std::size_t n = static_cast<std::size_t>(f->nb_samples);
    const unsigned have = static_cast<unsigned>(std::max(1, f->ch_layout.nb_channels));
    for (unsigned c = 0; c < channels; ++c) {
        // A packet with fewer channels than the track repeats its last one.
        const unsigned from = std::min(c, have - 1);
        std::vector<float>& o = out[c];
        const std::size_t base = o.size();
        o.resize(base + n);
        if (planar) {
            const T* p = reinterpret_cast<const T*>(f->extended_data[from]);
            for (std::size_t i = 0; i < n; ++i) o[base + i] = conv(p[i]);
        } else {
            const T* p = reinterpret_cast<const T*>(f->extended_data[0]);
            for (std::size_t i = 0; i < n; ++i) o[base + i] = conv(p[i * have + from]);
        }
    }
}

// Appends the frame's samples channel by channel; false for a sample format we do not know.
bool append_channels(const AVFrame* f, unsigned channels, std::vector<std::vector<float>>& out) {
    const auto fmt = static_cast<AVSampleFormat>(f->format);
    const bool planar = av_sample_fmt_is_planar(fmt);
    return visit_sample_format(fmt, [&](auto tag, auto conv) {
        split_channels<decltype(tag)>(f, channels, planar, conv, out);
    });
}

void reserve_for(const AVFormatContext* fmt, const AVStream* st, std::vector<float>& out) {
    double secs = 0;
    if (st->duration != AV_NOPTS_VALUE && st->duration > 0)
        secs = static_cast<double>(st->duration) * av_q2d(st->time_base);
    else if (fmt->duration != AV_NOPTS_VALUE && fmt->duration > 0)
        secs = static_cast<double>(fmt->duration) / AV_TIME_BASE;
    const double n = secs * st->codecpar->sample_rate * 1.01 + 4096;
    if (std::isfinite(n) && n > 0 && n < 2.0e9) out.reserve(static_cast<std::size_t>(n));
}

enum class Mode { Track, File };

// Shared decoding loop: packets that fail to decode are skipped, a failed read
// ends the track. Track mode refuses an empty result, File mode accepts it.
Result<DecodedTrack> decode_stream(AVFormatContext* fmt, Mode mode) {
    const int idx = av_find_best_stream(fmt, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (idx < 0) return fail("no audio track");
    AVStream* st = fmt->streams[idx];
    for (unsigned i = 0; i < fmt->nb_streams; ++i)
        if (static_cast<int>(i) != idx) fmt->streams[i]->discard = AVDISCARD_ALL;
    const AVCodecParameters* par = st->codecpar;
    if (par->codec_type != AVMEDIA_TYPE_AUDIO || par->codec_id == AV_CODEC_ID_NONE)
        return fail(mode == Mode::Track ? "not an audio codec" : "no audio track");
    const AVCodec* codec = avcodec_find_decoder(par->codec_id);
    if (!codec) {
        if (mode == Mode::Track) return fail(kNoCodec);
        return fail(av_step_error("decoder", AVERROR_DECODER_NOT_FOUND));
    }
    CodecContextPtr dec(avcodec_alloc_context3(codec));
    if (!dec) return fail(av_step_error("decoder", AVERROR(ENOMEM)));
    int r = avcodec_parameters_to_context(dec.get(), par);
    if (r >= 0) {
        dec->pkt_timebase = st->time_base;
        r = avcodec_open2(dec.get(), codec, nullptr);
    }
    if (r < 0) return fail(mode == Mode::Track ? track_error(r) : av_step_error("decoder", r));

    DecodedTrack track;
    track.rate = static_cast<std::uint32_t>(std::max(par->sample_rate, 0));
    reserve_for(fmt, st, track.samples);
    PacketPtr pkt(av_packet_alloc());
    FramePtr frame(av_frame_alloc());
    if (!pkt || !frame) return fail(av_step_error("decoder", AVERROR(ENOMEM)));

    bool draining = false;
    for (;;) {
        if (!draining) {
            r = av_read_frame(fmt, pkt.get());
            if (r < 0) {
                draining = true;  // end or read failure: take what the decoder holds
                avcodec_send_packet(dec.get(), nullptr);
            } else {
                const bool ours = pkt->stream_index == idx;
                const int s = ours ? avcodec_send_packet(dec.get(), pkt.get()) : 0;
                av_packet_unref(pkt.get());
                if (!ours) continue;
                if (s == AVERROR(ENOMEM)) break;
                // Decoders report a malformed packet with many codes (-1 among
                // them); every one but running out of memory skips the packet.
                if (s < 0 && s != AVERROR(EAGAIN)) continue;
            }
        }
        bool stop = false;
        for (int failures = 0;;) {
            r = avcodec_receive_frame(dec.get(), frame.get());
            if (r == AVERROR(EAGAIN)) break;
            if (r < 0 && r != AVERROR_EOF && r != AVERROR(ENOMEM) && ++failures < 64)
                continue;  // malformed: skipped
            if (r < 0) {
                stop = true;
                break;
            }
            if (frame->sample_rate > 0) track.rate = static_cast<std::uint32_t>(frame->sample_rate);
            append_mono(frame.get(), track.samples);
            av_frame_unref(frame.get());
        }
        if (stop) break;
    }
    if (track.samples.empty() && mode == Mode::Track) return fail("no audio decoded");
    return track;
}

}  // namespace

struct AudioStream::Impl {
    FormatInputPtr fmt;
    CodecContextPtr dec;
    PacketPtr pkt;
    FramePtr frame;
    int idx = -1;
    std::uint32_t rate = 0;
    unsigned channels = 1;
    std::uint64_t position = 0;                 // the first frame of `pending`
    std::uint64_t stated = 0;                   // the container's length in frames
    std::vector<std::vector<float>> pending;     // decoded, not handed out yet
    std::size_t pending_at = 0;                  // frames of `pending` already used
    bool draining = false;
    bool ended = false;

    std::size_t pending_frames() const { return pending[0].size() - pending_at; }

    void compact() {
        if (pending_at == 0) return;
        for (auto& ch : pending) ch.erase(ch.begin(), ch.begin() + static_cast<std::ptrdiff_t>(pending_at));
        pending_at = 0;
    }

    // Decodes until some frames are pending or the track ends. Packets that
    // fail to decode are skipped; a failed read ends the track.
    void fill() {
        int failures = 0;
        while (pending_frames() == 0 && !ended) {
            compact();
            int r = avcodec_receive_frame(dec.get(), frame.get());
            if (r >= 0) {
                append_channels(frame.get(), channels, pending);
                av_frame_unref(frame.get());
                continue;
            }
            if (r == AVERROR_EOF || r == AVERROR(ENOMEM) || (draining && r != AVERROR(EAGAIN))) {
                ended = true;
                break;
            }
            if (r != AVERROR(EAGAIN)) {
                if (++failures >= 64) ended = true;
                continue;  // malformed: skipped
            }
            if (draining) {
                ended = true;
                break;
            }
            r = av_read_frame(fmt.get(), pkt.get());
            if (r < 0) {
                draining = true;  // end or read failure: take what the decoder holds
                avcodec_send_packet(dec.get(), nullptr);
                continue;
            }
            if (pkt->stream_index == idx) {
                const int s = avcodec_send_packet(dec.get(), pkt.get());
                if (s == AVERROR(ENOMEM)) ended = true;
            }
            av_packet_unref(pkt.get());
        }
    }
};

AudioStream::AudioStream(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
AudioStream::~AudioStream() = default;
std::uint32_t AudioStream::rate() const { return impl_->rate; }
unsigned AudioStream::channels() const { return impl_->channels; }
std::uint64_t AudioStream::position() const { return impl_->position; }
std::uint64_t AudioStream::stated_frames() const { return impl_->stated; }

Result<std::unique_ptr<AudioStream>> AudioStream::open(const std::string& path) {
    start_media();
    auto impl = std::make_unique<Impl>();
    AVFormatContext* raw = nullptr;
    int r = avformat_open_input(&raw, path.c_str(), nullptr, nullptr);
    if (r < 0) return fail(r == AVERROR_INVALIDDATA ? kNoReader : track_error(r));
    impl->fmt.reset(raw);
    r = avformat_find_stream_info(raw, nullptr);
    if (r < 0) return fail(track_error(r));
    impl->idx = av_find_best_stream(raw, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (impl->idx < 0) return fail("no audio track");
    AVStream* st = raw->streams[impl->idx];
    for (unsigned i = 0; i < raw->nb_streams; ++i)
        if (static_cast<int>(i) != impl->idx) raw->streams[i]->discard = AVDISCARD_ALL;
    const AVCodecParameters* par = st->codecpar;
    if (par->codec_type != AVMEDIA_TYPE_AUDIO || par->codec_id == AV_CODEC_ID_NONE) return fail("not an audio codec");
    const AVCodec* codec = avcodec_find_decoder(par->codec_id);
    if (!codec) return fail(kNoCodec);
    impl->dec.reset(avcodec_alloc_context3(codec));
    impl->pkt.reset(av_packet_alloc());
    impl->frame.reset(av_frame_alloc());
    if (!impl->dec || !impl->pkt || !impl->frame) return fail(os_error_text(ENOMEM));
    r = avcodec_parameters_to_context(impl->dec.get(), par);
    if (r >= 0) {
        impl->dec->pkt_timebase = st->time_base;
        r = avcodec_open2(impl->dec.get(), codec, nullptr);
    }
    if (r < 0) return fail(track_error(r));
    impl->rate = static_cast<std::uint32_t>(std::max(impl->dec->sample_rate, 0));
    impl->channels = static_cast<unsigned>(std::max(1, impl->dec->ch_layout.nb_channels));
    if (impl->rate == 0) return fail("not an audio codec");
    double secs = 0;
    if (st->duration != AV_NOPTS_VALUE && st->duration > 0)
        secs = static_cast<double>(st->duration) * av_q2d(st->time_base);
    else if (raw->duration != AV_NOPTS_VALUE && raw->duration > 0)
        secs = static_cast<double>(raw->duration) / AV_TIME_BASE;
    if (std::isfinite(secs) && secs > 0 && secs < 1e6) impl->stated = static_cast<std::uint64_t>(std::llround(secs * impl->rate));
    impl->pending.resize(impl->channels);
    return std::unique_ptr<AudioStream>(new AudioStream(std::move(impl)));
}

Result<std::size_t> AudioStream::read(std::uint64_t from, std::size_t n, std::vector<std::vector<float>>& out) {
    Impl& s = *impl_;
    if (from < s.position) return fail("cannot read backwards");
    out.resize(s.channels);
    while (s.position < from) {
        s.fill();
        const std::size_t have = s.pending_frames();
        if (have == 0) return std::size_t{0};
        const std::size_t skip = static_cast<std::size_t>(std::min<std::uint64_t>(have, from - s.position));
        s.pending_at += skip;
        s.position += skip;
    }
    std::size_t done = 0;
    while (done < n) {
        s.fill();
        const std::size_t have = s.pending_frames();
        if (have == 0) break;
        const std::size_t take = std::min(have, n - done);
        for (unsigned c = 0; c < s.channels; ++c) {
            const float* p = s.pending[c].data() + s.pending_at;
            out[c].insert(out[c].end(), p, p + take);
        }
        s.pending_at += take;
        s.position += take;
        done += take;
    }
    return done;
}

Result<DecodedTrack> decode_audio_track_fd(int fd, const std::string& name) {
    start_media();
    FdReader reader{fd};
    auto* buf = static_cast<std::uint8_t*>(av_malloc(kReadBuffer));
    if (!buf) return fail(os_error_text(ENOMEM));
    AvioPtr io(avio_alloc_context(buf, kReadBuffer, 0, &reader, read_packet, nullptr, seek_fd));
    if (!io) {
        av_free(buf);
        return fail(os_error_text(ENOMEM));
    }
    AVFormatContext* raw = avformat_alloc_context();
    if (!raw) return fail(os_error_text(ENOMEM));
    raw->pb = io.get();
    raw->flags |= AVFMT_FLAG_CUSTOM_IO;
    // The name only carries the extension: a hint for the probe; the content decides.
    int r = avformat_open_input(&raw, hint_name(name).c_str(), nullptr, nullptr);
    if (r < 0) return fail(r == AVERROR_INVALIDDATA ? kNoReader : track_error(r));
    FormatInputPtr fmt(raw);
    r = avformat_find_stream_info(fmt.get(), nullptr);
    if (r < 0) return fail(track_error(r));
    auto result = decode_stream(fmt.get(), Mode::Track);
    fmt.reset();  // before the I/O context it reads through
    return result;
}

Result<DecodedTrack> decode_audio_track(const std::string& path) {
    fs::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return fail(os_error_text(errno));
    return decode_audio_track_fd(fd.get(), path);
}

Result<DecodedTrack> decode_audio_file(const std::string& path) {
    start_media();
    AVFormatContext* raw = nullptr;
    int r = avformat_open_input(&raw, path.c_str(), nullptr, nullptr);
    if (r < 0) return fail(av_step_error("open audio", r));
    FormatInputPtr fmt(raw);
    r = avformat_find_stream_info(fmt.get(), nullptr);
    if (r < 0) return fail(av_step_error("open audio", r));
    return decode_stream(fmt.get(), Mode::File);
}

Result<DecodedTrack> decode_audio(const std::string& path) {
    auto first = decode_audio_track(path);
    if (first) return first;
    auto second = decode_audio_file(path);
    if (second) return second;
    return first;
}

Result<DecodedTrack> decode_audio_fd(int fd, const std::string& name, const std::string& fallback_path) {
    auto first = decode_audio_track_fd(fd, name);
    if (first) return first;
    auto second = decode_audio_file(fallback_path);
    if (second) return second;
    return first;
}

}  // namespace kv::media

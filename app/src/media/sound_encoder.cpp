#include "media/sound_encoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
}

#include <algorithm>
#include <cerrno>
#include <string>

#include "common/step_error.h"
#include "media/av_error.h"
#include "media/handles.h"
#include "media/receive_packets.h"

namespace kv::media {

struct SoundEncoder::Impl {
    std::uint32_t rate = 0;
    std::uint32_t channels = 0;
    CodecContextPtr codec;
    PacketPtr pkt;
    FramePtr frame;
    std::string description;
    std::vector<std::vector<float>> fifo;  // per channel, samples waiting for a whole packet
    std::int64_t encoded = 0;              // samples handed to the encoder
    bool finished = false;

    Outcome open(std::uint32_t bitrate);
    Outcome drain(const char* label, SoundPackets& out);
    Outcome encode(std::size_t from, std::size_t n, const char* label, SoundPackets& out);
    void take(std::size_t n);
    std::size_t frame_size() const { return std::size_t(std::max(codec->frame_size, 1)); }
};

Outcome SoundEncoder::Impl::open(std::uint32_t bitrate)
{
    pkt.reset(av_packet_alloc());
    frame.reset(av_frame_alloc());
    if (!pkt || !frame)
        return av_fail("audio encoder", AVERROR(ENOMEM));
    const AVCodec* aac = avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (!aac)
        return av_fail("audio type", AVERROR_ENCODER_NOT_FOUND);
    codec.reset(avcodec_alloc_context3(aac));
    if (!codec)
        return av_fail("audio type", AVERROR(ENOMEM));
    codec->sample_fmt = AV_SAMPLE_FMT_FLTP;
    codec->sample_rate = int(rate);
    av_channel_layout_default(&codec->ch_layout, int(channels));
    codec->bit_rate = bitrate;
    codec->time_base = AVRational{1, int(rate)};
    codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;  // the AudioSpecificConfig as extradata
    if (int r = avcodec_open2(codec.get(), aac, nullptr); r < 0)
        return av_fail("audio encoder", r);
    if (!codec->extradata || codec->extradata_size <= 0)
        return av_fail("audio encoder", AVERROR(EINVAL));
    description.assign(reinterpret_cast<const char*>(codec->extradata), std::size_t(codec->extradata_size));
    fifo.assign(channels, {});
    return ok();
}

Outcome SoundEncoder::Impl::drain(const char* label, SoundPackets& out)
{
    return receive_packets(codec.get(), pkt.get(), label, [&](AVPacket* p) -> Outcome {
        out.bytes.append(reinterpret_cast<const char*>(p->data), std::size_t(p->size));
        out.sizes.push_back(std::uint32_t(p->size));
        return ok();
    });
}

// Encodes `n` samples of each channel's queue from `from` on as one frame.
Outcome SoundEncoder::Impl::encode(std::size_t from, std::size_t n, const char* label, SoundPackets& out)
{
    av_frame_unref(frame.get());
    frame->format = AV_SAMPLE_FMT_FLTP;
    frame->nb_samples = int(n);
    frame->sample_rate = int(rate);
    av_channel_layout_default(&frame->ch_layout, int(channels));
    if (int r = av_frame_get_buffer(frame.get(), 0); r < 0)
        return av_fail(label, r);
    for (std::uint32_t c = 0; c < channels; c++)
        std::copy_n(fifo[c].begin() + std::ptrdiff_t(from), n, reinterpret_cast<float*>(frame->data[c]));
    frame->pts = encoded;
    encoded += std::int64_t(n);
    if (int r = avcodec_send_frame(codec.get(), frame.get()); r < 0)
        return av_fail(label, r);
    return drain(label, out);
}

// Drops the first `n` samples of each channel's queue.
void SoundEncoder::Impl::take(std::size_t n)
{
    for (auto& q : fifo)
        q.erase(q.begin(), q.begin() + std::ptrdiff_t(n));
}

SoundEncoder::SoundEncoder(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
SoundEncoder::~SoundEncoder() = default;

Result<std::unique_ptr<SoundEncoder>> SoundEncoder::open(std::uint32_t rate, std::uint32_t channels, std::uint32_t bitrate)
{
    if (rate < 8000 || rate > 96000 || channels < 1 || channels > 2)
        return fail("cannot encode sound of " + std::to_string(channels) + " channels at " + std::to_string(rate) + " Hz");
    av_log_set_level(AV_LOG_ERROR);
    auto impl = std::make_unique<Impl>();
    impl->rate = rate;
    impl->channels = channels;
    if (Outcome s = impl->open(bitrate); !s)
        return std::move(s).take_error();
    return std::unique_ptr<SoundEncoder>(new SoundEncoder(std::move(impl)));
}

const std::string& SoundEncoder::description() const { return impl_->description; }

std::uint32_t SoundEncoder::packet_frames() const { return std::uint32_t(impl_->frame_size()); }
std::uint32_t SoundEncoder::rate() const { return impl_->rate; }

Outcome SoundEncoder::write(const float* planar, std::size_t frames, SoundPackets& out)
{
    Impl& m = *impl_;
    if (m.finished)
        return step_error("encode audio", "the sound is finished", static_cast<std::uint32_t>(AVERROR(EINVAL)));
    for (std::uint32_t c = 0; c < m.channels; c++)
        m.fifo[c].insert(m.fifo[c].end(), planar + c * frames, planar + (c + 1) * frames);
    const std::size_t size = m.frame_size();
    // The whole packets leave the queue in one go: dropping each one as it
    // is encoded would move the rest of a 10 s piece hundreds of times.
    const std::size_t whole = m.fifo[0].size() / size * size;
    Outcome done = ok();
    std::size_t at = 0;
    for (; at < whole && done; at += size)
        done = m.encode(at, size, "encode audio", out);
    m.take(at);
    return done;
}

Outcome SoundEncoder::finish(SoundPackets& out)
{
    Impl& m = *impl_;
    if (m.finished)
        return step_error("finish audio", "the sound is already finished", static_cast<std::uint32_t>(AVERROR(EINVAL)));
    m.finished = true;
    if (const std::size_t rest = m.fifo[0].size()) {
        Outcome s = m.encode(0, rest, "finish audio", out);
        m.take(rest);
        if (!s)
            return s;
    }
    if (int r = avcodec_send_frame(m.codec.get(), nullptr); r < 0)
        return av_fail("finish audio", r);
    return m.drain("finish audio", out);
}

}  // namespace kv::media

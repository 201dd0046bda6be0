#include "media/mic_writer.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <vector>

#include "common/step_error.h"
#include "media/av_error.h"
#include "media/handles.h"
#include "media/mp4_fragments.h"
#include "media/receive_packets.h"

namespace kv::media {

struct MicWriter::Impl {
    std::string path;
    std::uint32_t rate = 0;
    AVFormatContext* fmt = nullptr;
    CodecContextPtr codec;
    AVStream* stream = nullptr;
    PacketPtr pkt;
    FramePtr frame;
    std::vector<float> fifo;       // samples waiting for a whole AAC frame
    std::int64_t encoded = 0;      // samples handed to the encoder
    bool finished = false;

    ~Impl()
    {
        if (fmt) {
            if (fmt->pb)
                avio_closep(&fmt->pb);
            avformat_free_context(fmt);
        }
    }

    Outcome open();
    Outcome drain(const char* label);
    Outcome encode(std::size_t n, const char* label);
    Outcome append(const float* mono, std::size_t n);
};

Outcome MicWriter::Impl::open()
{
    pkt.reset(av_packet_alloc());
    frame.reset(av_frame_alloc());
    if (!pkt || !frame)
        return av_fail("create file", AVERROR(ENOMEM));
    int r = avformat_alloc_output_context2(&fmt, nullptr, "mp4", path.c_str());
    if (r < 0 || !fmt)
        return av_fail("create file", r < 0 ? r : AVERROR(ENOMEM));
    if ((r = avio_open(&fmt->pb, path.c_str(), AVIO_FLAG_WRITE)) < 0)
        return av_fail("create file", r);
    const AVCodec* aac = avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (!aac)
        return av_fail("audio type", AVERROR_ENCODER_NOT_FOUND);
    stream = avformat_new_stream(fmt, nullptr);
    if (!stream)
        return av_fail("audio stream", AVERROR(ENOMEM));
    codec.reset(avcodec_alloc_context3(aac));
    if (!codec)
        return av_fail("audio type", AVERROR(ENOMEM));
    codec->sample_fmt = AV_SAMPLE_FMT_FLTP;
    codec->sample_rate = int(rate);
    av_channel_layout_default(&codec->ch_layout, 2);
    codec->bit_rate = 192'000;
    codec->time_base = AVRational{1, int(rate)};
    if (fmt->oformat->flags & AVFMT_GLOBALHEADER)
        codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if ((r = avcodec_open2(codec.get(), aac, nullptr)) < 0)
        return av_fail("audio encoder", r);
    stream->time_base = codec->time_base;
    if ((r = avcodec_parameters_from_context(stream->codecpar, codec.get())) < 0)
        return av_fail("audio stream", r);
    // In fragments while it is written, as the screen's file is.
    AVDictionary* opts = nullptr;
    av_dict_set(&opts, "movflags", kFragmentMovflags, 0);
    av_dict_set_int(&opts, "frag_duration", kFragmentDurationUs, 0);
    fmt->flush_packets = 1;  // each fragment reaches the file whole
    r = avformat_write_header(fmt, &opts);
    av_dict_free(&opts);
    if (r < 0)
        return av_fail("start writing", r);
    return ok();
}

Outcome MicWriter::Impl::drain(const char* label)
{
    return receive_packets(codec.get(), pkt.get(), label, [&](AVPacket* p) -> Outcome {
        av_packet_rescale_ts(p, codec->time_base, stream->time_base);
        p->stream_index = stream->index;
        if (int r = av_interleaved_write_frame(fmt, p); r < 0)
            return av_fail(label, r);
        return ok();
    });
}

// Encodes the first `n` samples of the queue as one frame.
Outcome MicWriter::Impl::encode(std::size_t n, const char* label)
{
    av_frame_unref(frame.get());
    frame->format = AV_SAMPLE_FMT_FLTP;
    frame->nb_samples = int(n);
    frame->sample_rate = int(rate);
    av_channel_layout_default(&frame->ch_layout, 2);
    if (int r = av_frame_get_buffer(frame.get(), 0); r < 0)
        return av_fail("audio buffer", r);
    auto* l = reinterpret_cast<float*>(frame->data[0]);
    auto* rr = reinterpret_cast<float*>(frame->data[1]);
    std::copy_n(fifo.begin(), n, l);
    std::copy_n(fifo.begin(), n, rr);
    fifo.erase(fifo.begin(), fifo.begin() + std::ptrdiff_t(n));
    frame->pts = encoded;
    encoded += std::int64_t(n);
    if (int r = avcodec_send_frame(codec.get(), frame.get()); r < 0)
        return av_fail(label, r);
    return drain(label);
}

Outcome MicWriter::Impl::append(const float* mono, std::size_t n)
{
    if (finished)
        return step_error("encode audio", "the file is finished", static_cast<std::uint32_t>(AVERROR(EINVAL)));
    if (mono)
        fifo.insert(fifo.end(), mono, mono + n);
    else
        fifo.insert(fifo.end(), n, 0.0f);
    const std::size_t frame_size = std::size_t(std::max(codec->frame_size, 1));
    while (fifo.size() >= frame_size)
        if (Outcome s = encode(frame_size, "encode audio"); !s)
            return s;
    return ok();
}

MicWriter::MicWriter(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
MicWriter::~MicWriter() = default;

Result<std::unique_ptr<MicWriter>> MicWriter::open(const std::string& path, std::uint32_t rate)
{
    av_log_set_level(AV_LOG_ERROR);
    auto impl = std::make_unique<Impl>();
    impl->path = path;
    impl->rate = rate;
    if (Outcome s = impl->open(); !s)
        return std::move(s).take_error();
    return std::unique_ptr<MicWriter>(new MicWriter(std::move(impl)));
}

Outcome MicWriter::write(const float* mono, std::size_t n)
{
    return impl_->append(mono, n);
}

Outcome MicWriter::write_silence(std::size_t n)
{
    return impl_->append(nullptr, n);
}

std::int64_t MicWriter::written() const
{
    return impl_->encoded + std::int64_t(impl_->fifo.size());
}

Outcome MicWriter::finish()
{
    Impl& m = *impl_;
    if (m.finished)
        return step_error("finish file", "the file is already finished", static_cast<std::uint32_t>(AVERROR(EINVAL)));
    m.finished = true;
    if (!m.fifo.empty())
        if (Outcome s = m.encode(m.fifo.size(), "finish file"); !s)
            return s;
    if (int r = avcodec_send_frame(m.codec.get(), nullptr); r < 0)
        return av_fail("finish file", r);
    if (Outcome s = m.drain("finish file"); !s)
        return s;
    if (int r = av_write_trailer(m.fmt); r < 0)
        return av_fail("finish file", r);
    if (int r = avio_closep(&m.fmt->pb); r < 0)
        return av_fail("finish file", r);
    if (auto plain = make_plain_mp4(m.path); !plain)
        std::fprintf(stderr, "[media] %s stays in fragments: %s\n", m.path.c_str(), plain.error().c_str());
    return ok();
}

}  // namespace kv::media

#include "media/writer.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "common/step_error.h"
#include "media/av_error.h"
#include "media/mp4_fragments.h"
#include "media/receive_packets.h"

namespace kv::media {
namespace {

constexpr AVRational kTick100ns{1, 10'000'000};
constexpr AVRational kVideoTimeBase{1, 90'000};
// A key frame is forced once this much time passed since the last one; the
// pump writes a frame at least every half second, so no two key frames are
// more than kMaxKeyFrameDistance apart.
constexpr std::int64_t kForceKeyAfter = kMaxKeyFrameDistance - 5'500'000;

struct FrameFree {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFree {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct CodecFree {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct SwsFree {
    void operator()(SwsContext* s) const { sws_freeContext(s); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameFree>;
using PacketPtr = std::unique_ptr<AVPacket, PacketFree>;
using CodecPtr = std::unique_ptr<AVCodecContext, CodecFree>;

class Mp4Writer final : public capture::FrameEncoder {
public:
    explicit Mp4Writer(const WriterParams& p) : p_(p) {}
    ~Mp4Writer() override;

    Outcome open();

    std::uint32_t width() const override { return p_.width; }
    std::uint32_t height() const override { return p_.height; }
    bool has_audio() const override { return audio_ != nullptr; }
    Outcome encode_image(const capture::BgraImage& image, capture::PixelRect src, capture::PixelRect dst,
                        std::int64_t ts) override;
    Outcome encode_last(std::int64_t ts) override;
    Outcome encode_audio(const std::int16_t* samples, std::size_t count, std::int64_t ts) override;
    Outcome finish() override;

private:
    Outcome open_video();
    Outcome open_audio();
    Outcome send_video(AVFrame* frame, std::int64_t pts, const char* label);
    Outcome drain(AVCodecContext* ctx, AVStream* st, const char* label);
    Outcome encode_audio_frame(std::size_t frames);

    WriterParams p_;
    AVFormatContext* fmt_ = nullptr;
    CodecPtr video_, audio_;
    AVStream* vst_ = nullptr;
    AVStream* ast_ = nullptr;
    PacketPtr pkt_{av_packet_alloc()};
    std::unique_ptr<SwsContext, SwsFree> sws_;
    int sws_key_[4] = {};
    FramePtr last_frame_;
    FramePtr spare_;                   // the frame before it, written over by the next conversion
    std::int64_t last_pts_ = -1;       // video time base
    std::int64_t last_key_pts_ = -1;
    std::int64_t frame_ticks_ = 1;     // frame duration in the video time base
    std::int64_t force_key_ticks_ = 0;
    std::vector<std::int16_t> fifo_;   // interleaved stereo awaiting a full AAC frame
    std::int64_t fifo_pos_ = 0;        // position (in samples) of fifo_[0]
    bool fifo_started_ = false;
    bool finished_ = false;
};

Mp4Writer::~Mp4Writer()
{
    if (fmt_) {
        if (fmt_->pb)
            avio_closep(&fmt_->pb);
        avformat_free_context(fmt_);
    }
}

Outcome Mp4Writer::open()
{
    if (!pkt_)
        return step_error("create file", "out of memory", static_cast<std::uint32_t>(AVERROR(ENOMEM)));
    int r = avformat_alloc_output_context2(&fmt_, nullptr, "mp4", p_.path.c_str());
    if (r < 0 || !fmt_)
        return av_fail("create file", r < 0 ? r : AVERROR(ENOMEM));
    if ((r = avio_open(&fmt_->pb, p_.path.c_str(), AVIO_FLAG_WRITE)) < 0)
        return av_fail("create file", r);
    if (Outcome s = open_video(); !s)
        return s;
    if (p_.audio_rate != 0)
        if (Outcome s = open_audio(); !s)
            return s;
    // In fragments while it is written, so that what was written survives
    // the program; finish() gives the file its plain form.
    AVDictionary* opts = nullptr;
    av_dict_set(&opts, "movflags", kFragmentMovflags, 0);
    av_dict_set_int(&opts, "frag_duration", kFragmentDurationUs, 0);
    fmt_->flush_packets = 1;  // each fragment reaches the file whole, not part of it
    r = avformat_write_header(fmt_, &opts);
    av_dict_free(&opts);
    if (r < 0)
        return av_fail("start writing", r);
    return ok();
}

Outcome Mp4Writer::open_video()
{
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    if (!codec)
        return av_fail("video type", AVERROR_ENCODER_NOT_FOUND);
    vst_ = avformat_new_stream(fmt_, nullptr);
    if (!vst_)
        return av_fail("video stream", AVERROR(ENOMEM));
    video_.reset(avcodec_alloc_context3(codec));
    if (!video_)
        return av_fail("video type", AVERROR(ENOMEM));
    AVCodecContext* c = video_.get();
    c->width = int(p_.width);
    c->height = int(p_.height);
    c->pix_fmt = AV_PIX_FMT_NV12;
    c->time_base = kVideoTimeBase;
    c->framerate = AVRational{int(p_.fps), 1};
    c->sample_aspect_ratio = AVRational{1, 1};
    c->bit_rate = p_.bit_rate;
    c->gop_size = int(p_.fps) * 2;
    c->max_b_frames = 0;
    c->color_range = AVCOL_RANGE_MPEG;
    c->color_primaries = AVCOL_PRI_BT709;
    c->color_trc = AVCOL_TRC_BT709;
    c->colorspace = AVCOL_SPC_BT709;
    c->thread_count = 0;
    if (fmt_->oformat->flags & AVFMT_GLOBALHEADER)
        c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    std::string preset = p_.preset.empty() ? x264_preset_for(p_.width, p_.height, p_.fps) : p_.preset;
    av_opt_set(c->priv_data, "preset", preset.c_str(), 0);
    av_opt_set(c->priv_data, "tune", "zerolatency", 0);
    // Frame threads rather than the sliced threads of zerolatency: a take
    // can wait a few frames for its packets, and frame threads encode many
    // more pictures per second with the same processor time.
    av_opt_set(c->priv_data, "x264-params", "sliced-threads=0", 0);
    av_opt_set(c->priv_data, "profile", "high", 0);
    av_opt_set_int(c->priv_data, "forced-idr", 1, 0);
    int r = avcodec_open2(c, codec, nullptr);
    if (r < 0)
        return av_fail("video encoder", r);
    vst_->time_base = kVideoTimeBase;
    vst_->avg_frame_rate = c->framerate;
    if ((r = avcodec_parameters_from_context(vst_->codecpar, c)) < 0)
        return av_fail("video stream", r);
    frame_ticks_ = std::max<std::int64_t>(1, av_rescale_q(10'000'000 / p_.fps, kTick100ns, kVideoTimeBase));
    force_key_ticks_ = av_rescale_q(kForceKeyAfter, kTick100ns, kVideoTimeBase);
    return ok();
}

Outcome Mp4Writer::open_audio()
{
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (!codec)
        return av_fail("audio type", AVERROR_ENCODER_NOT_FOUND);
    ast_ = avformat_new_stream(fmt_, nullptr);
    if (!ast_)
        return av_fail("audio stream", AVERROR(ENOMEM));
    audio_.reset(avcodec_alloc_context3(codec));
    if (!audio_)
        return av_fail("audio type", AVERROR(ENOMEM));
    AVCodecContext* c = audio_.get();
    c->sample_fmt = AV_SAMPLE_FMT_FLTP;
    c->sample_rate = int(p_.audio_rate);
    av_channel_layout_default(&c->ch_layout, 2);
    c->bit_rate = 192'000;
    c->time_base = AVRational{1, int(p_.audio_rate)};
    if (fmt_->oformat->flags & AVFMT_GLOBALHEADER)
        c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    int r = avcodec_open2(c, codec, nullptr);
    if (r < 0)
        return av_fail("audio encoder", r);
    ast_->time_base = c->time_base;
    if ((r = avcodec_parameters_from_context(ast_->codecpar, c)) < 0)
        return av_fail("audio stream", r);
    return ok();
}

Outcome Mp4Writer::drain(AVCodecContext* ctx, AVStream* st, const char* label)
{
    return receive_packets(ctx, pkt_.get(), label, [&](AVPacket* pkt) -> Outcome {
        if (ctx == video_.get()) {
            if (pkt->flags & AV_PKT_FLAG_KEY)
                last_key_pts_ = pkt->pts;
            pkt->duration = frame_ticks_;
        }
        av_packet_rescale_ts(pkt, ctx->time_base, st->time_base);
        pkt->stream_index = st->index;
        if (int r = av_interleaved_write_frame(fmt_, pkt); r < 0)
            return av_fail(label, r);
        return ok();
    });
}

Outcome Mp4Writer::send_video(AVFrame* frame, std::int64_t pts, const char* label)
{
    frame->pts = pts;
    frame->pict_type = (last_key_pts_ < 0 || pts - last_key_pts_ >= force_key_ticks_) ? AV_PICTURE_TYPE_I
                                                                                      : AV_PICTURE_TYPE_NONE;
    int r = avcodec_send_frame(video_.get(), frame);
    if (r < 0)
        return av_fail(label, r);
    last_pts_ = pts;
    if (frame->pict_type == AV_PICTURE_TYPE_I)
        last_key_pts_ = pts;
    return drain(video_.get(), vst_, label);
}

Outcome Mp4Writer::encode_image(const capture::BgraImage& img, capture::PixelRect src, capture::PixelRect dst,
                               std::int64_t ts)
{
    if (finished_)
        return step_error("encode frame", "the file is finished", static_cast<std::uint32_t>(AVERROR(EINVAL)));
    dst = capture::chroma_aligned(dst);
    int sw = src.width(), sh = src.height(), dw = dst.width(), dh = dst.height();
    if (!sws_ || sws_key_[0] != sw || sws_key_[1] != sh || sws_key_[2] != dw || sws_key_[3] != dh) {
        int flags = (sw == dw && sh == dh) ? SWS_POINT : SWS_BICUBIC;
        sws_.reset(sws_alloc_context());
        if (!sws_)
            return av_fail("video processor", AVERROR(ENOMEM));
        SwsContext* c = sws_.get();
        av_opt_set_int(c, "srcw", sw, 0);
        av_opt_set_int(c, "srch", sh, 0);
        av_opt_set_int(c, "src_format", AV_PIX_FMT_BGR0, 0);
        av_opt_set_int(c, "dstw", dw, 0);
        av_opt_set_int(c, "dsth", dh, 0);
        av_opt_set_int(c, "dst_format", AV_PIX_FMT_NV12, 0);
        av_opt_set_int(c, "sws_flags", flags, 0);
        // Converting a large picture is the costliest step of a frame: split it.
        av_opt_set_int(c, "threads", std::clamp<int>(int(std::thread::hardware_concurrency()), 1, 4), 0);
        if (int r = sws_init_context(c, nullptr, nullptr); r < 0) {
            sws_.reset();
            return av_fail("video processor", r);
        }
        sws_setColorspaceDetails(sws_.get(), sws_getCoefficients(SWS_CS_DEFAULT), 1,
                                 sws_getCoefficients(SWS_CS_ITU709), 0, 0, 1 << 16, 1 << 16);
        sws_key_[0] = sw, sws_key_[1] = sh, sws_key_[2] = dw, sws_key_[3] = dh;
    }
    // The picture before the last one is written over when nothing holds it
    // any more: fresh 3 MB buffers for every frame cost more in page faults
    // than the conversion itself.
    FramePtr frame;
    if (spare_ && av_frame_is_writable(spare_.get()))
        frame = std::move(spare_);
    else {
        frame.reset(av_frame_alloc());
        if (!frame)
            return fail("frame texture");
        frame->format = AV_PIX_FMT_NV12;
        frame->width = int(p_.width);
        frame->height = int(p_.height);
        if (int r = av_frame_get_buffer(frame.get(), 0); r < 0)
            return av_fail("frame texture", r);
    }
    frame->color_range = AVCOL_RANGE_MPEG;
    frame->color_primaries = AVCOL_PRI_BT709;
    frame->color_trc = AVCOL_TRC_BT709;
    frame->colorspace = AVCOL_SPC_BT709;
    bool bars = dst.left > 0 || dst.top > 0 || dst.right < int(p_.width) || dst.bottom < int(p_.height);
    if (bars) {
        for (int y = 0; y < frame->height; ++y)
            std::memset(frame->data[0] + std::ptrdiff_t(y) * frame->linesize[0], 16, p_.width);
        for (int y = 0; y < frame->height / 2; ++y)
            std::memset(frame->data[1] + std::ptrdiff_t(y) * frame->linesize[1], 128, p_.width);
    }
    // The source and the destination rectangle as frames over the same
    // memory (buffer references without copies), for the threaded scaler.
    FramePtr in(av_frame_alloc()), out(av_frame_alloc());
    if (!in || !out)
        return fail("frame texture");
    std::uint8_t* first = const_cast<std::uint8_t*>(img.data) + std::ptrdiff_t(src.top) * img.stride +
                          std::ptrdiff_t(src.left) * 4;
    in->buf[0] = av_buffer_create(first, std::size_t(sh) * std::size_t(img.stride), [](void*, std::uint8_t*) {},
                                  nullptr, AV_BUFFER_FLAG_READONLY);
    out->buf[0] = av_buffer_ref(frame->buf[0]);
    if (!in->buf[0] || !out->buf[0])
        return fail("frame texture");
    in->data[0] = first;
    in->linesize[0] = img.stride;
    in->width = sw, in->height = sh, in->format = AV_PIX_FMT_BGR0;
    in->color_range = AVCOL_RANGE_JPEG;
    out->data[0] = frame->data[0] + std::ptrdiff_t(dst.top) * frame->linesize[0] + dst.left;
    out->data[1] = frame->data[1] + std::ptrdiff_t(dst.top / 2) * frame->linesize[1] + dst.left;
    out->linesize[0] = frame->linesize[0];
    out->linesize[1] = frame->linesize[1];
    out->width = dw, out->height = dh, out->format = AV_PIX_FMT_NV12;
    out->color_range = AVCOL_RANGE_MPEG;
    out->colorspace = AVCOL_SPC_BT709;
    if (int r = sws_scale_frame(sws_.get(), out.get(), in.get()); r < 0)
        return av_fail("convert frame", r);

    std::int64_t pts = av_rescale_q(ts, kTick100ns, kVideoTimeBase);
    if (pts <= last_pts_)
        pts = last_pts_ + 1;
    FramePtr sent(av_frame_clone(frame.get()));
    if (!sent)
        return fail("frame texture");
    if (Outcome s = send_video(sent.get(), pts, "encode frame"); !s)
        return s;
    spare_ = std::move(last_frame_);
    last_frame_ = std::move(frame);
    return ok();
}

Outcome Mp4Writer::encode_last(std::int64_t ts)
{
    if (!last_frame_ || finished_)
        return step_error("encode frame", "no frame to repeat", static_cast<std::uint32_t>(AVERROR(EINVAL)));
    std::int64_t pts = av_rescale_q(ts, kTick100ns, kVideoTimeBase);
    if (pts <= last_pts_)
        return ok();  // would collide with a frame already written
    FramePtr sent(av_frame_clone(last_frame_.get()));
    if (!sent)
        return fail("frame texture");
    return send_video(sent.get(), pts, "encode frame");
}

Outcome Mp4Writer::encode_audio_frame(std::size_t frames)
{
    FramePtr f(av_frame_alloc());
    if (!f)
        return step_error("audio buffer", "out of memory", static_cast<std::uint32_t>(AVERROR(ENOMEM)));
    f->format = AV_SAMPLE_FMT_FLTP;
    f->nb_samples = int(frames);
    f->sample_rate = int(p_.audio_rate);
    av_channel_layout_default(&f->ch_layout, 2);
    if (int r = av_frame_get_buffer(f.get(), 0); r < 0)
        return av_fail("audio buffer", r);
    auto* l = reinterpret_cast<float*>(f->data[0]);
    auto* rr = reinterpret_cast<float*>(f->data[1]);
    for (std::size_t i = 0; i < frames; ++i) {
        l[i] = fifo_[2 * i] * (1.0f / 32768.0f);
        rr[i] = fifo_[2 * i + 1] * (1.0f / 32768.0f);
    }
    f->pts = fifo_pos_;
    fifo_.erase(fifo_.begin(), fifo_.begin() + std::ptrdiff_t(2 * frames));
    fifo_pos_ += std::int64_t(frames);
    if (int r = avcodec_send_frame(audio_.get(), f.get()); r < 0)
        return av_fail("encode audio", r);
    return drain(audio_.get(), ast_, "encode audio");
}

Outcome Mp4Writer::encode_audio(const std::int16_t* samples, std::size_t count, std::int64_t ts)
{
    if (!audio_ || count == 0)
        return ok();
    if (finished_)
        return step_error("encode audio", "the file is finished", static_cast<std::uint32_t>(AVERROR(EINVAL)));
    const std::size_t frame_size = std::size_t(std::max(audio_->frame_size, 1));
    std::int64_t position = std::llround(double(ts) * p_.audio_rate / 1e7);
    if (!fifo_started_) {
        fifo_pos_ = position;
        fifo_started_ = true;
    }
    std::int64_t end = fifo_pos_ + std::int64_t(fifo_.size() / 2);
    std::size_t skip = 0;
    if (position < end) {
        skip = std::size_t(std::min<std::int64_t>(end - position, std::int64_t(count / 2)));  // overlap: drop
    } else {
        // A hole (a block that could not be written): silence keeps the
        // samples at their times.
        for (std::int64_t gap = position - end; gap > 0;) {
            std::int64_t n = std::min<std::int64_t>(gap, std::int64_t(frame_size));
            fifo_.insert(fifo_.end(), std::size_t(2 * n), 0);
            gap -= n;
            while (fifo_.size() / 2 >= frame_size)
                if (Outcome s = encode_audio_frame(frame_size); !s)
                    return s;
        }
    }
    fifo_.insert(fifo_.end(), samples + 2 * skip, samples + count);
    while (fifo_.size() / 2 >= frame_size)
        if (Outcome s = encode_audio_frame(frame_size); !s)
            return s;
    return ok();
}

Outcome Mp4Writer::finish()
{
    if (finished_)
        return step_error("finish file", "the file is already finished", static_cast<std::uint32_t>(AVERROR(EINVAL)));
    finished_ = true;
    if (audio_) {
        if (!fifo_.empty())
            if (Outcome s = encode_audio_frame(fifo_.size() / 2); !s)
                return fail("finish file" + s.error().substr(s.error().find(':')));
        if (int r = avcodec_send_frame(audio_.get(), nullptr); r < 0)
            return av_fail("finish file", r);
        if (Outcome s = drain(audio_.get(), ast_, "finish file"); !s)
            return s;
    }
    if (int r = avcodec_send_frame(video_.get(), nullptr); r < 0)
        return av_fail("finish file", r);
    if (Outcome s = drain(video_.get(), vst_, "finish file"); !s)
        return s;
    if (int r = av_write_trailer(fmt_); r < 0)
        return av_fail("finish file", r);
    if (int r = avio_closep(&fmt_->pb); r < 0)
        return av_fail("finish file", r);
    last_frame_.reset();
    spare_.reset();
    // A file left in fragments still plays everywhere; it only lacks the
    // plain form.
    if (auto plain = make_plain_mp4(p_.path); !plain)
        std::fprintf(stderr, "[media] %s stays in fragments: %s\n", p_.path.c_str(), plain.error().c_str());
    return ok();
}

}  // namespace

std::string x264_preset_for(std::uint32_t width, std::uint32_t height, std::uint32_t fps)
{
    double rate = double(width) * height * fps;
    return rate <= 1920.0 * 1080.0 * 30.0 ? "veryfast" : "superfast";
}

Result<std::unique_ptr<capture::FrameEncoder>> open_mp4_writer(const WriterParams& params)
{
    av_log_set_level(AV_LOG_ERROR);
    auto w = std::make_unique<Mp4Writer>(params);
    if (Outcome s = w->open(); !s)
        return std::move(s).take_error();
    return std::unique_ptr<capture::FrameEncoder>(std::move(w));
}

}  // namespace kv::media

#include "media/video_reader.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "common/read_file.h"
#include "media/handles.h"
#include "media/media_init.h"
#include "media/pixels.h"

namespace kv::media {
namespace {

// All conversions between stream time bases and seconds go through these two.
double to_seconds(std::int64_t ts, AVRational tb) { return static_cast<double>(ts) * av_q2d(tb); }

std::int64_t to_stream_ts(double seconds, AVRational tb) {
    const double v = seconds / av_q2d(tb);
    if (std::isnan(v)) return 0;
    if (v >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
    if (v <= -9.2e18) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(v);
}

// One cached converter per thread: pictures of one stream share format, size
// and colour, so the context is made once per stream and thread.
struct ConverterCache {
    SwsPtr ctx;
    int sw = 0, sh = 0, fmt = -1, dw = 0, dh = 0, matrix = -1;
    bool full = false;

    SwsContext* get(const AVFrame* f, int dw_, int dh_) {
        const int m = colour_matrix(f);
        const bool fr = full_range(f);
        if (ctx && sw == f->width && sh == f->height && fmt == f->format && dw == dw_ &&
            dh == dh_ && matrix == m && full == fr)
            return ctx.get();
        ctx = bgra_converter(f, dw_, dh_);
        if (!ctx) return nullptr;
        sw = f->width, sh = f->height, fmt = f->format, dw = dw_, dh = dh_, matrix = m, full = fr;
        return ctx.get();
    }
};

class AvPixelSource final : public PixelSource {
public:
    AvPixelSource(FramePtr frame, std::uint32_t w, std::uint32_t h)
        : frame_(std::move(frame)), w_(w), h_(h) {}

    void convert(std::uint8_t* out) override {
        thread_local ConverterCache cache;
        SwsContext* ctx = cache.get(frame_.get(), static_cast<int>(w_), static_cast<int>(h_));
        if (convert_padded(ctx, frame_->data, frame_->linesize, frame_->height, out, w_, h_))
            pack_rows(out, w_, h_);
        else
            std::fill(out, out + std::size_t{w_} * 4 * h_, std::uint8_t{0});
        frame_.reset();
    }

private:
    FramePtr frame_;
    std::uint32_t w_, h_;
};

}  // namespace

Size scaled_size(std::uint32_t sw, std::uint32_t sh, std::uint32_t max_width) {
    std::uint32_t w = std::min(sw, max_width) & ~1u;
    double h = std::round(static_cast<double>(sh) * w / (sw ? sw : 1));
    h = std::clamp(h, 0.0, 4294967295.0);
    std::uint32_t hh = static_cast<std::uint32_t>(h) & ~1u;
    return {std::max(w, 2u), std::max(hh, 2u)};
}

struct VideoReader::Impl {
    std::string path;
    bool scale = false;
    std::uint32_t max_width = 0;

    FormatInputPtr fmt;
    CodecContextPtr dec;
    PacketPtr pkt;
    FramePtr frame;
    int stream = -1;
    AVRational tb{1, 1};
    bool draining = false;  // the decoder was told the input ended
    bool finished = false;  // the decoder has nothing more to give

    SharedFrame peeked;
    double start_s = 0;
    double duration_s = 0;
    double last_time_s = 0;  // of the last picture read, for pictures without a time
    double frame_step_s = 1.0 / 30;
    std::uint32_t out_w = 0, out_h = 0, src_w = 0, src_h = 0;

    // Opens the container and the decoder; the size fields and the duration.
    Result<Unit> open_streams() {
        start_media();
        // A pipe or a device would hold the open (or the reads) until
        // something writes to it: only a file is read. A missing file is left
        // to the opening below, which names the system's error.
        struct stat file;
        if (::stat(path.c_str(), &file) == 0 && !S_ISREG(file.st_mode))
            return fail("open video: " + std::string(kNotARegularFile));
        AVFormatContext* raw = nullptr;
        int r = avformat_open_input(&raw, path.c_str(), nullptr, nullptr);
        if (r < 0) return fail(av_step_error("open video", r));
        fmt.reset(raw);
        r = avformat_find_stream_info(fmt.get(), nullptr);
        if (r < 0) return fail(av_step_error("open video", r));
        stream = av_find_best_stream(fmt.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        if (stream < 0) return fail("no video track");
        AVStream* st = fmt->streams[stream];
        for (unsigned i = 0; i < fmt->nb_streams; ++i)
            if (static_cast<int>(i) != stream) fmt->streams[i]->discard = AVDISCARD_ALL;
        tb = st->time_base;
        const AVCodecParameters* par = st->codecpar;
        if (par->width < 2 || par->height < 2) return fail("empty video");
        src_w = static_cast<std::uint32_t>(par->width);
        src_h = static_cast<std::uint32_t>(par->height);
        const Size out = scale ? scaled_size(src_w, src_h, max_width) : Size{src_w, src_h};
        out_w = out.w, out_h = out.h;

        const AVCodec* codec = avcodec_find_decoder(par->codec_id);
        if (!codec) return fail(av_step_error("decoder", AVERROR_DECODER_NOT_FOUND));
        dec.reset(avcodec_alloc_context3(codec));
        if (!dec) return fail(av_step_error("decoder", AVERROR(ENOMEM)));
        r = avcodec_parameters_to_context(dec.get(), par);
        if (r < 0) return fail(av_step_error("decoder", r));
        dec->pkt_timebase = tb;
        dec->thread_count = 0;  // one per core
        dec->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
        r = avcodec_open2(dec.get(), codec, nullptr);
        if (r < 0) return fail(av_step_error("decoder", r));

        pkt.reset(av_packet_alloc());
        frame.reset(av_frame_alloc());
        if (!pkt || !frame) return fail(av_step_error("decoder", AVERROR(ENOMEM)));
        if (st->avg_frame_rate.num > 0 && st->avg_frame_rate.den > 0)
            frame_step_s = 1.0 / av_q2d(st->avg_frame_rate);

        // The end of the presentation: from the stream's own timing when it has
        // one, else the container's duration, which counts from time 0. A
        // duration guessed from the bit rate is no duration.
        double end_s = 0;
        if (st->duration != AV_NOPTS_VALUE && st->duration > 0 && st->start_time != AV_NOPTS_VALUE) {
            end_s = to_seconds(st->start_time + st->duration, tb);
        } else if (fmt->duration != AV_NOPTS_VALUE && fmt->duration > 0 &&
                   fmt->duration_estimation_method != AVFMT_DURATION_FROM_BITRATE) {
            end_s = to_seconds(fmt->duration, AV_TIME_BASE_Q);
        }
        duration_s = end_s;  // start_s is subtracted once the first picture is known
        draining = finished = false;
        return ok();
    }

    SharedFrame make_frame(double time_s) {
        const std::uint32_t fw = static_cast<std::uint32_t>(frame->width);
        const std::uint32_t fh = static_cast<std::uint32_t>(frame->height);
        if (fw != 0 && fh != 0) {
            const Size out = scale ? scaled_size(fw, fh, max_width) : Size{fw, fh};
            out_w = out.w, out_h = out.h;
        }
        FramePtr ref(av_frame_alloc());
        if (!ref || av_frame_ref(ref.get(), frame.get()) < 0 || fw == 0 || fh == 0)
            return std::make_shared<const DecodedFrame>(std::vector<std::uint8_t>{}, out_w, out_h,
                                                        time_s);
        return std::make_shared<const DecodedFrame>(
            std::make_unique<AvPixelSource>(std::move(ref), out_w, out_h), out_w, out_h, time_s);
    }

    double cur_time_s = 0;  // of the picture in `frame`

    // Decodes the next picture into `frame` and its absolute time into
    // cur_time_s. False at the end of the stream or after a failed read.
    bool receive_next() {
        if (finished) return false;
        for (;;) {
            int r = avcodec_receive_frame(dec.get(), frame.get());
            if (r == 0) {
                if (frame->best_effort_timestamp != AV_NOPTS_VALUE)
                    cur_time_s = to_seconds(frame->best_effort_timestamp, tb);
                else
                    cur_time_s = last_time_s + frame_step_s;
                last_time_s = cur_time_s;
                return true;
            }
            if (r == AVERROR_EOF || draining) {
                finished = true;
                return false;
            }
            // Needs input (or the last packet failed to decode and is skipped).
            r = av_read_frame(fmt.get(), pkt.get());
            if (r < 0) {
                // End of file or a read failure: hand out what the decoder still holds.
                avcodec_send_packet(dec.get(), nullptr);
                draining = true;
                continue;
            }
            if (pkt->stream_index == stream) avcodec_send_packet(dec.get(), pkt.get());
            av_packet_unref(pkt.get());
        }
    }

    // The next picture with its time minus `offset_s`, or nullptr.
    SharedFrame read(double offset_s) {
        if (!receive_next()) return nullptr;
        SharedFrame out = make_frame(cur_time_s - offset_s);
        av_frame_unref(frame.get());
        return out;
    }

    bool seek_abs(double abs_s) {
        const std::int64_t ts = to_stream_ts(abs_s, tb);
        int r = av_seek_frame(fmt.get(), stream, ts, AVSEEK_FLAG_BACKWARD);
        if (r < 0) r = avformat_seek_file(fmt.get(), stream, std::numeric_limits<std::int64_t>::min(),
                                          ts, ts, 0);
        if (r < 0) {
            // Containers without an index (a web camera recording written as a
            // stream) may refuse to go back; for the start, open the file again.
            if (abs_s > start_s + 1e-6) return false;
            Impl fresh;
            fresh.path = path, fresh.scale = scale, fresh.max_width = max_width;
            if (!fresh.open_streams().ok()) return false;
            fmt = std::move(fresh.fmt), dec = std::move(fresh.dec);
            pkt = std::move(fresh.pkt), frame = std::move(fresh.frame);
            stream = fresh.stream, tb = fresh.tb;
            draining = finished = false;
            return true;
        }
        avcodec_flush_buffers(dec.get());
        draining = finished = false;
        return true;
    }
};

VideoReader::VideoReader(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
VideoReader::~VideoReader() = default;

Result<std::unique_ptr<VideoReader>> VideoReader::open(const std::string& path, bool scale,
                                                       std::uint32_t max_width) {
    auto impl = std::make_unique<Impl>();
    impl->path = path;
    impl->scale = scale;
    impl->max_width = max_width;
    if (auto r = impl->open_streams(); !r) return std::move(r).take_error();
    if (!impl->receive_next()) return fail("no frames could be decoded");
    impl->start_s = impl->cur_time_s;
    impl->duration_s = impl->duration_s > 0 ? std::max(impl->duration_s - impl->start_s, 0.0) : 0.0;
    impl->peeked = impl->make_frame(0.0);
    av_frame_unref(impl->frame.get());
    return std::unique_ptr<VideoReader>(new VideoReader(std::move(impl)));
}

SharedFrame VideoReader::read_sample() { return impl_->read(0.0); }

SharedFrame VideoReader::next_frame() {
    if (impl_->peeked) return std::exchange(impl_->peeked, nullptr);
    return impl_->read(impl_->start_s);
}

bool VideoReader::seek(double t_s) {
    impl_->peeked.reset();
    const double t = std::isnan(t_s) ? 0.0 : std::max(t_s, 0.0);
    return impl_->seek_abs(t + impl_->start_s);
}

double VideoReader::start_s() const { return impl_->start_s; }
double VideoReader::duration_s() const { return impl_->duration_s; }
std::uint32_t VideoReader::out_width() const { return impl_->out_w; }
std::uint32_t VideoReader::out_height() const { return impl_->out_h; }
std::uint32_t VideoReader::src_width() const { return impl_->src_w; }
std::uint32_t VideoReader::src_height() const { return impl_->src_h; }

std::optional<double> VideoReader::key_frame_at_or_before(double t_s) const {
    AVStream* st = impl_->fmt->streams[impl_->stream];
    const std::int64_t ts = to_stream_ts(std::max(t_s, 0.0) + impl_->start_s, impl_->tb);
    int i = av_index_search_timestamp(st, ts, AVSEEK_FLAG_BACKWARD);
    if (i < 0) return std::nullopt;
    const AVIndexEntry* e = avformat_index_get_entry(st, i);
    if (!e) return std::nullopt;
    return to_seconds(e->timestamp, impl_->tb) - impl_->start_s;
}

}  // namespace kv::media

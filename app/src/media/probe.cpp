#include "media/probe.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include "media/handles.h"
#include "media/media_init.h"

namespace kv::media {

Result<VideoFileFacts> probe_video_file(const std::string& path)
{
    start_media();
    AVFormatContext* raw = nullptr;
    if (int r = avformat_open_input(&raw, path.c_str(), nullptr, nullptr); r < 0)
        return fail(av_step_error("open video", r));
    FormatInputPtr fmt(raw);
    if (int r = avformat_find_stream_info(fmt.get(), nullptr); r < 0)
        return fail(av_step_error("open video", r));
    VideoFileFacts out;
    const AVStream* video = nullptr;
    for (unsigned i = 0; i < fmt->nb_streams; ++i) {
        const AVStream* st = fmt->streams[i];
        if (st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && !video)
            video = st;
        else if (st->codecpar->codec_type == AVMEDIA_TYPE_AUDIO)
            out.has_audio = true;
    }
    if (!video)
        return fail("no video track");
    out.width = std::uint32_t(video->codecpar->width);
    out.height = std::uint32_t(video->codecpar->height);
    double start = video->start_time == AV_NOPTS_VALUE ? 0 : double(video->start_time) * av_q2d(video->time_base);
    if (video->duration > 0 && video->duration != AV_NOPTS_VALUE)
        out.video_end_ms = (start + double(video->duration) * av_q2d(video->time_base)) * 1000.0;
    else if (fmt->duration > 0)
        out.video_end_ms = double(fmt->duration) * 1000.0 / AV_TIME_BASE;
    return out;
}

}  // namespace kv::media

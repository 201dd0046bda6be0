#include "media/handles.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
#include <libavutil/mem.h>
#include <libswscale/swscale.h>
}
#include <turbojpeg.h>

namespace kv::media {

void FormatInputDeleter::operator()(AVFormatContext* p) const { avformat_close_input(&p); }
void CodecContextDeleter::operator()(AVCodecContext* p) const { avcodec_free_context(&p); }
void FrameDeleter::operator()(AVFrame* p) const { av_frame_free(&p); }
void PacketDeleter::operator()(AVPacket* p) const { av_packet_free(&p); }
void SwsDeleter::operator()(SwsContext* p) const { sws_freeContext(p); }
void AvioDeleter::operator()(AVIOContext* p) const {
    // The context may have replaced the buffer it was given; free the current one.
    av_freep(&p->buffer);
    avio_context_free(&p);
}
void TjDeleter::operator()(void* handle) const { tjDestroy(handle); }

}  // namespace kv::media

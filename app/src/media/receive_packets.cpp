#include "media/receive_packets.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "media/av_error.h"

namespace kv::media {

Outcome receive_packets(AVCodecContext* codec, AVPacket* pkt, const char* label,
                        const std::function<Outcome(AVPacket* pkt)>& take)
{
    for (;;) {
        int r = avcodec_receive_packet(codec, pkt);
        if (r == AVERROR(EAGAIN) || r == AVERROR_EOF)
            return ok();
        if (r < 0)
            return av_fail(label, r);
        Outcome taken = take(pkt);
        av_packet_unref(pkt);
        if (!taken)
            return taken;
    }
}

}  // namespace kv::media

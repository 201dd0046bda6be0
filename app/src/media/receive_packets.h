// The receiving half of an FFmpeg encoder, shared by every writer here.
#pragma once

#include <functional>

#include "common/result.h"

struct AVCodecContext;
struct AVPacket;

namespace kv::media {

// Hands each packet `codec` has ready to `take` (in `pkt`, which `take` may
// change or leave referenced; it is reused for the next packet), until the
// encoder wants more input or has ended. The encoder's failure reads
// "<label>: <library message> (0x<code>)"; a failure of `take` is answered as
// it is.
Outcome receive_packets(AVCodecContext* codec, AVPacket* pkt, const char* label,
                        const std::function<Outcome(AVPacket* pkt)>& take);

}  // namespace kv::media

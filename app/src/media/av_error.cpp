#include "media/av_error.h"

extern "C" {
#include <libavutil/error.h>
}

#include <cstdint>

#include "common/step_error.h"

namespace kv::media {

std::string av_message(int err)
{
    char buf[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(err, buf, sizeof buf);
    return buf;
}

Err av_fail(const char* label, int err)
{
    return step_error(label, av_message(err), static_cast<std::uint32_t>(err));
}

}  // namespace kv::media

#include "media/media_init.h"

extern "C" {
#include <libavutil/error.h>
#include <libavutil/log.h>
}

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace kv::media {
namespace {

int level_from_env() {
    const char* v = std::getenv("KV_LOG_FFMPEG");
    if (!v || !*v) return AV_LOG_ERROR;
    struct Name { const char* name; int level; };
    static constexpr Name names[] = {
        {"quiet", AV_LOG_QUIET}, {"error", AV_LOG_ERROR}, {"warning", AV_LOG_WARNING},
        {"info", AV_LOG_INFO},   {"verbose", AV_LOG_VERBOSE}, {"debug", AV_LOG_DEBUG},
    };
    for (const auto& n : names)
        if (std::strcmp(v, n.name) == 0) return n.level;
    return AV_LOG_ERROR;
}

void log_callback(void* avcl, int level, const char* fmt, va_list args) {
    if (level > av_log_get_level()) return;
    char text[1024];
    std::vsnprintf(text, sizeof text, fmt, args);
    std::size_t n = std::strlen(text);
    while (n && (text[n - 1] == '\n' || text[n - 1] == '\r')) text[--n] = '\0';
    if (!n) return;
    const char* who = "ffmpeg";
    if (avcl) {
        const AVClass* cls = *static_cast<AVClass**>(avcl);
        if (cls && cls->item_name) who = cls->item_name(avcl);
    }
    std::fprintf(stderr, "[ffmpeg/%s] %s\n", who, text);
}

}  // namespace

void start_media() {
    static std::once_flag once;
    std::call_once(once, [] {
        av_log_set_level(level_from_env());
        av_log_set_callback(log_callback);
    });
}

std::string av_step_error(std::string_view label, int averror) {
    char msg[AV_ERROR_MAX_STRING_SIZE] = {};
    char code[16];
    std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(averror));
    std::string out(label);
    out += ": ";
    if (av_strerror(averror, msg, sizeof msg) < 0) {
        // FFmpeg fills in a generic text even when it knows no message.
        out += code;
        return out;
    }
    std::string m = msg;
    while (!m.empty() && (m.back() == ' ' || m.back() == '\n' || m.back() == '\r' || m.back() == '\t'))
        m.pop_back();
    out += m;
    out += " (";
    out += code;
    out += ")";
    return out;
}

}  // namespace kv::media

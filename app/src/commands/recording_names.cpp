#include "commands/recording_names.h"

#include <cmath>
#include <cstdio>

namespace kv::commands {

std::string local_stamp(const std::tm& t)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d.%02d.%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                  t.tm_hour, t.tm_min, t.tm_sec);
    return buf;
}

std::string recording_folder_name(const std::tm& local)
{
    return "Recording " + local_stamp(local) + ".kestrelvane";
}

std::tm local_now()
{
    std::time_t now = std::time(nullptr);
    std::tm t{};
    localtime_r(&now, &t);
    return t;
}

std::string lossy_utf8(std::string_view s)
{
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        auto c = static_cast<unsigned char>(s[i]);
        std::size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        bool ok = len != 0 && i + len <= s.size();
        for (std::size_t k = 1; ok && k < len; ++k)
            ok = (static_cast<unsigned char>(s[i + k]) >> 6) == 2;
        if (ok && len > 1) {
            // Reject overlong forms, surrogates and values past U+10FFFF.
            std::uint32_t cp = c & (0x7f >> len);
            for (std::size_t k = 1; k < len; ++k)
                cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3f);
            static constexpr std::uint32_t min_cp[] = {0, 0, 0x80, 0x800, 0x10000};
            ok = cp >= min_cp[len] && cp <= 0x10ffff && !(cp >= 0xd800 && cp <= 0xdfff);
        }
        if (ok) {
            out.append(s.substr(i, len));
            i += len;
        } else {
            out += "\xEF\xBF\xBD";
            ++i;
        }
    }
    return out;
}

std::string project_name_for(const std::filesystem::path& dir)
{
    std::string name = dir.filename().string();
    if (name.empty())
        return "";
    auto dot = name.rfind('.');
    if (dot != std::string::npos && dot != 0)
        name.resize(dot);
    return lossy_utf8(name);
}

std::string project_id_for(double ms)
{
    std::uint64_t v;
    if (std::isnan(ms) || ms <= 0)
        v = 0;
    else if (ms >= 18446744073709551615.0)
        v = UINT64_MAX;
    else
        v = static_cast<std::uint64_t>(ms);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%llx", static_cast<unsigned long long>(v ^ 0x3A1D2E7ull));
    return buf;
}

double stream_offset_ms(double screen_start, std::optional<double> started, bool has_stream)
{
    if (!has_stream || !started)
        return 0.0;
    return screen_start - *started;
}

double duration_ms(std::int64_t final_time)
{
    return double(final_time) / 10000.0;
}

bool valid_stream_extension(std::string_view ext)
{
    if (ext.empty() || ext.size() > 16)
        return false;
    for (char c : ext)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')))
            return false;
    return true;
}

}  // namespace kv::commands

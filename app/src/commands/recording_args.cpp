#include "commands/recording_args.h"

#include <algorithm>
#include <vector>

namespace kv::commands {
namespace {

std::string invalid_type(const json::Value& v, std::string_view expected)
{
    return "invalid type: " + json::describe_unexpected(v) + ", expected " + std::string(expected);
}

std::string invalid_length(std::size_t n, std::string_view expected)
{
    return "invalid length " + std::to_string(n) + ", expected " + std::string(expected);
}

Result<std::optional<std::uint32_t>> opt_u32(const json::Value& v)
{
    if (v.is_null())
        return std::optional<std::uint32_t>{};
    auto r = json::read_u32(v);
    if (!r)
        return std::move(r).take_error();
    return std::optional<std::uint32_t>(*r);
}

Result<std::optional<std::string>> opt_string(const json::Value& v)
{
    if (v.is_null())
        return std::optional<std::string>{};
    auto r = json::read_string(v);
    if (!r)
        return std::move(r).take_error();
    return std::optional<std::string>(std::move(*r));
}

constexpr std::string_view kStartKeys[9] = {"mode",       "displayId", "windowId", "area",       "systemAudio",
                                            "microphone", "microphoneId", "fps",   "maxLongSide"};

// Reads field `i` of StartArgs from `v` into `out`.
Outcome read_field(StartArgs& out, std::size_t i, const json::Value& v)
{
    auto take = [](auto r, auto& field) -> Outcome {
        if (!r)
            return std::move(r).take_error();
        field = std::move(*r);
        return ok();
    };
    switch (i) {
    case 0: return take(json::read_string(v), out.mode);
    case 1: return take(opt_u32(v), out.displayId);
    case 2: return take(opt_u32(v), out.windowId);
    case 3: return take(read_optional_area_rect(v), out.area);
    case 4: return take(json::read_bool(v), out.systemAudio);
    case 5: return take(json::read_bool(v), out.microphone);
    case 6: return take(opt_string(v), out.microphoneId);
    case 7: {
        if (Outcome s = take(opt_u32(v), out.fps); !s)
            return s;
        if (out.fps && (*out.fps < capture::kMinFps || *out.fps > capture::kMaxFps))
            return fail("invalid value: integer `" + std::to_string(*out.fps) + "`, expected a frame rate from " +
                        std::to_string(capture::kMinFps) + " to " + std::to_string(capture::kMaxFps));
        return ok();
    }
    default: return take(opt_u32(v), out.maxLongSide);
    }
}

}  // namespace

Result<StartArgs> read_start_args(const json::Value& v)
{
    StartArgs out;
    if (v.kind() == json::Value::Kind::Array) {
        const auto& a = v.as_array();
        if (a.size() < 9)
            return fail(invalid_length(a.size(), "struct StartArgs with 9 elements"));
        if (a.size() > 9)
            return fail(invalid_length(a.size(), "fewer elements in array"));
        for (std::size_t i = 0; i < 9; ++i)
            if (Outcome s = read_field(out, i, a[i]); !s)
                return std::move(s).take_error();
        return out;
    }
    if (v.kind() != json::Value::Kind::Object)
        return fail(invalid_type(v, "struct StartArgs"));
    // Entries are visited in ascending byte order of their keys.
    std::vector<const json::Value::Member*> members;
    for (const auto& m : v.as_object())
        members.push_back(&m);
    std::sort(members.begin(), members.end(), [](auto* a, auto* b) { return a->first < b->first; });
    bool seen[9] = {};
    for (const auto* m : members) {
        auto it = std::find(std::begin(kStartKeys), std::end(kStartKeys), m->first);
        if (it == std::end(kStartKeys))
            continue;
        std::size_t i = std::size_t(it - std::begin(kStartKeys));
        if (seen[i])
            return fail("duplicate field `" + m->first + "`");
        seen[i] = true;
        if (Outcome s = read_field(out, i, m->second); !s)
            return std::move(s).take_error();
    }
    for (std::size_t i : {0u, 4u, 5u})
        if (!seen[i])
            return fail("missing field `" + std::string(kStartKeys[i]) + "`");
    return out;
}

Result<capture::LogicalRect> read_area_rect(const json::Value& v)
{
    if (v.kind() != json::Value::Kind::Object)
        return fail(invalid_type(v, "struct AreaRect"));
    static constexpr std::string_view keys[4] = {"x", "y", "width", "height"};
    double values[4] = {};
    bool seen[4] = {};
    std::vector<const json::Value::Member*> members;
    for (const auto& m : v.as_object())
        members.push_back(&m);
    std::sort(members.begin(), members.end(), [](auto* a, auto* b) { return a->first < b->first; });
    for (const auto* m : members) {
        auto it = std::find(std::begin(keys), std::end(keys), m->first);
        if (it == std::end(keys))
            continue;
        std::size_t i = std::size_t(it - std::begin(keys));
        if (seen[i])
            return fail("duplicate field `" + m->first + "`");
        auto d = json::read_f64(m->second);
        if (!d)
            return std::move(d).take_error();
        values[i] = *d;
        seen[i] = true;
    }
    for (std::size_t i = 0; i < 4; ++i)
        if (!seen[i])
            return fail("missing field `" + std::string(keys[i]) + "`");
    return capture::LogicalRect{values[0], values[1], values[2], values[3]};
}

Result<std::optional<capture::LogicalRect>> read_optional_area_rect(const json::Value& v)
{
    using Opt = std::optional<capture::LogicalRect>;
    if (v.is_null())
        return Opt{};
    if (v.kind() == json::Value::Kind::Array) {
        const auto& a = v.as_array();
        if (a.size() < 4)
            return fail(invalid_length(a.size(), "struct AreaRect with 4 elements"));
        if (a.size() > 4)
            return fail(invalid_length(a.size(), "fewer elements in array"));
        double d[4];
        for (std::size_t i = 0; i < 4; ++i) {
            auto r = json::read_f64(a[i]);
            if (!r)
                return std::move(r).take_error();
            d[i] = *r;
        }
        return Opt(capture::LogicalRect{d[0], d[1], d[2], d[3]});
    }
    auto r = read_area_rect(v);
    if (!r)
        return std::move(r).take_error();
    return Opt(*r);
}

std::string write_recording_started(const std::string& dir, double started_unix_ms,
                                    const std::optional<std::string>& mic_error)
{
    std::string out = "{\"dir\":";
    json::append_string(out, dir);
    out += ",\"startedUnixMs\":";
    json::append_double(out, started_unix_ms);
    if (mic_error) {
        out += ",\"micError\":";
        json::append_string(out, *mic_error);
    }
    out += '}';
    return out;
}

}  // namespace kv::commands

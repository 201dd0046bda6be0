#include "commands/compress.h"

#include <algorithm>
#include <iterator>
#include <vector>

namespace kv::cmd {
namespace {

constexpr std::size_t kFields = 8;
constexpr std::string_view kKeys[kFields] = {"input", "height", "output", "fps", "codec", "audio", "quality", "optimizeForWeb"};

std::string invalid_type(const json::Value& v, std::string_view expected) {
    return "invalid type: " + json::describe_unexpected(v) + ", expected " + std::string(expected);
}

std::string invalid_length(std::size_t n, std::string_view expected) {
    return "invalid length " + std::to_string(n) + ", expected " + std::string(expected);
}

// Declared order of the record's fields.
enum Field : std::size_t { Input, Output, Codec, Quality, Height, Fps, Audio, OptimizeForWeb };

Field field_of_key(std::string_view key) {
    if (key == "input") return Input;
    if (key == "output") return Output;
    if (key == "codec") return Codec;
    if (key == "quality") return Quality;
    if (key == "height") return Height;
    if (key == "fps") return Fps;
    if (key == "audio") return Audio;
    return OptimizeForWeb;
}

template <class T>
Outcome take(Result<T> r, T& field) {
    if (!r) return std::move(r).take_error();
    field = std::move(*r);
    return ok();
}

template <class T>
Outcome take_optional(const json::Value& v, Result<T> (*read)(const json::Value&), std::optional<T>& field) {
    if (v.is_null()) {
        field.reset();
        return ok();
    }
    auto r = read(v);
    if (!r) return std::move(r).take_error();
    field = *r;
    return ok();
}

Outcome read_field(CompressOpts& out, Field f, const json::Value& v) {
    switch (f) {
        case Input: return take(json::read_string(v), out.input);
        case Output: return take(json::read_string(v), out.output);
        case Codec: return take(json::read_string(v), out.codec);
        case Quality: return take(json::read_f64(v), out.quality);
        case Height: return take_optional(v, json::read_u32, out.height);
        case Fps: return take_optional(v, json::read_f64, out.fps);
        case Audio: return take(json::read_string(v), out.audio);
        case OptimizeForWeb: return take(json::read_bool(v), out.optimizeForWeb);
    }
    return ok();
}

}  // namespace

const char* const kCompressionUnavailable = "Compression is not available on Linux yet";

Result<CompressOpts> read_compress_opts(const json::Value& v) {
    CompressOpts out;
    if (v.kind() == json::Value::Kind::Array) {
        const auto& a = v.as_array();
        if (a.size() < 7) return fail(invalid_length(a.size(), "struct CompressOpts with 8 elements"));
        if (a.size() > kFields) return fail(invalid_length(a.size(), "fewer elements in array"));
        for (std::size_t i = 0; i < a.size(); ++i)
            if (Outcome s = read_field(out, static_cast<Field>(i), a[i]); !s) return std::move(s).take_error();
        return out;
    }
    if (v.kind() != json::Value::Kind::Object) return fail(invalid_type(v, "struct CompressOpts"));
    // Entries are visited in ascending byte order of their keys.
    std::vector<const json::Value::Member*> members;
    for (const auto& m : v.as_object()) members.push_back(&m);
    std::sort(members.begin(), members.end(), [](auto* a, auto* b) { return a->first < b->first; });
    bool seen[kFields] = {};
    for (const auto* m : members) {
        if (std::find(std::begin(kKeys), std::end(kKeys), m->first) == std::end(kKeys)) continue;
        const Field f = field_of_key(m->first);
        if (seen[f]) return fail("duplicate field `" + m->first + "`");
        seen[f] = true;
        if (Outcome s = read_field(out, f, m->second); !s) return std::move(s).take_error();
    }
    for (Field f : {Input, Output, Codec, Quality, Audio})
        if (!seen[f]) {
            static constexpr std::string_view names[] = {"input", "output", "codec", "quality", "height", "fps", "audio"};
            return fail("missing field `" + std::string(names[f]) + "`");
        }
    return out;
}

Answer compress_video(Call& call) {
    CompressOpts opts = call.record("opts", read_compress_opts);
    (void)opts;  // no engine on this platform
    return fail(kCompressionUnavailable);
}

}  // namespace kv::cmd

#include "whisper/captions.h"

#include <cmath>

#include "common/utf8.h"
#include "project/json.h"

namespace kv::whisper {

std::vector<float> resample_to_16k(std::vector<float> samples, std::uint32_t rate) {
    if (rate == kWhisperRate) return samples;
    if (rate == 0) return {};
    const double r = static_cast<double>(rate) / kWhisperRate;
    const std::size_t len = samples.size();
    const double q = static_cast<double>(len) / r;
    const std::size_t n = std::isfinite(q) && q > 0 ? static_cast<std::size_t>(q) : 0;
    std::vector<float> out(n);
    for (std::size_t i = 0; i < n; ++i) {
        std::size_t a = static_cast<std::size_t>(static_cast<double>(i) * r);
        std::size_t b = static_cast<std::size_t>(static_cast<double>(i + 1) * r);
        if (a >= len) a = len - 1;  // only by rounding at the very end
        if (b < a + 1) b = a + 1;
        if (b > len) b = len;
        float sum = 0.0f;
        for (std::size_t k = a; k < b; ++k) sum += samples[k];
        out[i] = sum / static_cast<float>(b - a);
    }
    return out;
}

namespace {

// Decodes one scalar value of valid UTF-8 at s[i] (advancing i).
char32_t next_scalar(std::string_view s, std::size_t& i) {
    const auto c = static_cast<unsigned char>(s[i]);
    int len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    char32_t v = len == 1 ? c : len == 2 ? c & 0x1F : len == 3 ? c & 0x0F : c & 0x07;
    for (int k = 1; k < len && i + k < s.size(); ++k) v = (v << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    i += len;
    return v;
}

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// Trims Unicode white space at both ends of valid UTF-8.
std::string_view trim_white_space(std::string_view s) {
    std::size_t begin = 0;
    while (begin < s.size()) {
        std::size_t i = begin;
        if (!is_white_space(next_scalar(s, i))) break;
        begin = i;
    }
    std::size_t end = begin;
    for (std::size_t i = begin; i < s.size();) {
        if (!is_white_space(next_scalar(s, i))) end = i;
    }
    return s.substr(begin, end - begin);
}

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
bool ends_with(std::string_view s, std::string_view p) {
    return s.size() >= p.size() && s.substr(s.size() - p.size()) == p;
}

// The word without closing quotes and parentheses at its end.
std::string_view strip_closers(std::string_view w) {
    static constexpr std::string_view kClosers[] = {"\xE2\x80\x99" /* ’ */, "\xE2\x80\x9D" /* ” */, "\"", "'", ")"};
    for (bool again = true; again;) {
        again = false;
        for (std::string_view c : kClosers)
            if (ends_with(w, c)) {
                w.remove_suffix(c.size());
                again = true;
            }
    }
    return w;
}

}  // namespace

std::size_t scalar_count(std::string_view utf8) {
    std::size_t n = 0;
    for (unsigned char c : utf8) n += (c & 0xC0) != 0x80;
    return n;
}

std::optional<RecognisedWord> segment_word(const RawSegment& seg, double offset_ms) {
    const std::string valid = utf8_lossy(seg.text);
    const std::string_view text = trim_white_space(valid);
    if (text.empty()) return std::nullopt;
    if (text.size() >= 2 && starts_with(text, "[_")) return std::nullopt;
    if (starts_with(text, "(") && ends_with(text, ")")) return std::nullopt;
    if (starts_with(text, "[") && ends_with(text, "]")) return std::nullopt;
    if (starts_with(text, "\xE2\x99\xAA" /* ♪ */)) return std::nullopt;
    const double start = static_cast<double>(seg.t0) * 10.0 - offset_ms;
    const double end = static_cast<double>(seg.t1) * 10.0 - offset_ms;
    if (end <= 0) return std::nullopt;
    return RecognisedWord{std::string(text), std::fmax(start, 0.0), end};
}

std::vector<RecognisedWord> space_word_starts(std::span<const RecognisedWord> words) {
    std::vector<RecognisedWord> out;
    out.reserve(words.size());
    for (const RecognisedWord& w : words) {
        double s = w.startMs;
        if (!out.empty()) {
            RecognisedWord& prev = out.back();
            s = std::fmax(prev.startMs, s);
            if (prev.endMs > s) {
                if (s >= prev.startMs + 40)
                    prev.endMs = s;
                else
                    s = prev.endMs;
            }
        }
        out.push_back({w.text, s, std::fmax(w.endMs, s + 40)});
    }
    return out;
}

std::vector<TranscriptSegment> build_caption_segments(std::span<const RecognisedWord> words) {
    std::vector<TranscriptSegment> out;
    std::vector<const RecognisedWord*> group;
    std::size_t chars = 0;
    auto flush = [&] {
        if (!group.empty()) {
            TranscriptSegment seg;
            for (const RecognisedWord* w : group) {
                if (!seg.text.empty()) seg.text += ' ';
                seg.text += w->text;
                seg.wordStarts.push_back(w->startMs);
            }
            seg.startMs = group.front()->startMs;
            seg.endMs = group.back()->endMs;
            out.push_back(std::move(seg));
            group.clear();
        }
        chars = 0;
    };

    const RecognisedWord* prev = nullptr;
    for (const RecognisedWord& w : words) {
        const std::size_t n = scalar_count(w.text);
        if (!group.empty() && (group.size() >= 3 || (prev && w.startMs - prev->endMs > 450) || chars + n >= 25))
            flush();
        chars += n + 1;
        group.push_back(&w);
        const std::string_view t = strip_closers(w.text);
        if (!t.empty()) {
            const bool full_stop = ends_with(t, ".") || ends_with(t, "?") || ends_with(t, "!");
            const bool pause = ends_with(t, ",") || ends_with(t, ":") || ends_with(t, ";") ||
                               ends_with(t, "\xE2\x80\x94" /* — */);
            if (full_stop || (pause && group.size() >= 2)) flush();
        }
        prev = &w;
    }
    flush();

    constexpr double kHoldMs = 320;
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (i + 1 < out.size() && out[i + 1].startMs - out[i].endMs < kHoldMs)
            out[i].endMs = out[i + 1].startMs;
        else
            out[i].endMs += kHoldMs;
    }
    return out;
}

std::string write_segments(std::span<const TranscriptSegment> segments) {
    std::string out = "[";
    for (std::size_t i = 0; i < segments.size(); ++i) {
        const TranscriptSegment& s = segments[i];
        if (i) out += ',';
        out += "{\"text\":";
        json::append_string(out, s.text);
        out += ",\"startMs\":";
        json::append_double(out, s.startMs);
        out += ",\"endMs\":";
        json::append_double(out, s.endMs);
        out += ",\"wordStarts\":[";
        for (std::size_t k = 0; k < s.wordStarts.size(); ++k) {
            if (k) out += ',';
            json::append_double(out, s.wordStarts[k]);
        }
        out += "]}";
    }
    out += ']';
    return out;
}

}  // namespace kv::whisper

#include "track/track_json.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "project/json.h"

namespace kv::track {
namespace {

// Numbers are written in blocks: the string grows by a block's worst case,
// the numbers go in through a pointer, and the string is cut back.
constexpr std::size_t kBlock = 4096;

template <class T>
char* put_int(char* p, T v)
{
    return std::to_chars(p, p + 24, v).ptr;
}

// One number per element, "[a,b,...]", written by `put` (at most `max_chars`
// characters each).
template <class T, class Put>
void put_list(std::string& out, const std::vector<T>& list, std::size_t max_chars, Put put)
{
    out.push_back('[');
    for (std::size_t i = 0; i < list.size();) {
        std::size_t n = std::min(kBlock, list.size() - i);
        std::size_t at = out.size();
        out.resize(at + n * (max_chars + 1));
        char* p = out.data() + at;
        for (std::size_t e = i + n; i < e; ++i) {
            if (i)
                *p++ = ',';
            p = put(p, list[i]);
        }
        out.resize(static_cast<std::size_t>(p - out.data()));
    }
    out.push_back(']');
}

void put_doubles(std::string& out, const char* key, const std::vector<double>& list)
{
    out += key;
    put_list(out, list, kMaxRoundedChars, put_rounded_double);
}

template <class T>
void put_ints(std::string& out, const char* key, const std::vector<T>& list)
{
    out += key;
    put_list(out, list, 12, [](char* p, T v) { return put_int(p, v); });
}

void put_mark_double(std::string& out, double v)
{
    char b[kMaxRoundedChars];
    out.append(b, put_rounded_double(b, v));
}

}  // namespace

char* put_rounded_double(char* p, double v)
{
    // A value of round4 below 1e11 is n / 10000 for an integer n below 1e15;
    // its shortest round-trip digits are those of n (fifteen significant
    // digits always name one double), written without an exponent.
    if (!(std::fabs(v) < 1e11)) {
        std::string s;
        json::append_double(s, v);
        std::memcpy(p, s.data(), s.size());
        return p + s.size();
    }
    const double r = std::round(v * 10000.0);
    if (r / 10000.0 != v) {  // not a rounded value: the general layout
        std::string s;
        json::append_double(s, v);
        std::memcpy(p, s.data(), s.size());
        return p + s.size();
    }
    std::int64_t n = static_cast<std::int64_t>(r);
    if (n < 0 || (n == 0 && std::signbit(v))) {
        *p++ = '-';
        n = -n;
    }
    p = std::to_chars(p, p + 20, n / 10000).ptr;
    *p++ = '.';
    int frac = static_cast<int>(n % 10000);
    if (frac == 0) {
        *p++ = '0';
        return p;
    }
    char d[4] = {static_cast<char>('0' + frac / 1000), static_cast<char>('0' + frac / 100 % 10),
                 static_cast<char>('0' + frac / 10 % 10), static_cast<char>('0' + frac % 10)};
    int len = 4;
    while (d[len - 1] == '0')
        --len;
    std::memcpy(p, d, static_cast<std::size_t>(len));
    return p + len;
}

void write_render_track(const RenderTrack& t, std::string& out)
{
    // About 8 characters per per-frame value and 40 per mark.
    out.reserve(out.size() + 256 + t.count * 130 + (t.clicks.size() + t.keys.size() + t.combos.size()) * 40);
    out += "{\"fps\":";
    json::append_double(out, t.fps);
    out += ",\"durationMs\":";
    json::append_double(out, t.durationMs);
    out += ",\"count\":";
    char b[24];
    out.append(b, put_int(b, t.count));
    put_doubles(out, ",\"tSrc\":", t.tSrc);
    put_doubles(out, ",\"zoom\":", t.zoom);
    put_doubles(out, ",\"cx\":", t.cx);
    put_doubles(out, ",\"cy\":", t.cy);
    put_doubles(out, ",\"mx\":", t.mx);
    put_doubles(out, ",\"my\":", t.my);
    put_ints(out, ",\"cursorKind\":", t.cursorKind);
    put_doubles(out, ",\"cursorScale\":", t.cursorScale);
    put_doubles(out, ",\"cursorAlpha\":", t.cursorAlpha);
    put_doubles(out, ",\"cursorRotation\":", t.cursorRotation);

    out += ",\"clicks\":[";
    for (std::size_t i = 0; i < t.clicks.size(); ++i) {
        const ClickMark& m = t.clicks[i];
        out += i ? ",{\"tOutMs\":" : "{\"tOutMs\":";
        put_mark_double(out, m.tOutMs);
        out += ",\"x\":";
        put_mark_double(out, m.x);
        out += ",\"y\":";
        put_mark_double(out, m.y);
        out += '}';
    }
    out += "],\"keys\":[";
    for (std::size_t i = 0; i < t.keys.size(); ++i) {
        const KeyMark& m = t.keys[i];
        out += i ? ",{\"tOutMs\":" : "{\"tOutMs\":";
        put_mark_double(out, m.tOutMs);
        out += ",\"kind\":";
        out.append(b, put_int(b, m.kind));
        out += '}';
    }
    out += "],\"combos\":[";
    for (std::size_t i = 0; i < t.combos.size(); ++i) {
        const ComboMark& m = t.combos[i];
        out += i ? ",{\"tOutMs\":" : "{\"tOutMs\":";
        put_mark_double(out, m.tOutMs);
        out += ",\"label\":";
        json::append_string(out, m.label);
        out += ",\"mods\":";
        out.append(b, put_int(b, m.mods));
        out += '}';
    }
    out += ']';

    put_ints(out, ",\"transKind\":", t.transKind);
    put_doubles(out, ",\"transP\":", t.transP);
    put_doubles(out, ",\"otherTSrc\":", t.otherTSrc);
    put_doubles(out, ",\"otherAlpha\":", t.otherAlpha);
    put_ints(out, ",\"layoutCur\":", t.layoutCur);
    put_ints(out, ",\"layoutPrev\":", t.layoutPrev);
    put_doubles(out, ",\"layoutMix\":", t.layoutMix);
    put_ints(out, ",\"layoutCurIdx\":", t.layoutCurIdx);
    put_ints(out, ",\"layoutPrevIdx\":", t.layoutPrevIdx);
    out += '}';
}

std::string write_render_track(const RenderTrack& t)
{
    std::string s;
    write_render_track(t, s);
    return s;
}

}  // namespace kv::track

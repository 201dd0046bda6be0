#include "common/utf8.h"

namespace kv {

std::string utf8_lossy(std::string_view in) {
    static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(in.size());
    const auto* s = reinterpret_cast<const unsigned char*>(in.data());
    const std::size_t n = in.size();
    std::size_t i = 0;
    while (i < n) {
        const unsigned char c = s[i];
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
            ++i;
            continue;
        }
        // Length of the sequence and the range of its second byte.
        int len = 0;
        unsigned char lo = 0x80, hi = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            if (c == 0xE0) lo = 0xA0;
            if (c == 0xED) hi = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            if (c == 0xF0) lo = 0x90;
            if (c == 0xF4) hi = 0x8F;
        }
        if (len == 0) {
            out += kReplacement;
            ++i;
            continue;
        }
        std::size_t j = i + 1;
        bool whole = true;
        for (int k = 1; k < len; ++k, ++j) {
            const unsigned char first = k == 1 ? lo : 0x80, last = k == 1 ? hi : 0xBF;
            if (j >= n || s[j] < first || s[j] > last) {
                whole = false;
                break;
            }
        }
        if (whole)
            out.append(in.substr(i, static_cast<std::size_t>(len)));
        else
            out += kReplacement;  // the maximal subpart, bytes i..j-1
        i = j;
    }
    return out;
}

}  // namespace kv

#include <gtest/gtest.h>

#include "common/utf8.h"

namespace kv {
namespace {

TEST(Utf8Lossy, ReplacesEachMaximalIllFormedSubpart) {
    const std::string r = "\xEF\xBF\xBD";
    const std::pair<std::string, std::string> cases[] = {
        {"plain", "plain"},
        {"caf\xC3\xA9", "caf\xC3\xA9"},
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        {"\xFF", r},
        {"\xE2\x82" "A", r + "A"},          // a cut-off sequence is one replacement
        {"\xF0\x80\x80", r + r + r},       // F0 needs 90..BF next: three separate bytes
        {"\xED\xA0\x80", r + r + r},       // surrogates are ill-formed
        {"\xC0\xAF", r + r},               // overlong
        {"a\x80" "b", "a" + r + "b"},
        {"\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
        {"\xF4\x90\x80\x80", r + r + r + r},
        {std::string("\0", 1), std::string("\0", 1)},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(utf8_lossy(in), want) << in;
}

}  // namespace
}  // namespace kv

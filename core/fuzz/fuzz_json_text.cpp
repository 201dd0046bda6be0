// Fuzzes the JSON text reader through the records it serves (project.json and
// input.json) and the payload parser. Beyond "no crash", it checks that
// whatever reads well is written back and read again to the same value, and
// that the value reader agrees with the text reader.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "project/input_log.h"
#include "project/json.h"
#include "project/project.h"

namespace {

void check(bool ok)
{
    if (!ok)
        std::abort();
}

template <class T>
void round_trip(std::string_view text, const kv::Result<kv::json::Value>& parsed)
{
    auto r = kv::json::from_text<T>(text);
    if (!r) {
        check(!r.error().empty());
        return;
    }
    std::string compact = kv::json::to_text(*r);
    std::string indented = kv::json::to_text_indented(*r);
    auto a = kv::json::from_text<T>(compact);
    auto b = kv::json::from_text<T>(indented);
    check(a && b && *a == *r && *b == *r);
    check(kv::json::to_text(*a) == compact && kv::json::to_text_indented(*b) == indented);
    // A text that reads as a record and parses as a value reads the same
    // through the value reader (undeclared values may nest deeper than the
    // parser allows, so only this direction holds).
    if (parsed) {
        auto v = kv::json::from_value<T>(*parsed);
        check(v && *v == *r);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto parsed = kv::json::parse(text);
    if (parsed) {
        std::string compact = kv::json::to_compact(*parsed);
        auto again = kv::json::parse(compact);
        check(again && *again == *parsed && kv::json::to_compact(*again) == compact);
        auto pretty = kv::json::parse(kv::json::to_indented(*parsed));
        check(pretty && *pretty == *parsed);
    } else {
        check(parsed.error().find(" at line ") != std::string::npos);
    }
    round_trip<kv::project::Project>(text, parsed);
    round_trip<kv::project::InputLog>(text, parsed);
    return 0;
}

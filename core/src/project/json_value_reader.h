// The value reader: the record source over a parsed Value (command arguments).
// Same rules and messages as the text reader, without a position suffix:
// object members are visited in ascending key order (only declared keys are
// looked at), extra array elements are "invalid length {n}, expected fewer
// elements in array", and enums name other kinds "string or map".
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "project/json.h"
#include "project/json_text.h"

namespace kv::json {

class ValueReader {
public:
    using Step = ReadStep;
    using Null = ReadNull;
    using Form = ReadForm;
    struct Frame {
        const Value* v = nullptr;
        std::size_t i = 0;
    };
    static constexpr std::size_t kMaxMembers = 64;

    explicit ValueReader(const Value& v) : cur_(&v) {}

    bool failed() const { return failed_; }
    const std::string& error_message() const { return err_; }

    bool read_f64(double& out);
    bool read_f32(float& out);
    bool read_unsigned(std::uint64_t& out, std::uint64_t max, std::string_view what);
    bool read_signed(std::int64_t& out, std::int64_t min, std::int64_t max, std::string_view what);
    bool read_bool(bool& out);
    bool read_string(std::string& out);
    bool read_any(Value& out);
    Null take_null() { return cur_->is_null() ? Null::Yes : Null::No; }

    Form open_record(std::string_view name, Frame& f);
    bool open_list(Frame& f);
    Step next_element(Frame& f);
    bool close_list(Frame&) { return true; }
    bool close_record_array(Frame& f);
    bool close_object(Frame&) { return true; }
    bool read_enum(const std::string_view* names, std::size_t count, std::size_t& index);

    // Calls read(i) for each member whose key is keys[i], in ascending key
    // order, positioned at the member's value; other members are not looked at.
    template <class F>
    bool for_each_member(const std::string_view* keys, std::size_t n, bool* seen, Frame& f, F&& read)
    {
        std::array<std::pair<const Value::Member*, std::size_t>, kMaxMembers + 1> found;
        std::size_t count = 0;
        for (const Value::Member& m : f.v->as_object()) {
            for (std::size_t i = 0; i < n; ++i) {
                if (keys[i] == m.first) {
                    if (count < found.size())
                        found[count++] = {&m, i};
                    break;
                }
            }
        }
        std::sort(found.begin(), found.begin() + count,
                  [](const auto& a, const auto& b) { return a.first->first < b.first->first; });
        for (std::size_t k = 0; k < count; ++k) {
            std::size_t i = found[k].second;
            if (seen[i])  // only a Value built in code can repeat a key
                return fail_duplicate(keys[i]);
            seen[i] = true;
            cur_ = &found[k].first->second;
            if (!read(i))
                return false;
        }
        return true;
    }

    bool fail_duplicate(std::string_view key);
    bool fail_missing(std::string_view key);
    bool fail_length(std::size_t n, std::string_view name, std::size_t m);
    bool fail(std::string message);

private:
    bool fail_invalid_type(std::string_view expected);

    const Value* cur_;
    bool failed_ = false;
    std::string err_;
};

}  // namespace kv::json

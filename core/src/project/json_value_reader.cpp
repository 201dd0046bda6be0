#include "project/json_value_reader.h"

#include "project/json_internal.h"

namespace kv::json {

bool ValueReader::fail(std::string message)
{
    if (!failed_) {
        failed_ = true;
        err_ = std::move(message);
    }
    return false;
}

bool ValueReader::fail_invalid_type(std::string_view expected)
{
    return fail("invalid type: " + describe_unexpected(*cur_) + ", expected " + std::string(expected));
}

bool ValueReader::fail_duplicate(std::string_view key)
{
    return fail("duplicate field `" + std::string(key) + "`");
}

bool ValueReader::fail_missing(std::string_view key)
{
    return fail("missing field `" + std::string(key) + "`");
}

bool ValueReader::fail_length(std::size_t n, std::string_view name, std::size_t m)
{
    return fail("invalid length " + std::to_string(n) + ", expected struct " + std::string(name) + " with " +
                std::to_string(m) + " elements");
}

bool ValueReader::read_f64(double& out)
{
    if (!cur_->is_number())
        return fail_invalid_type("f64");
    out = cur_->number();
    return true;
}

bool ValueReader::read_f32(float& out)
{
    if (!cur_->is_number())
        return fail_invalid_type("f32");
    out = static_cast<float>(cur_->number());
    return true;
}

bool ValueReader::read_unsigned(std::uint64_t& out, std::uint64_t max, std::string_view what)
{
    if (cur_->kind() == Value::Kind::U64 && cur_->as_u64() <= max) {
        out = cur_->as_u64();
        return true;
    }
    if (cur_->kind() == Value::Kind::U64 || cur_->kind() == Value::Kind::I64)
        return fail("invalid value: " + describe_unexpected(*cur_) + ", expected " + std::string(what));
    return fail_invalid_type(what);
}

bool ValueReader::read_signed(std::int64_t& out, std::int64_t min, std::int64_t max, std::string_view what)
{
    if (cur_->kind() == Value::Kind::U64) {
        if (cur_->as_u64() <= static_cast<std::uint64_t>(max)) {
            out = static_cast<std::int64_t>(cur_->as_u64());
            return true;
        }
    } else if (cur_->kind() == Value::Kind::I64) {
        if (cur_->as_i64() >= min) {
            out = cur_->as_i64();
            return true;
        }
    } else {
        return fail_invalid_type(what);
    }
    return fail("invalid value: " + describe_unexpected(*cur_) + ", expected " + std::string(what));
}

bool ValueReader::read_bool(bool& out)
{
    if (cur_->kind() != Value::Kind::Boolean)
        return fail_invalid_type("a boolean");
    out = cur_->as_bool();
    return true;
}

bool ValueReader::read_string(std::string& out)
{
    if (cur_->kind() != Value::Kind::String)
        return fail_invalid_type("a string");
    out = cur_->as_string();
    return true;
}

bool ValueReader::read_any(Value& out)
{
    out = *cur_;
    return true;
}

ValueReader::Form ValueReader::open_record(std::string_view name, Frame& f)
{
    Value::Kind k = cur_->kind();
    if (k == Value::Kind::Object || k == Value::Kind::Array) {
        f.v = cur_;
        f.i = 0;
        return k == Value::Kind::Object ? Form::Object : Form::Array;
    }
    fail_invalid_type("struct " + std::string(name));
    return Form::Failed;
}

bool ValueReader::open_list(Frame& f)
{
    if (cur_->kind() != Value::Kind::Array)
        return fail_invalid_type("a sequence");
    f.v = cur_;
    f.i = 0;
    return true;
}

ValueReader::Step ValueReader::next_element(Frame& f)
{
    const Value::Array& a = f.v->as_array();
    if (f.i == a.size())
        return Step::End;
    cur_ = &a[f.i++];
    return Step::Item;
}

bool ValueReader::close_record_array(Frame& f)
{
    std::size_t n = f.v->as_array().size();
    if (f.i < n)
        return fail("invalid length " + std::to_string(n) + ", expected fewer elements in array");
    return true;
}

bool ValueReader::read_enum(const std::string_view* names, std::size_t count, std::size_t& index)
{
    auto match = [&](std::string_view s) {
        for (std::size_t i = 0; i < count; ++i) {
            if (names[i] == s) {
                index = i;
                return true;
            }
        }
        return fail(detail::unknown_variant(s, names, count));
    };
    if (cur_->kind() == Value::Kind::String)
        return match(cur_->as_string());
    if (cur_->kind() != Value::Kind::Object)
        return fail_invalid_type("string or map");
    const Value::Object& o = cur_->as_object();
    if (o.size() != 1)
        return fail("invalid value: map, expected map with a single key");
    if (!match(o[0].first))
        return false;
    cur_ = &o[0].second;
    if (!cur_->is_null())
        return fail_invalid_type("unit");
    return true;
}

}  // namespace kv::json

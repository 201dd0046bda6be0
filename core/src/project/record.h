// Stored records: a struct declared once (keys in order, kinds, presence
// rule, defaults) is read from the bytes of a file, read from a parsed Value
// (command arguments), and written compact or indented, all with the same
// rules and messages.
//
// Declaring a record: give the struct default member initializers (its
// default value is T{}), and beside it, in the same namespace, a constexpr
// function `record_spec` found by argument-dependent lookup:
//
//     struct Settings {
//         std::optional<std::string> projectsDir;
//     };
//     constexpr auto record_spec(const Settings*)
//     {
//         using kv::json::field;
//         return kv::json::record<Settings>("Settings", kv::json::Rule::Required,
//                                           field("projectsDir", &Settings::projectsDir));
//     }
//
//     auto s = kv::json::from_text<Settings>(bytes);      // Result<Settings>
//     auto a = kv::json::from_value<Settings>(value);     // Result<Settings>
//     std::string text = kv::json::to_text_indented(*s);  // or to_text (compact)
//
// Keys: the order of the fields is the order of the array form and of the
// written keys. Names must need no escaping (checked at compile time).
// Member kinds follow the member's type:
//   double, float                      any JSON number ("expected f64" / "f32")
//   std::uint8_t ... std::uint64_t,
//   std::int8_t ... std::int64_t       an integer in range ("u8", "u32", "i64", ...)
//   bool                               true / false ("a boolean")
//   std::string                        a string ("a string")
//   std::optional<X>                   null (absent) or an X
//   std::vector<X>                     an array of X ("a sequence")
//   a declared record                  its object or array form ("struct Name")
//   an enum with `enum_names`          one of its strings, or {"name": null}
//   kv::json::Value                    any JSON value, kept as it is
// Enums: declare, in the enum's namespace,
//     constexpr std::array<std::string_view, 2> enum_names(const ZoomKind*)
//     { return {"follow-cursor", "manual"}; }
// the enumerators being 0..n-1 in that order.
//
// Presence rules:
//   Rule::Defaulted  an absent key (or a missing trailing array element) keeps
//                    the value of T{}; null only where the member is optional.
//   Rule::Required   an absent optional<X> key reads as null, any other absent
//                    key is "missing field `k`"; a short array form is
//                    "invalid length n, expected struct Name with m elements".
//   optional_field() marks one key of a Required record as defaulted (trailing
//                    keys that may be left out, e.g. the input log's `mods`).
//   omit_if_empty() leaves a key out of the written text when its text or list
//                    is empty (the input log's `label`).
// A nested record that is present is read whole from its own default; the
// first failure ends the read and nothing partly read is returned.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/result.h"
#include "project/json.h"
#include "project/json_text.h"
#include "project/json_value_reader.h"
#include "project/json_writer.h"

namespace kv::json {

enum class Rule : std::uint8_t { Defaulted, Required };
enum class Presence : std::uint8_t { ByRule, Optional };

template <class T, class M>
struct Field {
    std::string_view key;
    M T::*member;
    Presence presence = Presence::ByRule;
    bool omit_empty = false;
};

template <class T, class M>
constexpr Field<T, M> field(std::string_view key, M T::*member)
{
    return {key, member};
}

template <class T, class M>
constexpr Field<T, M> optional_field(std::string_view key, M T::*member)
{
    return {key, member, Presence::Optional};
}

template <class T, class M>
constexpr Field<T, M> omit_if_empty(Field<T, M> f)
{
    f.omit_empty = true;
    return f;
}

template <class T, class... F>
struct RecordSpec {
    std::string_view name;  // "Rect" as in "struct Rect"
    Rule rule;
    std::tuple<F...> fields;
    static constexpr std::size_t size = sizeof...(F);
};

template <class T, class... F>
constexpr RecordSpec<T, F...> record(std::string_view name, Rule rule, F... fields)
{
    return {name, rule, std::tuple<F...>(fields...)};
}

template <class T>
concept DeclaredRecord = requires { record_spec(static_cast<const T*>(nullptr)); };

template <class T>
concept DeclaredEnum = std::is_enum_v<T> && requires { enum_names(static_cast<const T*>(nullptr)); };

template <DeclaredRecord T>
inline constexpr auto spec_of = record_spec(static_cast<const T*>(nullptr));

template <DeclaredEnum E>
inline constexpr auto names_of = enum_names(static_cast<const E*>(nullptr));

namespace record_detail {

template <class>
struct is_optional : std::false_type {};
template <class X>
struct is_optional<std::optional<X>> : std::true_type {};
template <class>
struct is_vector : std::false_type {};
template <class X, class A>
struct is_vector<std::vector<X, A>> : std::true_type {};
template <class>
inline constexpr bool always_false = false;

template <class U>
constexpr std::string_view int_name()
{
    constexpr bool u = std::is_unsigned_v<U>;
    switch (sizeof(U)) {
    case 1: return u ? "u8" : "i8";
    case 2: return u ? "u16" : "i16";
    case 4: return u ? "u32" : "i32";
    default: return u ? "u64" : "i64";
    }
}

template <class T, std::size_t I>
using member_t = std::remove_cvref_t<decltype(std::declval<T&>().*(std::get<I>(spec_of<T>.fields).member))>;

template <class T, std::size_t I>
constexpr bool required()
{
    constexpr auto f = std::get<I>(spec_of<T>.fields);
    return f.presence == Presence::ByRule && spec_of<T>.rule == Rule::Required;
}

template <class T>
inline constexpr auto keys = []<std::size_t... I>(std::index_sequence<I...>) {
    return std::array<std::string_view, sizeof...(I)>{std::get<I>(spec_of<T>.fields).key...};
}(std::make_index_sequence<spec_of<T>.size>{});

template <class T>
inline constexpr auto required_flags = []<std::size_t... I>(std::index_sequence<I...>) {
    return std::array<bool, sizeof...(I)>{required<T, I>()...};
}(std::make_index_sequence<spec_of<T>.size>{});

template <class T>
constexpr bool keys_are_plain()
{
    const auto& k = keys<T>;
    for (std::size_t i = 0; i < k.size(); ++i) {
        for (char c : k[i])
            if (c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20)
                return false;
        for (std::size_t j = 0; j < i; ++j)
            if (k[i] == k[j])
                return false;
    }
    return true;
}

template <class Src, class T>
bool read_record(Src& s, T& out);

template <class Src, class M>
bool read_value(Src& s, M& v)
{
    if constexpr (std::is_same_v<M, double>) {
        return s.read_f64(v);
    } else if constexpr (std::is_same_v<M, float>) {
        return s.read_f32(v);
    } else if constexpr (std::is_same_v<M, bool>) {
        return s.read_bool(v);
    } else if constexpr (std::is_same_v<M, std::string>) {
        return s.read_string(v);
    } else if constexpr (std::is_same_v<M, Value>) {
        return s.read_any(v);
    } else if constexpr (std::is_integral_v<M> && std::is_unsigned_v<M>) {
        std::uint64_t x = 0;
        if (!s.read_unsigned(x, std::numeric_limits<M>::max(), int_name<M>()))
            return false;
        v = static_cast<M>(x);
        return true;
    } else if constexpr (std::is_integral_v<M>) {
        std::int64_t x = 0;
        if (!s.read_signed(x, std::numeric_limits<M>::min(), std::numeric_limits<M>::max(), int_name<M>()))
            return false;
        v = static_cast<M>(x);
        return true;
    } else if constexpr (is_optional<M>::value) {
        ReadNull n = s.take_null();
        if (n == ReadNull::Failed)
            return false;
        if (n == ReadNull::Yes) {
            v.reset();
            return true;
        }
        v.emplace();
        return read_value(s, *v);
    } else if constexpr (is_vector<M>::value) {
        typename Src::Frame f;
        if (!s.open_list(f))
            return false;
        v.clear();
        for (;;) {
            ReadStep st = s.next_element(f);
            if (st == ReadStep::End)
                break;
            if (st == ReadStep::Failed)
                return false;
            v.emplace_back();
            if (!read_value(s, v.back()))
                return false;
        }
        return s.close_list(f);
    } else if constexpr (DeclaredEnum<M>) {
        constexpr const auto& names = names_of<M>;
        std::size_t i = 0;
        if (!s.read_enum(names.data(), names.size(), i))
            return false;
        v = static_cast<M>(i);
        return true;
    } else if constexpr (DeclaredRecord<M>) {
        v = M{};
        return read_record(s, v);
    } else {
        static_assert(always_false<M>, "no JSON kind for this member type: declare it with record_spec/enum_names");
    }
}

template <class Src, class T, std::size_t I>
bool read_field(Src& s, T& out)
{
    return read_value(s, out.*(std::get<I>(spec_of<T>.fields).member));
}

// An absent key when the object ends.
template <class Src, class T, std::size_t I>
bool absent_field(Src& s, T& out)
{
    if constexpr (!required<T, I>()) {
        return true;  // keeps the default
    } else if constexpr (is_optional<member_t<T, I>>::value) {
        (out.*(std::get<I>(spec_of<T>.fields).member)).reset();
        return true;
    } else {
        return s.fail_missing(std::get<I>(spec_of<T>.fields).key);
    }
}

template <class Src, class T>
struct Handlers {
    using Fn = bool (*)(Src&, T&);
    static constexpr std::size_t N = spec_of<T>.size;
    static constexpr std::array<Fn, N> read = []<std::size_t... I>(std::index_sequence<I...>) {
        return std::array<Fn, N>{&read_field<Src, T, I>...};
    }(std::make_index_sequence<N>{});
    static constexpr std::array<Fn, N> absent = []<std::size_t... I>(std::index_sequence<I...>) {
        return std::array<Fn, N>{&absent_field<Src, T, I>...};
    }(std::make_index_sequence<N>{});
};

template <class Src, class T>
bool read_record(Src& s, T& out)
{
    constexpr const auto& spec = spec_of<T>;
    constexpr std::size_t N = spec.size;
    static_assert(N <= ValueReader::kMaxMembers, "too many keys in one record");
    static_assert(keys_are_plain<T>(), "record keys must be distinct and need no escaping");
    using H = Handlers<Src, T>;
    typename Src::Frame f;
    ReadForm form = s.open_record(spec.name, f);
    if (form == ReadForm::Failed)
        return false;
    if (form == ReadForm::Object) {
        std::array<bool, N> seen{};
        if (!s.for_each_member(keys<T>.data(), N, seen.data(), f, [&](std::size_t i) { return H::read[i](s, out); }))
            return false;
        for (std::size_t i = 0; i < N; ++i)
            if (!seen[i] && !H::absent[i](s, out))
                return false;
        return s.close_object(f);
    }
    std::size_t i = 0;
    for (; i < N; ++i) {
        ReadStep st = s.next_element(f);
        if (st == ReadStep::Failed)
            return false;
        if (st == ReadStep::End)
            break;
        if (!H::read[i](s, out))
            return false;
    }
    for (std::size_t j = i; j < N; ++j)
        if (required_flags<T>[j])
            return s.fail_length(i, spec.name, N);
    return s.close_record_array(f);
}

template <class T>
void write_record(Writer& w, const T& v);

template <class M>
void write_value(Writer& w, const M& v)
{
    if constexpr (std::is_same_v<M, double>) {
        w.f64(v);
    } else if constexpr (std::is_same_v<M, float>) {
        w.f32(v);
    } else if constexpr (std::is_same_v<M, bool>) {
        w.boolean(v);
    } else if constexpr (std::is_same_v<M, std::string>) {
        w.string(v);
    } else if constexpr (std::is_same_v<M, Value>) {
        w.any(v);
    } else if constexpr (std::is_integral_v<M> && std::is_unsigned_v<M>) {
        w.u64(v);
    } else if constexpr (std::is_integral_v<M>) {
        w.i64(v);
    } else if constexpr (is_optional<M>::value) {
        if (v)
            write_value(w, *v);
        else
            w.null();
    } else if constexpr (is_vector<M>::value) {
        w.begin_array();
        bool first = true;
        for (const auto& e : v) {
            w.item(first);
            write_value(w, e);
        }
        w.end_array(first);
    } else if constexpr (DeclaredEnum<M>) {
        constexpr const auto& names = names_of<M>;
        auto i = static_cast<std::size_t>(v);
        if (i < names.size())
            w.string(names[i]);
        else
            w.null();  // not one of the declared enumerators
    } else if constexpr (DeclaredRecord<M>) {
        write_record(w, v);
    } else {
        static_assert(always_false<M>, "no JSON kind for this member type: declare it with record_spec/enum_names");
    }
}

template <std::size_t I, class T>
void write_field(Writer& w, const T& v, bool& first)
{
    constexpr auto f = std::get<I>(spec_of<T>.fields);
    const auto& m = v.*(f.member);
    if constexpr (f.omit_empty) {
        if (m.empty())
            return;
    }
    w.key(first, f.key);
    write_value(w, m);
}

template <class T>
void write_record(Writer& w, const T& v)
{
    static_assert(keys_are_plain<T>(), "record keys must be distinct and need no escaping");
    w.begin_object();
    bool first = true;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        (write_field<I>(w, v, first), ...);
    }(std::make_index_sequence<spec_of<T>.size>{});
    w.end_object(first);
}

bool value_has_non_finite(const Value& v);

// Appends to `path` the place of the first non-finite number and answers true.
template <class M>
bool find_non_finite(const M& v, std::string& path)
{
    if constexpr (std::is_floating_point_v<M>) {
        return !std::isfinite(v);
    } else if constexpr (std::is_same_v<M, Value>) {
        return value_has_non_finite(v);
    } else if constexpr (is_optional<M>::value) {
        return v && find_non_finite(*v, path);
    } else if constexpr (is_vector<M>::value) {
        if constexpr (std::is_floating_point_v<typename M::value_type> || is_optional<typename M::value_type>::value ||
                      is_vector<typename M::value_type>::value || DeclaredRecord<typename M::value_type> ||
                      std::is_same_v<typename M::value_type, Value>) {
            for (std::size_t i = 0; i < v.size(); ++i) {
                std::size_t len = path.size();
                path += '[';
                path += std::to_string(i);
                path += ']';
                if (find_non_finite(v[i], path))
                    return true;
                path.resize(len);
            }
        }
        return false;
    } else if constexpr (DeclaredRecord<M>) {
        bool found = false;
        [&]<std::size_t... I>(std::index_sequence<I...>) {
            ((found = found || [&] {
                  std::size_t len = path.size();
                  if (!path.empty())
                      path += '.';
                  path += std::get<I>(spec_of<M>.fields).key;
                  if (find_non_finite(v.*(std::get<I>(spec_of<M>.fields).member), path))
                      return true;
                  path.resize(len);
                  return false;
              }()),
             ...);
        }(std::make_index_sequence<spec_of<M>.size>{});
        return found;
    } else {
        return false;
    }
}

}  // namespace record_detail

// Reads a whole text as one T (a declared record, or any member kind above):
// only whitespace may follow it. Messages end with " at line {L} column {C}".
template <class T>
Result<T> from_text(std::string_view text)
{
    TextReader r(text);
    T out{};
    if (!record_detail::read_value(r, out) || !r.finish())
        return fail(r.error_message());
    return out;
}

// Reads a T from a parsed value (a command argument); messages carry no position.
template <class T>
Result<T> from_value(const Value& v)
{
    ValueReader r(v);
    T out{};
    if (!record_detail::read_value(r, out))
        return fail(r.error_message());
    return out;
}

template <class T>
void append_text(std::string& out, const T& v, Layout layout = Layout::Compact)
{
    Writer w(out, layout);
    record_detail::write_value(w, v);
}

// Compact: no whitespace at all. Every key in declared order, absent values
// and non-finite doubles as null.
template <class T>
std::string to_text(const T& v)
{
    std::string s;
    append_text(s, v, Layout::Compact);
    return s;
}

// Indented by two spaces, as project.json and settings.json are stored.
template <class T>
std::string to_text_indented(const T& v)
{
    std::string s;
    append_text(s, v, Layout::Indented);
    return s;
}

// The place of the first NaN or infinity inside v ("config.crop.width",
// "scene.zooms[2].easeInMs"), or nothing when every number is finite.
template <class T>
std::optional<std::string> first_non_finite(const T& v)
{
    std::string path;
    if (record_detail::find_non_finite(v, path))
        return path;
    return std::nullopt;
}

}  // namespace kv::json

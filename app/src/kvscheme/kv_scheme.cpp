#include "kvscheme/kv_scheme.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <memory>
#include <vector>

#include "common/utf8.h"
#include "kvscheme/pcm_server.h"
#include "proxy/proxy_files.h"

namespace kv::kvscheme {
namespace {

constexpr std::uint8_t kDefaultQuality = 90;
constexpr std::uint64_t kMinQuality = 30, kMaxQuality = 100;
constexpr std::uint64_t kMaxWidth = 16384;

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string percent_decode(std::string_view raw, bool plus_is_space) {
    std::string bytes;
    bytes.reserve(raw.size());
    std::size_t plus_kept_before = 0;  // a "+" among the two characters after a stray "%" stays
    for (std::size_t i = 0; i < raw.size(); ++i) {
        const char c = raw[i];
        if (c == '%') {
            const int a = i + 1 < raw.size() ? hex_value(raw[i + 1]) : -1;
            const int b = i + 2 < raw.size() ? hex_value(raw[i + 2]) : -1;
            if (a >= 0 && b >= 0) {
                bytes.push_back(static_cast<char>(a * 16 + b));
                i += 2;
            } else {
                bytes.push_back('%');
                plus_kept_before = i + 3;
            }
            continue;
        }
        bytes.push_back(c == '+' && plus_is_space && i >= plus_kept_before ? ' ' : c);
    }
    return utf8_lossy(bytes);
}

std::optional<std::string_view> raw_param(std::string_view query, std::string_view key) {
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = query.find('&', start);
        const std::string_view pair = query.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (pair.size() > key.size() && pair.starts_with(key) && pair[key.size()] == '=')
            return pair.substr(key.size() + 1);
        if (end == std::string_view::npos) return std::nullopt;
        start = end + 1;
    }
}

// Numbers keep a "+" as a sign rather than reading it as a space, which no
// number may contain anyway.
std::string number_param(std::string_view query, std::string_view key) {
    auto raw = raw_param(query, key);
    return raw ? percent_decode(*raw, false) : std::string();
}

struct Address {
    std::vector<std::string_view> segments;
    std::string_view query;
};

Address split_address(std::string_view uri) {
    Address a;
    std::string_view rest = uri;
    if (const std::size_t scheme = rest.find("://"); scheme != std::string_view::npos) {
        rest.remove_prefix(scheme + 3);
        const std::size_t path = rest.find_first_of("/?");
        rest = path == std::string_view::npos ? std::string_view() : rest.substr(path);
    }
    if (const std::size_t q = uri.find('?'); q != std::string_view::npos) {
        a.query = uri.substr(q + 1);
        if (const std::size_t next = a.query.find('?'); next != std::string_view::npos)
            a.query = a.query.substr(0, next);
    }
    std::string_view path = rest.substr(0, rest.find('?'));
    while (path.starts_with('/')) path.remove_prefix(1);
    while (path.ends_with('/')) path.remove_suffix(1);
    for (std::size_t start = 0;;) {
        const std::size_t slash = path.find('/', start);
        a.segments.push_back(path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    return a;
}

}  // namespace

std::string query_param(std::string_view query, std::string_view key) {
    auto raw = raw_param(query, key);
    return raw ? percent_decode(*raw, true) : std::string();
}

std::optional<double> read_decimal(std::string_view text) {
    std::size_t i = 0;
    const std::size_t n = text.size();
    if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
    const std::size_t int_start = i;
    while (i < n && text[i] >= '0' && text[i] <= '9') ++i;
    std::size_t digits = i - int_start;
    if (i < n && text[i] == '.') {
        ++i;
        const std::size_t frac_start = i;
        while (i < n && text[i] >= '0' && text[i] <= '9') ++i;
        digits += i - frac_start;
    }
    if (digits == 0) return std::nullopt;
    if (i < n && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
        const std::size_t exp_start = i;
        while (i < n && text[i] >= '0' && text[i] <= '9') ++i;
        if (i == exp_start) return std::nullopt;
    }
    if (i != n) return std::nullopt;
    std::string_view body = text;
    if (body.starts_with('+')) body.remove_prefix(1);
    double v = 0;
    const auto r = std::from_chars(body.data(), body.data() + body.size(), v);
    // Out of range (1e400, and 1e-400 too) does not read; neither 0 for the
    // one nor infinity for the other reaches the worker.
    if (r.ec != std::errc() || r.ptr != body.data() + body.size() || !std::isfinite(v))
        return std::nullopt;
    return v;
}

std::optional<std::uint64_t> read_unsigned(std::string_view text, std::uint64_t max) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
        if (v > (max - d) / 10) return std::nullopt;
        v = v * 10 + d;
    }
    return v;
}

shell::HttpResponse jpeg_response(std::optional<std::string> jpeg) {
    shell::HttpResponse r;
    r.headers = {{"Access-Control-Allow-Origin", "*"}, {"Cache-Control", "no-store"}};
    if (jpeg) {
        r.status = 200;
        // As a header too, after the other two: the scheme's MIME type alone
        // does not reach scripts as a Content-Type header.
        r.headers.emplace_back("Content-Type", "image/jpeg");
        r.content_type = "image/jpeg";
        r.body = std::move(*jpeg);
    } else {
        r.status = 404;
    }
    return r;
}

void handle_kv_request(const std::string& uri, shell::Responder responder, const SourceQueueFn& queue) {
    const Address a = split_address(uri);
    std::string dir = query_param(a.query, "d");
    if (dir.find('\0') != std::string::npos) {  // the system would read the folder named by the text before it
        responder.respond(jpeg_response(std::nullopt));
        return;
    }

    if (a.segments.size() == 2 && a.segments[0] == "src") {
        const double t = read_decimal(number_param(a.query, "t")).value_or(0.0);
        const std::uint64_t q = std::clamp(read_unsigned(number_param(a.query, "q"), 255).value_or(kDefaultQuality),
                                           kMinQuality, kMaxQuality);
        const std::uint64_t w = std::min(read_unsigned(number_param(a.query, "w"), 0xFFFFFFFFull).value_or(0), kMaxWidth);
        auto shared = std::make_shared<shell::Responder>(std::move(responder));
        queue({[shared](std::optional<std::string> jpeg) { shared->respond(jpeg_response(std::move(jpeg))); },
               std::move(dir), std::string(a.segments[1]), t, static_cast<std::uint8_t>(q),
               static_cast<std::uint32_t>(w)});
        return;
    }
    if (a.segments.size() == 1 && a.segments[0] == "pcm") {
        const auto from = read_unsigned(number_param(a.query, "from"), std::uint64_t{1} << 40);
        const auto n = read_unsigned(number_param(a.query, "n"), kMaxPcmFrames);
        if (!from || !n) {
            responder.respond(shell::HttpResponse::empty(400));
            return;
        }
        queue_pcm_request(std::move(dir), query_param(a.query, "f"), *from, *n, std::move(responder));
        return;
    }
    if (a.segments.size() == 3 && a.segments[0] == "frame") {
        const auto index = read_unsigned(a.segments[2], ~std::uint64_t{0});
        if (!index) {
            responder.respond(jpeg_response(std::nullopt));
            return;
        }
        responder.respond(jpeg_response(proxy::read_proxy_frame(dir, a.segments[1], *index)));
        return;
    }
    responder.respond(jpeg_response(std::nullopt));
}

void handle_kv_request(const std::string& uri, shell::Responder responder) {
    handle_kv_request(uri, std::move(responder), srcframes::queue_source_frame_request);
}

}  // namespace kv::kvscheme

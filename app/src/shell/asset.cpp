#include "shell/asset.h"

#include <filesystem>
#include <random>
#include <system_error>
#include <vector>

#include "shell/pages.h"

namespace fs = std::filesystem;

namespace kv::shell {
namespace {

constexpr std::string_view kProjectSuffix = ".kestrelvane";

std::string_view asset_media_type(const fs::path& p) {
    std::string ext = p.extension().string();
    for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    struct Row {
        std::string_view ext, type;
    };
    static constexpr Row rows[] = {
        {".mp4", "video/mp4"},   {".m4v", "video/mp4"},   {".mov", "video/quicktime"}, {".webm", "video/webm"},
        {".mkv", "video/x-matroska"}, {".m4a", "audio/mp4"}, {".aac", "audio/aac"},   {".mp3", "audio/mpeg"},
        {".wav", "audio/wav"},   {".ogg", "audio/ogg"},   {".oga", "audio/ogg"},       {".opus", "audio/ogg"},
        {".flac", "audio/flac"}, {".png", "image/png"},   {".jpg", "image/jpeg"},      {".jpeg", "image/jpeg"},
        {".gif", "image/gif"},   {".webp", "image/webp"}, {".json", "application/json"},
    };
    for (const Row& r : rows)
        if (r.ext == ext) return r.type;
    return "application/octet-stream";
}

struct Range {
    std::uint64_t first, last;  // inclusive
};

// A media element asks for one range, rarely two. More parts than this, or
// parts that add up to more than the whole file (overlapping ranges asking
// for the same bytes again and again), are refused with 416.
constexpr std::size_t kMaxRanges = 16;

// Parses "bytes=a-b, c-, -n" against a file of `size` bytes. Returns false for a
// header that is not a byte-range header at all (then the whole file is sent);
// an empty list means nothing can be satisfied.
bool parse_ranges(std::string_view header, std::uint64_t size, std::vector<Range>& out) {
    constexpr std::string_view prefix = "bytes=";
    if (header.substr(0, prefix.size()) != prefix) return false;
    header.remove_prefix(prefix.size());
    while (!header.empty()) {
        size_t comma = header.find(',');
        std::string_view part = header.substr(0, comma);
        header = comma == std::string_view::npos ? std::string_view() : header.substr(comma + 1);
        while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
        while (!part.empty() && part.back() == ' ') part.remove_suffix(1);
        size_t dash = part.find('-');
        if (dash == std::string_view::npos) return false;
        auto num = [](std::string_view s, std::uint64_t& v) {
            if (s.empty() || s.size() > 19) return false;
            v = 0;
            for (char c : s) {
                if (c < '0' || c > '9') return false;
                v = v * 10 + static_cast<std::uint64_t>(c - '0');
            }
            return true;
        };
        std::string_view a = part.substr(0, dash), b = part.substr(dash + 1);
        std::uint64_t x = 0, y = 0;
        if (a.empty()) {  // suffix range: the last y bytes
            if (!num(b, y)) return false;
            if (y == 0 || size == 0) continue;
            out.push_back({y >= size ? 0 : size - y, size - 1});
        } else {
            if (!num(a, x)) return false;
            if (!b.empty() && !num(b, y)) return false;
            if (b.empty() || y >= size) y = size == 0 ? 0 : size - 1;
            if (x >= size || y < x) continue;
            out.push_back({x, y});
        }
        if (out.size() > kMaxRanges) return true;  // refused anyway: read no further
    }
    return true;
}

// Whether the parts of a multipart answer stay within the limits.
bool ranges_within_limits(const std::vector<Range>& ranges, std::uint64_t size) {
    if (ranges.size() > kMaxRanges) return false;
    std::uint64_t total = 0;
    for (const Range& r : ranges) {
        total += r.last - r.first + 1;  // at most size each, and at most kMaxRanges of them
        if (total > size) return false;
    }
    return true;
}

}  // namespace

bool asset_path_in_scope(const std::string& path) {
    if (path.empty() || path.find('\0') != std::string::npos) return false;
    std::error_code ec;
    fs::path resolved = fs::weakly_canonical(fs::path(path), ec);
    if (ec || !resolved.is_absolute()) return false;
    fs::path parent = resolved.parent_path();
    if (parent == resolved || !resolved.has_filename()) return false;
    std::string name = parent.filename().string();
    return name.size() >= kProjectSuffix.size() &&
           name.compare(name.size() - kProjectSuffix.size(), kProjectSuffix.size(), kProjectSuffix) == 0;
}

HttpResponse serve_asset(std::string_view url_path, std::string_view range) {
    if (auto q = url_path.find_first_of("?#"); q != std::string_view::npos) url_path = url_path.substr(0, q);
    if (!url_path.empty() && url_path.front() == '/') url_path.remove_prefix(1);
    std::string path = pages::percent_decode(url_path);
    HttpResponse r;
    r.headers = {{"Access-Control-Allow-Origin", "*"}, {"Accept-Ranges", "bytes"}};
    if (!asset_path_in_scope(path)) {
        r.status = 403;
        return r;
    }
    std::error_code ec;
    fs::path resolved = fs::weakly_canonical(fs::path(path), ec);
    if (ec || !fs::is_regular_file(resolved, ec)) {
        r.status = 404;
        return r;
    }
    std::uint64_t size = fs::file_size(resolved, ec);
    if (ec) {
        r.status = 404;
        return r;
    }
    std::string type(asset_media_type(resolved));
    std::vector<Range> ranges;
    if (range.empty() || !parse_ranges(range, size, ranges)) {
        r.status = 200;
        r.content_type = type;
        r.file = HttpResponse::FileSlice{resolved.string(), 0, size};
        return r;
    }
    if (ranges.empty() || (ranges.size() > 1 && !ranges_within_limits(ranges, size))) {
        r.status = 416;
        r.headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
        return r;
    }
    r.status = 206;
    if (ranges.size() == 1) {
        const Range& one = ranges.front();
        r.content_type = type;
        r.headers.emplace_back("Content-Range", "bytes " + std::to_string(one.first) + "-" +
                                                    std::to_string(one.last) + "/" + std::to_string(size));
        r.file = HttpResponse::FileSlice{resolved.string(), one.first, one.last - one.first + 1};
        return r;
    }
    std::mt19937_64 rng(std::random_device{}());
    std::string boundary = "kv-" + std::to_string(rng());
    r.content_type = "multipart/byteranges; boundary=" + boundary;
    // Each part's head, then its bytes, streamed from the file as the web view reads.
    HttpResponse::FilePieces parts{resolved.string(), {}};
    std::string before;  // the line end that closes the previous part
    for (const Range& one : ranges) {
        parts.pieces.push_back({before + "--" + boundary + "\r\nContent-Type: " + type + "\r\nContent-Range: bytes " +
                                    std::to_string(one.first) + "-" + std::to_string(one.last) + "/" +
                                    std::to_string(size) + "\r\n\r\n",
                                one.first, one.last - one.first + 1});
        before = "\r\n";
    }
    parts.pieces.push_back({before + "--" + boundary + "--\r\n", 0, 0});
    r.file_pieces = std::move(parts);
    return r;
}

}  // namespace kv::shell

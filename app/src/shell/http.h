// Answers of the custom URI schemes (pages, frames, assets, page calls).
#pragma once

#include <functional>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kv::shell {

struct HttpResponse {
    int status = 200;
    std::string content_type;  // empty: none
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // Instead of `body`: a slice of a file, streamed without reading it whole.
    struct FileSlice {
        std::string path;
        std::uint64_t offset = 0;
        std::uint64_t length = 0;
    };
    std::optional<FileSlice> file;
    // Instead of `body` and `file`: a multipart answer streamed from one file,
    // each piece's text followed by `length` bytes of the file from `offset`.
    struct FilePiece {
        std::string text;
        std::uint64_t offset = 0;
        std::uint64_t length = 0;
    };
    struct FilePieces {
        std::string path;
        std::vector<FilePiece> pieces;
    };
    std::optional<FilePieces> file_pieces;

    static HttpResponse empty(int status) {
        HttpResponse r;
        r.status = status;
        return r;
    }
};

// A one-shot responder for one scheme request. It may be called from any
// thread, at once or later; the answer is delivered on the main thread. A
// responder that is destroyed without answering answers 500 with an empty body,
// so that no request is left hanging.
class Responder {
public:
    using Fn = std::function<void(HttpResponse)>;
    explicit Responder(Fn fn);
    Responder(Responder&&) noexcept;
    Responder& operator=(Responder&&) noexcept;
    Responder(const Responder&) = delete;
    Responder& operator=(const Responder&) = delete;
    ~Responder();

    void respond(HttpResponse response);
    bool answered() const { return !fn_; }

private:
    Fn fn_;
};

// True when a Content-Type value names the media type `type` (lower case):
// parameters after ";" are ignored, and media types compare without regard to
// letter case ("Application/JSON; charset=utf-8" is "application/json").
bool media_type_is(std::string_view content_type, std::string_view type);

}  // namespace kv::shell

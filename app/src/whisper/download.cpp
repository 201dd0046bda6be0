#include "whisper/download.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>

#include "common/os_error.h"

namespace kv::whisper {

namespace stdfs = std::filesystem;

namespace {

constexpr long kPieceBytes = 262'144;  // the body arrives in pieces of at most this
constexpr std::uint32_t kGgmlMagic = 0x67676d6c;  // "ggml", little-endian, at offset 0

struct CurlDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};

void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

class Transfer {
public:
    Transfer(const ModelEntry& model, stdfs::path part, const DownloadProgressFn& progress)
        : model_(model), part_(std::move(part)), progress_(progress) {}
    ~Transfer() {
        if (fd_ >= 0) ::close(fd_);
    }

    // Header lines of every response (redirects included); the last
    // response's content-length counts.
    static size_t on_header(char* data, size_t size, size_t n, void* self) {
        auto* t = static_cast<Transfer*>(self);
        const std::string_view line(data, size * n);
        if (line.starts_with("HTTP/")) {
            t->content_length_.reset();
        } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
            if (lower(trim(line.substr(0, colon))) == "content-length")
                t->content_length_ = parse_content_length(trim(line.substr(colon + 1)));
        }
        return size * n;
    }

    static size_t on_body(char* data, size_t size, size_t n, void* self) {
        auto* t = static_cast<Transfer*>(self);
        return t->take(data, size * n) ? size * n : CURL_WRITEFUNC_ERROR;
    }

    // Creates (or truncates) the partial file once the response is known good.
    bool open_part() {
        if (fd_ >= 0) return true;
        fd_ = ::open(part_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd_ < 0) {
            error_ = os_error_text(errno);
            return false;
        }
        return true;
    }

    // Flushes and closes the partial file; false with the error kept on failure.
    bool close_part() {
        if (fd_ < 0) return true;
        const bool ok = ::fsync(fd_) == 0;
        const int err = errno;
        const bool closed = ::close(fd_) == 0;
        fd_ = -1;
        if (!ok || !closed) {
            error_ = os_error_text(ok ? errno : err);
            return false;
        }
        return true;
    }

    std::optional<long> bad_status;            // a status of 400 or above
    std::optional<std::uint64_t> wrong_length; // an announced length that is not the model's
    bool too_large = false;                    // the body went past the model's size
    std::optional<std::string> error_;         // a file error (system text)
    std::optional<std::uint64_t> content_length_;
    std::uint64_t received = 0;
    std::uint32_t first_word = 0;              // the body's first four bytes, little-endian
    CURL* curl = nullptr;

private:
    bool take(const char* data, size_t len) {
        if (received == 0) {
            long status = 0;
            curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
            if (status >= 400) {
                bad_status = status;
                return false;
            }
            // An announced length that cannot be the model is refused before
            // anything is written.
            if (content_length_ && !plausible_size(model_, *content_length_)) {
                wrong_length = *content_length_;
                return false;
            }
            if (!open_part()) return false;
        }
        // Never more than the model can be: an endless body stops here.
        if (received + len > model_.sizeBytes + size_margin(model_)) {
            too_large = true;
            return false;
        }
        for (size_t done = 0; done < len;) {
            const ssize_t w = ::write(fd_, data + done, len - done);
            if (w < 0) {
                if (errno == EINTR) continue;
                error_ = os_error_text(errno);
                return false;
            }
            done += static_cast<size_t>(w);
        }
        for (size_t i = 0; i < len && received + i < 4; ++i)
            first_word |= static_cast<std::uint32_t>(static_cast<unsigned char>(data[i])) << (8 * (received + i));
        received += len;

        const double total = static_cast<double>(content_length_.value_or(model_.sizeBytes));
        const double pct = std::fmin(static_cast<double>(received) / total * 100.0, 100.0);
        const long whole = std::isnan(pct) ? 0 : static_cast<long>(pct);
        if (!last_whole_ || *last_whole_ != whole) {
            last_whole_ = whole;
            if (progress_) progress_(pct);
        }
        return true;
    }

    const ModelEntry& model_;
    stdfs::path part_;
    const DownloadProgressFn& progress_;
    int fd_ = -1;
    std::optional<long> last_whole_;
};

}  // namespace

std::optional<std::uint64_t> parse_content_length(std::string_view v) {
    if (v.starts_with('+')) v.remove_prefix(1);
    if (v.empty()) return std::nullopt;
    std::uint64_t n = 0;
    for (char c : v) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto d = static_cast<std::uint64_t>(c - '0');
        if (n > (UINT64_MAX - d) / 10) return std::nullopt;
        n = n * 10 + d;
    }
    return n;
}

namespace {

// The download into the partial file and its rename; on failure the partial
// file may be left for the caller to remove.
Result<stdfs::path> fetch(const ModelEntry& model, const stdfs::path& target, const ModelSource& source,
                          const DownloadProgressFn& progress) {
    global_init();
    const std::string url = source.baseUrl + std::string(model.file);
    const stdfs::path part = partial_path(target);

    std::unique_ptr<CURL, CurlDeleter> handle(curl_easy_init());
    if (!handle) return fail("download failed: could not start the HTTP client");
    CURL* c = handle.get();
    Transfer t(model, part, progress);
    t.curl = c;
    char error_buffer[CURL_ERROR_SIZE] = "";

    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    if (source.caFile) curl_easy_setopt(c, CURLOPT_CAINFO, source.caFile->c_str());
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_USERAGENT, "Kestrelvane");
    curl_easy_setopt(c, CURLOPT_BUFFERSIZE, kPieceBytes);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, source.connectTimeoutS);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, source.lowSpeedBytes);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, source.lowSpeedTimeS);
    // A trickle that now and then speeds up past the limit still has to
    // average it: the whole transfer may take as long as the model's size at
    // the low-speed limit, plus the connection and one slow stretch.
    const std::uint64_t most = model.sizeBytes + size_margin(model);
    const auto rate = static_cast<std::uint64_t>(std::max(source.lowSpeedBytes, 1L));
    curl_easy_setopt(c, CURLOPT_TIMEOUT,
                     static_cast<long>(most / rate) + source.connectTimeoutS + source.lowSpeedTimeS);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_buffer);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &Transfer::on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);

    const CURLcode rc = curl_easy_perform(c);
    const std::string what = error_buffer[0] ? std::string(error_buffer) : curl_easy_strerror(rc);

    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    if (t.bad_status || (rc == CURLE_OK && status >= 400))
        return fail("download failed: " + url + ": status code " + std::to_string(t.bad_status.value_or(status)));
    if (t.error_) return fail(*t.error_);
    if (t.too_large || (t.wrong_length && *t.wrong_length > most))
        return fail("the model download was too large (the model has " + std::to_string(model.sizeBytes) +
                    " bytes)");
    if (t.wrong_length) return fail("the model download was incomplete");
    if (rc == CURLE_OPERATION_TIMEDOUT || (rc != CURLE_OK && t.received > 0) || rc == CURLE_PARTIAL_FILE ||
        rc == CURLE_RECV_ERROR)
        return fail("download interrupted: " + what);
    if (rc != CURLE_OK) return fail("download failed: " + what);
    if (t.content_length_ && t.received != *t.content_length_)
        return fail("download interrupted: " + std::to_string(t.received) + " of " +
                    std::to_string(*t.content_length_) + " bytes arrived");

    if (!t.open_part() || !t.close_part()) return fail(*t.error_);
    if (!plausible_size(model, t.received)) return fail("the model download was incomplete");
    if (t.first_word != kGgmlMagic) return fail("the downloaded file is not a whisper.cpp model");
    std::error_code ec;
    stdfs::rename(part, target, ec);
    if (ec) return fail(os_error_text(ec));
    return target;
}

}  // namespace

Result<stdfs::path> download_model(const ModelEntry& model, const stdfs::path& target, const ModelSource& source,
                                   const DownloadProgressFn& progress) {
    auto r = fetch(model, target, source, progress);
    if (!r) {
        std::error_code ec;
        stdfs::remove(partial_path(target), ec);  // a failed download leaves nothing behind
    }
    return r;
}

}  // namespace kv::whisper

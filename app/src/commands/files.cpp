#include "commands/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <glib.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include "commands/page_paths.h"
#include "common/atomic_file.h"
#include "common/os_error.h"
#include "common/read_file.h"
#include "common/utf8.h"
#include "fs/project_dir.h"
#include "shell/pool.h"
#include "shell/reveal.h"
#include "state/app_state.h"

namespace stdfs = std::filesystem;

namespace kv::cmd {
namespace {

constexpr std::uint64_t kTextLimit = 5 * 1024 * 1024;
constexpr std::uint64_t kImageLimit = 40 * 1024 * 1024;

std::string_view media_type(std::string_view path) {
    const std::size_t dot = path.rfind('.');
    std::string ext(dot == std::string_view::npos ? path : path.substr(dot + 1));
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    struct Row {
        std::string_view ext, type;
    };
    static constexpr Row rows[] = {
        {"png", "image/png"},   {"jpg", "image/jpeg"},  {"jpeg", "image/jpeg"}, {"gif", "image/gif"},
        {"webp", "image/webp"}, {"bmp", "image/bmp"},   {"svg", "image/svg+xml"}, {"heic", "image/heic"},
        {"tif", "image/tiff"},  {"tiff", "image/tiff"},
    };
    for (const Row& r : rows)
        if (r.ext == ext) return r.type;
    return "application/octet-stream";
}

// The path of the file open as `fd`, as the system resolved it: links and
// ".." followed. Nothing for a file that has no path any more.
std::optional<std::string> opened_path(int fd) {
    char buf[PATH_MAX];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = ::readlink(link.c_str(), buf, sizeof buf);
    if (n <= 0 || n == static_cast<ssize_t>(sizeof buf)) return std::nullopt;
    return std::string(buf, static_cast<std::size_t>(n));
}

// Opens the file at `path` for a page to read (without waiting on a named
// pipe): refused outside the places pages may use, judged first by the path
// and then by the file that was opened, so that a link changed in between
// leads nowhere else.
Result<fs::UniqueFd> open_for_page(const std::string& path) {
    if (!page_may_read_file(path)) return fail(outside_reads_text(path));
    fs::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd) return fail(os_error_text(errno));
    const std::optional<std::string> real = opened_path(fd.get());
    if (!real || !page_may_read_file(*real)) return fail(outside_reads_text(path));
    return fd;
}

// Copies the regular file open as `in` over dst through a temporary sibling,
// so that a failed copy leaves an existing dst as it was. Answers the bytes
// copied.
Result<std::uint64_t> copy_whole(int in, const stdfs::path& dst) {
    struct stat st;
    if (::fstat(in, &st) != 0) return fail(os_error_text(errno));
    if (S_ISDIR(st.st_mode)) return fail(os_error_text(EISDIR));
    if (!S_ISREG(st.st_mode)) return fail(std::string(kNotARegularFile));
    const stdfs::path tmp = temp_sibling(dst);
    const int out = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 07777);
    if (out < 0) return fail(os_error_text(errno));
    std::uint64_t copied = 0;
    int error = 0;
    for (;;) {
        const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL) && copied == 0) {
            // Fall back to plain reads and writes.
            char buf[1 << 16];
            for (;;) {
                const ssize_t r = ::read(in, buf, sizeof buf);
                if (r < 0 && errno == EINTR) continue;
                if (r <= 0) {
                    if (r < 0) error = errno;
                    break;
                }
                for (ssize_t done = 0; done < r;) {
                    const ssize_t w = ::write(out, buf + done, static_cast<std::size_t>(r - done));
                    if (w < 0 && errno == EINTR) continue;
                    if (w < 0) {
                        error = errno;
                        break;
                    }
                    done += w;
                }
                if (error) break;
                copied += static_cast<std::uint64_t>(r);
            }
            break;
        }
        if (n < 0) error = errno;
        if (n <= 0) break;
        copied += static_cast<std::uint64_t>(n);
    }
    if (!error && ::fsync(out) != 0) error = errno;
    if (::close(out) != 0 && !error) error = errno;
    if (!error && ::rename(tmp.c_str(), dst.c_str()) != 0) error = errno;
    if (error) {
        ::unlink(tmp.c_str());
        return fail(os_error_text(error));
    }
    return copied;
}

}  // namespace

std::string base64(std::string_view bytes) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const auto v = (std::uint32_t(std::uint8_t(bytes[i])) << 16) | (std::uint32_t(std::uint8_t(bytes[i + 1])) << 8) |
                       std::uint8_t(bytes[i + 2]);
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    if (const std::size_t rest = bytes.size() - i) {
        std::uint32_t v = std::uint32_t(std::uint8_t(bytes[i])) << 16;
        if (rest == 2) v |= std::uint32_t(std::uint8_t(bytes[i + 1])) << 8;
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::string image_data_url(std::string_view path, std::string_view bytes) {
    std::string out = "data:";
    out += media_type(path);
    out += ";base64,";
    out += base64(bytes);
    return out;
}

Answer remove_file(Call& call) {
    const std::string path = call.path("path");
    if (!page_may_change_file(path)) return fail(outside_projects_text(path));
    if (is_project_recording(path)) return fail("That would delete a file of the project's recording: " + path);
    if (::unlink(path.c_str()) != 0) return fail(os_error_text(errno));
    return answer_null();
}

Answer copy_file(Call& call) {
    const std::string src = call.path("src");
    const std::string dst = call.path("dst");
    if (!page_may_change_file(dst)) return fail(outside_projects_text(dst));
    if (is_project_recording(dst)) return fail("That would replace a file of the project's recording: " + dst);
    auto in = open_for_page(src);
    if (!in) return std::move(in).take_error();
    auto copied = copy_whole(in->get(), dst);
    if (!copied) return std::move(copied).take_error();
    return std::to_string(*copied);
}

Answer read_text_file(Call& call) {
    const std::string path = call.path("path");
    auto in = open_for_page(path);
    if (!in) return std::move(in).take_error();
    auto bytes = read_whole_fd(in->get(), kTextLimit, "That file is larger than 5 MB");
    if (!bytes) return std::move(bytes).take_error();
    std::string text = utf8_lossy(*bytes);
    std::size_t bom = 0;
    while (text.compare(bom, 3, "\xEF\xBB\xBF") == 0) bom += 3;
    return answer_text(std::string_view(text).substr(bom));
}

Answer read_image_data_url(Call& call) {
    const std::string path = call.path("path");
    auto in = open_for_page(path);
    if (!in) return std::move(in).take_error();
    auto bytes = read_whole_fd(in->get(), kImageLimit, "That image is larger than 40 MB");
    if (!bytes) return std::move(bytes).take_error();
    return answer_text(image_data_url(path, *bytes));
}

Answer reveal_in_finder(Call& call) {
    // The file manager may take a while to answer; the page does not wait.
    shell::spawn_task([path = call.path("path")] { shell::reveal_in_file_manager(path); });
    return answer_null();
}

Answer test_export_path(Call&) {
    const char* v = std::getenv("KESTRELVANE_TEST_EXPORT_PATH");
    if (!v || !*v || !g_utf8_validate(v, -1, nullptr)) return answer_null();
    return answer_text(v);
}

stdfs::path choose_export_dir(const std::optional<stdfs::path>& videos, const std::optional<stdfs::path>& documents,
                              const stdfs::path& profile) {
    std::error_code ec;
    if (videos && stdfs::is_directory(*videos, ec)) return *videos;
    const stdfs::path docs = documents ? *documents : profile / "Documents";
    if (stdfs::is_directory(docs, ec)) return docs;
    return profile;
}

Answer default_export_dir(Call&) {
    // The desktop's own folders; one set to the home folder itself is
    // switched off.
    auto special = [](GUserDirectory which) -> std::optional<stdfs::path> {
        const char* d = g_get_user_special_dir(which);
        if (!d || !*d) return std::nullopt;
        std::error_code ec;
        if (stdfs::equivalent(d, g_get_home_dir(), ec)) return std::nullopt;
        return stdfs::path(d);
    };
    return answer_text(path_text(choose_export_dir(special(G_USER_DIRECTORY_VIDEOS),
                                                   special(G_USER_DIRECTORY_DOCUMENTS), user_profile_dir())));
}

}  // namespace kv::cmd

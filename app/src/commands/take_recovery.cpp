#include "commands/take_recovery.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <optional>
#include <system_error>
#include <thread>

#include "commands/recording_names.h"
#include "commands/take_project.h"
#include "common/atomic_file.h"
#include "common/read_file.h"
#include "common/thread_name.h"
#include "common/folder_lock.h"
#include "inputlog/journal.h"
#include "media/audio_decode.h"
#include "media/mp4_fragments.h"
#include "media/probe.h"
#include "project/input_log.h"

namespace kv::commands {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kSuffix = ".kestrelvane";

bool is_file(const fs::path& p)
{
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

// The uploaded stream file "<kind>.<ext>" of the folder, when there is one
// that holds anything.
std::optional<std::string> stream_file(const fs::path& dir, std::string_view kind)
{
    std::optional<std::string> found;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (!name.starts_with(kind) || name.size() <= kind.size() + 1 || name[kind.size()] != '.')
            continue;
        std::error_code size_ec;
        if (!valid_stream_extension(std::string_view(name).substr(kind.size() + 1)) || !it->is_regular_file() ||
            it->file_size(size_ec) == 0 || size_ec)
            continue;
        if (!found || name < *found)
            found = name;
    }
    return found;
}

// When the file was made, from its birth time where the file system keeps
// one: the camera's file is made when its recorder starts.
std::optional<double> made_unix_ms(const fs::path& p)
{
    struct statx st{};
    if (::statx(AT_FDCWD, p.c_str(), 0, STATX_BTIME, &st) != 0 || !(st.stx_mask & STATX_BTIME))
        return std::nullopt;
    return double(st.stx_btime.tv_sec) * 1000.0 + double(st.stx_btime.tv_nsec) / 1e6;
}

// The camera's offset: screen start − its start, 0 when either is unknown.
double recovered_offset_ms(const fs::path& dir, const std::optional<std::string>& file, std::optional<double> screen_start)
{
    if (!file || !screen_start)
        return 0;
    auto made = made_unix_ms(dir / *file);
    return made ? *screen_start - *made : 0;
}

// The microphone's file of the take in its plain form, when it holds sound
// (a take killed before the file's first fragment leaves none). Its first
// sample is the take's first frame.
std::optional<std::string> recovered_mic(const fs::path& dir)
{
    const fs::path mic = dir / "mic.m4a";
    if (!is_file(mic))
        return std::nullopt;
    if (auto plain = media::make_plain_mp4(mic); !plain)
        std::fprintf(stderr, "[recovery] %s stays as it is: %s\n", mic.c_str(), plain.error().c_str());
    if (!media::AudioStream::open(mic.string()))
        return std::nullopt;
    return "mic.m4a";
}

std::tm local_time_of(std::time_t t)
{
    std::tm out{};
    localtime_r(&t, &out);
    return out;
}

}  // namespace

std::vector<fs::path> unfinished_takes(const fs::path& projects_dir)
{
    std::vector<fs::path> out;
    std::error_code ec;
    for (fs::directory_iterator it(projects_dir, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path dir = it->path();
        const std::string name = dir.filename().string();
        if (name.size() <= kSuffix.size() || !name.ends_with(kSuffix) || !it->is_directory())
            continue;
        if (is_file(dir / "screen.mp4") && !fs::exists(dir / "project.json", ec))
            out.push_back(dir);
    }
    std::sort(out.begin(), out.end());
    return out;
}

Result<bool> recover_take(const fs::path& dir)
{
    auto lock = FolderLock::try_acquire(dir);
    std::error_code ec;
    const fs::path screen = dir / "screen.mp4";
    if (!lock || fs::exists(dir / "project.json", ec) || !is_file(screen))
        return false;
    struct stat st;
    if (::stat(screen.c_str(), &st) != 0 || st.st_size == 0)
        return fail("screen.mp4 is empty");

    if (auto plain = media::make_plain_mp4(screen); !plain)
        return fail("screen.mp4: " + plain.error());
    auto video = media::probe_video_file(screen.string());
    if (!video)
        return fail("screen.mp4: " + video.error());

    TakeFacts take;
    take.duration_ms = video->video_end_ms;
    take.width = video->width;
    take.height = video->height;
    take.has_system_audio = video->has_audio;
    take.bounds = project::Rect{0, 0, double(video->width), double(video->height)};
    // The take ended about when its file was last written.
    take.created = local_time_of(st.st_mtim.tv_sec);
    take.screen_start_unix_ms = double(st.st_mtim.tv_sec) * 1000.0 - take.duration_ms;

    std::optional<inputlog::JournalContent> journal;
    if (auto text = read_whole_file(dir / inputlog::kJournalName))
        journal = inputlog::read_input_journal(*text);
    std::optional<double> started;
    if (journal) {
        take.bounds = journal->log.bounds;
        started = journal->started_unix_ms;
        if (started)
            take.screen_start_unix_ms = *started;
    }
    if (auto text = read_whole_file(dir / "input.json")) {
        // The stop wrote it before it failed: it is the whole log.
        if (auto log = project::parse_input_log(*text))
            take.bounds = log->bounds;
    } else {
        project::InputLog log = journal ? std::move(journal->log) : project::default_input_log();
        log.bounds = take.bounds;
        if (Outcome w = write_file_atomic(dir / "input.json", project::write_input_log(log)); !w)
            return std::move(w).take_error();
    }
    take.camera = stream_file(dir, "camera");
    take.camera_offset_ms = recovered_offset_ms(dir, take.camera, started);
    take.mic = recovered_mic(dir);
    take.mic_offset_ms = 0;
    if (Outcome w = save_first_project(dir, take); !w)
        return std::move(w).take_error();
    fs::remove(dir / inputlog::kJournalName, ec);
    return true;
}

void start_take_recovery(fs::path projects_dir)
{
    auto run = [projects_dir = std::move(projects_dir)] {
        set_thread_name("kestrelvane-recover");
        for (const fs::path& dir : unfinished_takes(projects_dir)) {
            auto done = recover_take(dir);
            if (!done)
                std::fprintf(stderr, "[recovery] %s: left as it is: %s\n", dir.c_str(), done.error().c_str());
            else if (*done)
                std::fprintf(stderr, "[recovery] %s: the unfinished take is a project now\n", dir.c_str());
        }
    };
    try {
        std::thread(std::move(run)).detach();
    } catch (const std::system_error& e) {
        std::fprintf(stderr, "[recovery] not started: %s\n", e.what());
    }
}

}  // namespace kv::commands

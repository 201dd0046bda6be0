#include "whisper_fixtures.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>

namespace kv::test {
namespace {

namespace stdfs = std::filesystem;

constexpr const char* kVersion = "v2";  // bump when a recipe changes

std::string recipe(const std::string& name, const std::string& out) {
    const std::string script = std::string(KV_WHISPER_TEST_DIR) + "/make_random_model.py";
    if (name == "random.en.bin") return "python3 " + script + " " + out;
    if (name == "random.bin") return "python3 " + script + " --multilingual " + out;
    if (name == "spoken.wav")
        return "espeak-ng -s 150 -w " + out + ".raw.wav \"" + kSpokenWords + "\" && sox " + out +
               ".raw.wav -r 44100 -c 2 -t wav " + out + " && rm -f " + out + ".raw.wav";
    if (name == "silence.wav") return "sox -n -r 8000 -c 1 -t wav " + out + " trim 0 1";
    if (name == "empty.wav") return "sox -n -r 16000 -c 1 -t wav " + out + " trim 0 0";
    if (name == "minute.wav") {
        std::string text;
        for (int i = 0; i < 14; ++i)
            text += "This is sentence number " + std::to_string(i + 1) +
                    " of a recording that shows how captions are made from speech. ";
        return "espeak-ng -s 160 -w " + out + ".raw.wav \"" + text + "\" && sox " + out + ".raw.wav -t wav " + out +
               " trim 0 60 && rm -f " + out + ".raw.wav";
    }
    std::fprintf(stderr, "unknown fixture %s\n", name.c_str());
    std::abort();
}

}  // namespace

std::string whisper_fixture(const std::string& name) {
    static std::mutex in_process;
    std::lock_guard guard(in_process);
    const stdfs::path root =
        stdfs::temp_directory_path() / ("kv-whisper-fixtures-" + std::string(kVersion) + "-" + std::to_string(::getuid()));
    stdfs::create_directories(root);
    const stdfs::path target = root / name;
    if (stdfs::exists(target)) return target.string();

    // Other test processes may be making the same file: one at a time.
    const int lock = ::open((root / (name + ".lock")).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (lock < 0 || ::flock(lock, LOCK_EX) != 0) std::abort();
    if (!stdfs::exists(target)) {
        const stdfs::path temp = root / (".tmp-" + std::to_string(::getpid()) + "-" + name);
        const std::string cmd = recipe(name, temp.string());
        if (std::system(cmd.c_str()) != 0 || !stdfs::exists(temp)) {
            std::fprintf(stderr, "fixture %s failed: %s\n", name.c_str(), cmd.c_str());
            std::abort();
        }
        stdfs::rename(temp, target);
    }
    ::flock(lock, LOCK_UN);
    ::close(lock);
    return target.string();
}

}  // namespace kv::test

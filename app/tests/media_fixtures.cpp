#include "media_fixtures.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <map>
#include <mutex>
#include <vector>

namespace kv::test {
namespace {

namespace stdfs = std::filesystem;

// Bump when a recipe changes, so that older files are not reused.
constexpr const char* kVersion = "v4";

// Three bands left to right, each an octal digit of the frame number, as a
// luma level 16 + 32 × digit.
const char* kBands =
    "geq=lum='if(lt(X,W/3),mod(N,8),if(lt(X,2*W/3),mod(floor(N/8),8),mod(floor(N/64),8)))*32+16':"
    "cb=128:cr=128";

std::string recipe(const std::string& name, const std::string& out, const std::string& dir) {
    const std::string ff = "ffmpeg -nostdin -hide_banner -loglevel error -y ";
    const std::string x264 = " -c:v libx264 -preset ultrafast -crf 12 -pix_fmt yuv420p ";
    auto bands = [&](const char* size, int fps, double secs) {
        return "-f lavfi -i \"color=c=black:s=" + std::string(size) + ":r=" + std::to_string(fps) +
               ":d=" + std::to_string(secs) + "," + kBands + "\" ";
    };
    if (name == "frames.mp4")
        return ff + bands("320x240", 30, 10) + x264 + "-g 30 -movflags +faststart " + out;
    if (name == "hd.mp4")
        return ff + "-f lavfi -i testsrc2=s=1920x1080:r=30:d=0.1" + x264 + out;
    if (name == "wxga.mp4")
        return ff + "-f lavfi -i testsrc2=s=1366x768:r=30:d=0.1" + x264 + out;
    if (name == "offset.mkv")
        return ff + bands("320x240", 30, 4) + "-vf setpts=PTS+0.5/TB" + x264 + "-g 30 " + out;
    if (name == "gap.mkv")
        return ff + bands("320x240", 10, 4) +
               "-vf \"settb=1/1000,setpts='if(gte(N,20),N+30,N)*100'\" -fps_mode passthrough" + x264 +
               "-g 10 " + out;
    if (name == "camera.webm")
        return ff + bands("320x240", 30, 3) +
               "-c:v libvpx -b:v 2M -g 30 -f webm -live 1 pipe:1 > " + out;
    if (name == "tail.mp4") {
        const std::string src = media_fixture("frames.mp4");
        const auto size = stdfs::file_size(src);
        return "head -c " + std::to_string(size * 6 / 10) + " " + src + " > " + out;
    }
    if (name == "red_hd.mp4")  // untagged, made with the BT.709 limited-range matrix
        return ff + "-f lavfi -i color=c=red:s=1280x720:r=30:d=0.1 "
                    "-vf scale=out_color_matrix=bt709:out_range=tv" + x264 + out;
    if (name == "red_sd.mp4")  // untagged, made with the BT.601 limited-range matrix
        return ff + "-f lavfi -i color=c=red:s=320x240:r=30:d=0.1 "
                    "-vf scale=out_color_matrix=bt601:out_range=tv" + x264 + out;
    // "sized-<W>x<H>.mp4" (H.264, even sizes) and "sized-<W>x<H>.webm" (VP8,
    // any size): 1 s at 30 fps showing frame numbers.
    if (name.starts_with("sized-")) {
        const std::size_t dot = name.rfind('.');
        const std::string size = name.substr(6, dot - 6);
        // The colour source rounds 4:2:0 sizes down to even: draw in 4:4:4.
        const std::string body = "-f lavfi -i \"color=c=black:s=" + size + ":r=30:d=1,format=yuv444p," +
                                 kBands + ",format=yuv420p\" ";
        if (name.ends_with(".webm")) return ff + body + "-c:v libvpx -b:v 1M -g 30 " + out;
        return ff + body + x264 + "-g 30 " + out;
    }
    if (name == "tiny.mkv")
        return ff + "-f lavfi -i color=c=gray:s=2x2:r=5:d=1 -vf scale=1:1 -c:v ffv1 " + out;
    if (name == "tone.wav")
        return ff + "-f lavfi -i \"aevalsrc=0.25*sin(2*PI*440*t):s=44100:d=1\" -c:a pcm_f32le " + out;
    if (name == "left.wav")
        return ff + "-f lavfi -i \"aevalsrc=0.5*sin(2*PI*440*t)|0:s=48000:d=1\" -c:a pcm_f32le " + out;
    if (name == "six.wav")
        return ff + "-f lavfi -i \"aevalsrc=0.1|0.2|0.3|0.4|0.5|0.6:s=48000:d=0.5:c=5.1\" "
                    "-c:a pcm_f32le " + out;
    if (name == "speech.wav")
        return "espeak-ng -w " + out + " \"one two three, testing the microphone\"";
    const std::string speech = (name.starts_with("speech.")) ? media_fixture("speech.wav") : "";
    if (name == "speech.webm")
        return ff + "-i " + speech + " -ar 48000 -c:a libopus -f webm " + out;
    if (name == "speech.m4a")
        return ff + "-i " + speech + " -c:a aac -f mp4 " + out;
    if (name == "speech.ogg")
        return ff + "-i " + speech + " -c:a libvorbis -f ogg " + out;
    std::fprintf(stderr, "unknown fixture %s\n", name.c_str());
    std::abort();
}

stdfs::path fixture_root() {
    return stdfs::temp_directory_path() /
           ("kv-media-fixtures-" + std::string(kVersion) + "-" + std::to_string(::getuid()));
}

}  // namespace

std::string media_fixture(const std::string& name) {
    static std::recursive_mutex in_process;
    std::lock_guard guard(in_process);
    const stdfs::path root = fixture_root();
    stdfs::create_directories(root);
    const stdfs::path target = root / name;
    if (stdfs::exists(target)) return target.string();

    // Other test processes may be making the same file: one at a time.
    const int lock = ::open((root / (name + ".lock")).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (lock < 0 || ::flock(lock, LOCK_EX) != 0) std::abort();
    if (!stdfs::exists(target)) {
        const stdfs::path temp = root / (".tmp-" + std::to_string(::getpid()) + "-" + name);
        const std::string cmd = recipe(name, temp.string(), root.string());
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

int frame_number(std::span<const std::uint8_t> bgra, std::uint32_t width, std::uint32_t height) {
    if (width < 6 || height < 2 || bgra.size() < std::size_t{width} * height * 4) return -1;
    int n = 0;
    int scale = 1;
    for (int band = 0; band < 3; ++band) {
        // Average a patch in the middle of the band (full-range grey).
        const std::uint32_t cx = static_cast<std::uint32_t>((band * 2 + 1) * width / 6);
        const std::uint32_t cy = height / 2;
        double sum = 0;
        int count = 0;
        for (std::uint32_t y = cy - 1; y <= cy + 1; ++y)
            for (std::uint32_t x = cx - 2; x <= cx + 2; ++x) {
                sum += bgra[(std::size_t{y} * width + x) * 4 + 1];
                ++count;
            }
        const double grey = sum / count;
        const double luma = grey * 219.0 / 255.0 + 16.0;
        const double digit = (luma - 16.0) / 32.0;
        const long d = std::lround(digit);
        if (d < 0 || d > 7 || std::fabs(digit - d) > 0.3) return -1;
        n += static_cast<int>(d) * scale;
        scale *= 8;
    }
    return n;
}

std::string read_bytes(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

std::string temp_folder(const std::string& name_hint) {
    static std::vector<stdfs::path> made;
    static std::once_flag once;
    std::call_once(once, [] {
        std::atexit([] {
            std::error_code ec;
            for (const auto& p : made) stdfs::remove_all(p, ec);
        });
    });
    std::string pattern =
        (stdfs::temp_directory_path() / ("kv-test-XXXXXX")).string();
    if (!::mkdtemp(pattern.data())) std::abort();
    const stdfs::path base(pattern);
    made.push_back(base);
    const stdfs::path dir = base / name_hint;
    stdfs::create_directories(dir);
    return dir.string();
}

int ended_process() {
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(0);
    ::waitpid(pid, nullptr, 0);
    return pid;
}

}  // namespace kv::test

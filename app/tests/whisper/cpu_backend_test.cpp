#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>

#include "media_fixtures.h"
#include "whisper/cpu_backend.h"
#include "whisper/transcribe.h"
#include "whisper_fixtures.h"

extern char** environ;

namespace kv::whisper {
namespace {

namespace stdfs = std::filesystem;

std::set<std::string> variants_in(const stdfs::path& dir) {
    std::set<std::string> out;
    for (const auto& e : stdfs::directory_iterator(dir)) {
        const std::string name = e.path().filename().string();
        if (name.starts_with("libggml-cpu-") && name.ends_with(".so"))
            out.insert(name.substr(12, name.size() - 15));
    }
    return out;
}

TEST(CpuBackend, TheBestModuleThisProcessorRunsIsChosen) {
    const stdfs::path dir = cpu_backend_dir();
    const auto variants = variants_in(dir);
    for (const char* needed : {"x64", "sse42", "sandybridge", "haswell", "skylakex"})
        EXPECT_TRUE(variants.contains(needed)) << needed << " is not built into " << dir;
    auto best = best_cpu_backend(dir);
    ASSERT_TRUE(best) << best.error();
    EXPECT_EQ(best->path, dir / ("libggml-cpu-" + best->variant + ".so"));
    for (const std::string& v : variants) {
        auto one = best_cpu_backend(dir, v);
        if (one) {
            EXPECT_LE(one->score, best->score) << v;
        }
    }
    // The baseline module runs on every x86-64 processor.
    auto baseline = best_cpu_backend(dir, "x64");
    ASSERT_TRUE(baseline) << baseline.error();
    EXPECT_GT(baseline->score, 0);
}

TEST(CpuBackend, AFolderWithoutAUsableModuleIsAClearError) {
    const stdfs::path real = cpu_backend_dir();
    const stdfs::path empty = test::temp_folder("no-modules");
    const stdfs::path fake = test::temp_folder("fake-module");
    std::ofstream(fake / "libggml-cpu-haswell.so") << "not a library";
    const stdfs::path mixed = test::temp_folder("mixed-modules");
    std::ofstream(mixed / "libggml-cpu-zen9.so") << "not a library";
    stdfs::copy_file(real / "libggml-cpu-x64.so", mixed / "libggml-cpu-x64.so");

    struct Case {
        stdfs::path dir;
        std::optional<std::string> only;
        std::string error;  // empty: x64 is chosen
    };
    const Case cases[] = {
        {empty, {}, "transcription is not available: the speech engine's processor module (libggml-cpu-*.so) is "
                    "missing from " + empty.string()},
        {real, "nosuch", "transcription is not available: the speech engine's processor module "
                         "(libggml-cpu-nosuch.so) is missing from " + real.string()},
        {fake, {}, "transcription is not available: no speech engine module in " + fake.string() +
                   " runs on this processor"},
        {mixed, {}, ""},
    };
    for (const Case& c : cases) {
        auto r = best_cpu_backend(c.dir, c.only);
        if (c.error.empty()) {
            ASSERT_TRUE(r) << r.error();
            EXPECT_EQ(r->variant, "x64");
        } else {
            ASSERT_FALSE(r) << c.dir;
            EXPECT_EQ(r.error(), c.error);
        }
    }
}

// The program and the libraries it loads at start hold no instruction beyond
// the x86-64 baseline (no VEX-encoded AVX/AVX2/FMA/F16C/AVX-512, no BMI), so
// nothing that runs before the module is chosen, static initialisers
// included, can meet one an older processor lacks.
TEST(CpuBackend, NothingOutsideTheModulesUsesNewerInstructions) {
    const stdfs::path dir = cpu_backend_dir();
    EXPECT_EQ(dir, stdfs::read_symlink("/proc/self/exe").parent_path()) << "beside the program";
    std::vector<stdfs::path> files = {dir / "kestrelvane"};
    for (const auto& e : stdfs::directory_iterator(dir)) {
        const std::string name = e.path().filename().string();
        if (!e.is_symlink() && (name.starts_with("libwhisper.so") || name.starts_with("libggml.so") ||
                                name.starts_with("libggml-base.so")))
            files.push_back(e.path());
    }
    ASSERT_EQ(files.size(), 4u) << "the program and its three speech libraries in " << dir;
    for (const stdfs::path& f : files) {
        ASSERT_TRUE(stdfs::exists(f)) << f;
        const std::string cmd = "objdump -d --no-show-raw-insn '" + f.string() +
                                "' | grep -cP '^\\s+[0-9a-f]+:\\t(v(?!err|erw)[a-z0-9]+|shlx|shrx|sarx|rorx|mulx|"
                                "pdep|pext|andn|bzhi|blsr|blsi|blsmsk)\\s'";
        FILE* p = ::popen(cmd.c_str(), "r");
        ASSERT_TRUE(p);
        long count = -1;
        EXPECT_EQ(std::fscanf(p, "%ld", &count), 1);
        ::pclose(p);
        EXPECT_EQ(count, 0) << f;
    }
}

// Run by the tests below in a process of its own: loads the processor's
// module, transcribes, and writes the module's variant (or the error) to the
// file named by KV_CPU_CHILD_OUT. It keeps to one processor (the
// KV_CPU_CHILD_INDEX-th it may use, counting round), so that children running
// side by side on a small machine do not make whisper.cpp's threads wait on
// each other.
TEST(CpuChild, DISABLED_TranscribeHere) {
    const char* out_path = std::getenv("KV_CPU_CHILD_OUT");
    const char* index = std::getenv("KV_CPU_CHILD_INDEX");
    ASSERT_TRUE(out_path && index);
    cpu_set_t allowed, one;
    ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
    CPU_ZERO(&one);
    for (int cpu = 0, seen = 0, want = std::atoi(index) % CPU_COUNT(&allowed); cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &allowed) && seen++ == want) CPU_SET(cpu, &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);

    std::ofstream out(out_path);
    const std::string dir = test::temp_folder("Take.kestrelvane");
    stdfs::copy_file(test::whisper_fixture("spoken.wav"), stdfs::path(dir) / "mic.wav");
    TranscribeRequest req;
    req.dir = dir;
    req.media.screen = "screen.wav";
    req.media.mic = "mic.wav";
    req.model = "tiny.en";
    req.language = "en";
    auto captions = transcribe_with_model(test::whisper_fixture("random.en.bin"), req, nullptr);
    if (!captions) {
        out << captions.error();
        return;
    }
    auto variant = ensure_cpu_backend();
    ASSERT_TRUE(variant);
    out << "ran on " << *variant;
}

// One run of the child test in a new process, with `env` added and, when `cpu`
// is set, under the user-mode emulator presenting that processor.
struct Child {
    std::vector<std::string> env;
    std::string cpu;
};

// Runs the children side by side and answers what each wrote, or how it ended.
std::vector<std::string> run_children(const std::vector<Child>& children) {
    test::whisper_fixture("spoken.wav");  // made here, where their tools run natively
    test::whisper_fixture("random.en.bin");
    std::vector<std::string> outs;
    std::vector<pid_t> pids;
    for (std::size_t i = 0; i < children.size(); ++i) {
        outs.push_back(test::temp_folder("child") + "/out.txt");
        std::vector<std::string> args;
        if (!children[i].cpu.empty()) args = {"qemu-x86_64", "-cpu", children[i].cpu};
        args.push_back(stdfs::read_symlink("/proc/self/exe").string());
        args.push_back("--gtest_also_run_disabled_tests");
        args.push_back("--gtest_filter=CpuChild.DISABLED_TranscribeHere");
        std::vector<std::string> vars = children[i].env;
        vars.push_back("KV_CPU_CHILD_OUT=" + outs.back());
        vars.push_back("KV_CPU_CHILD_INDEX=" + std::to_string(i));
        for (char** e = environ; *e; ++e) vars.emplace_back(*e);
        std::vector<char*> argv, envp;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& v : vars) envp.push_back(v.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
        pid_t pid = -1;
        if (posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), envp.data()) != 0) pid = -1;
        posix_spawn_file_actions_destroy(&fa);
        pids.push_back(pid);
    }
    std::vector<std::string> answers;
    for (std::size_t i = 0; i < pids.size(); ++i) {
        int status = 0;
        if (pids[i] < 0)
            answers.push_back("could not start the child");
        else if (::waitpid(pids[i], &status, 0) != pids[i])
            answers.push_back("lost the child");
        else if (WIFSIGNALED(status))
            answers.push_back("killed by signal " + std::to_string(WTERMSIG(status)));
        else if (WEXITSTATUS(status) != 0)
            answers.push_back("exit status " + std::to_string(WEXITSTATUS(status)));
        else
            answers.push_back(test::read_bytes(outs[i]));
    }
    return answers;
}

// Older processors (as the emulator presents them) get the module made for
// them and transcribe with it.
TEST(CpuBackend, OlderProcessorsTranscribeWithTheirOwnModule) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer's memory layout does not run under the emulator";
#endif
    const std::pair<std::string, std::string> cases[] = {
        {"qemu64", "x64"},               // the x86-64 baseline: SSE2, SSE3
        {"Nehalem", "sse42"},            // SSE4.2, no AVX
        {"SandyBridge", "sandybridge"},  // AVX, no AVX2
        {"Haswell", "haswell"},          // AVX2, FMA, F16C
    };
    std::vector<Child> children;
    for (const auto& c : cases) children.push_back({{}, c.first});
    const auto answers = run_children(children);
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(answers[i], "ran on " + cases[i].second) << cases[i].first;
}

// Without a module for this processor the job answers a clear error instead
// of running whisper.cpp, and the process goes on; a module can be named.
TEST(CpuBackend, WithoutAModuleTranscriptionAnswersAnError) {
    const auto answers = run_children({{{"KV_TEST_WHISPER_CPU=none"}, ""}, {{"KV_TEST_WHISPER_CPU=x64"}, ""}});
    EXPECT_EQ(answers[0], "transcription is not available: the speech engine's processor module "
                          "(libggml-cpu-none.so) is missing from " + cpu_backend_dir().string());
    EXPECT_EQ(answers[1], "ran on x64");
}

}  // namespace
}  // namespace kv::whisper

// whisper.cpp computes through ggml's CPU back-end, which is built once per
// processor generation as a loadable module (libggml-cpu-<variant>.so: x64,
// sse42, sandybridge, haswell, skylakex, ...) beside the ggml library. Before
// any whisper.cpp code runs, the best module this processor can run is
// loaded, so transcription works on every x86-64 processor and never meets
// an instruction the processor lacks. Nothing else in the program holds
// whisper.cpp's vector code.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace kv::whisper {

struct CpuBackend {
    std::filesystem::path path;
    std::string variant;  // the file name's part after "libggml-cpu-"
    int score = 0;        // the module's own rating of this processor; 0: cannot run here
};

// The folder the modules are loaded from: the one that holds the ggml
// library this process runs (its own installation, never a path that input,
// the environment or the working folder could name).
std::filesystem::path cpu_backend_dir();

// The best module in `dir` for this processor: each regular file named
// libggml-cpu-<variant>.so rates the processor and the highest rating above 0
// wins. With `only`, just that variant is considered. Loads nothing for good.
// Error: "transcription is not available: …" when no module can run here.
Result<CpuBackend> best_cpu_backend(const std::filesystem::path& dir, std::optional<std::string_view> only = {});

// Loads the best module of `cpu_backend_dir()` into ggml once per process and
// answers its variant; later calls answer the same. A failure is not kept, so
// a later call tries again. The environment variable KV_TEST_WHISPER_CPU (for
// tests) limits the choice to the variant it names. Thread-safe.
Result<std::string> ensure_cpu_backend();

}  // namespace kv::whisper

// The microphone file of a take: mono sound written to both channels of an
// AAC stereo track in an MP4 file ("mic.m4a"). The file is written in
// fragments of about a second (media/mp4_fragments.h), so that a program
// killed during the take leaves a file that plays up to its last second;
// finishing gives it the plain form.
//
// Failures read "<step label>: <library message> (0x<code>)" with the labels
// "create file", "audio type", "audio stream", "audio encoder", "start
// writing" when opening, "audio buffer" and "encode audio" per block, and
// "finish file" when finishing. Not thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "common/result.h"

namespace kv::media {

class MicWriter {
public:
    // Creates or truncates the file at `path` and writes its header; `rate`
    // is the sample rate of what is written (44,100 or 48,000 Hz).
    static Result<std::unique_ptr<MicWriter>> open(const std::string& path, std::uint32_t rate);

    // Released without finishing, the file stays in fragments, without the
    // last (unfinished) one.
    ~MicWriter();
    MicWriter(const MicWriter&) = delete;
    MicWriter& operator=(const MicWriter&) = delete;

    // Appends `n` samples, each one to both channels.
    Outcome write(const float* mono, std::size_t n);
    // Appends `n` samples of silence.
    Outcome write_silence(std::size_t n);
    // The samples written so far.
    std::int64_t written() const;
    // Encodes what is left, completes the file and gives it the plain form
    // (a file that keeps its fragments is reported on standard error and
    // still counts as finished).
    Outcome finish();

private:
    struct Impl;
    explicit MicWriter(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace kv::media

// Decodes the sound of a media file into one mono channel of 32-bit floats
// (the mean of the file's channels) at the file's own sample rate, whatever
// the container, codec and channel layout.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/result.h"

namespace kv::media {

struct DecodedTrack {
    std::vector<float> samples;  // one per frame, nominally in [-1, 1]
    std::uint32_t rate = 0;      // Hz
};

// Decodes the file the way every caller should: the strict track decoder
// first; when it fails, the lenient file decoder, whose track (possibly empty)
// is then the result; when both fail, the first decoder's error.
Result<DecodedTrack> decode_audio(const std::string& path);

// The same for a file already open as `fd` (read from its current position to
// the end; not closed); `name` gives the format hint, `fallback_path` is what
// the lenient decoder opens.
Result<DecodedTrack> decode_audio_fd(int fd, const std::string& name, const std::string& fallback_path);

// The strict track decoder: reads the file through a 64 KiB buffer, probes the
// container with the file name's extension as a hint, and decodes the default
// audio track. Packets that fail to decode are skipped; a failed read ends
// the track with what was decoded so far. Errors: the system's
// message when the file cannot be opened or read;
// "unsupported feature: core (probe): no suitable format reader found";
// "no audio track"; "not an audio codec";
// "unsupported feature: core (codec): unsupported audio codec";
// "no audio decoded" when no sample came out; otherwise FFmpeg's text.
Result<DecodedTrack> decode_audio_track(const std::string& path);
Result<DecodedTrack> decode_audio_track_fd(int fd, const std::string& name);

// The lenient file decoder: opens the path itself, decodes the first audio
// stream and returns its samples even when there are none, with the stream's
// rate. Errors are labelled: "open audio: …", "decoder: …", or
// "no audio track".
Result<DecodedTrack> decode_audio_file(const std::string& path);

// The sound of a file read piece by piece from its first sample on, with its
// channels kept: 32-bit float samples per channel at the file's own rate.
// Memory stays that of one decoded packet whatever the file's length.
class AudioStream {
public:
    // Opens the file's default audio track. Errors as for decode_audio_track
    // (the system's message, "no audio track", the unsupported texts).
    static Result<std::unique_ptr<AudioStream>> open(const std::string& path);
    ~AudioStream();
    AudioStream(const AudioStream&) = delete;
    AudioStream& operator=(const AudioStream&) = delete;

    std::uint32_t rate() const;
    unsigned channels() const;
    // The next frame read() would hand out.
    std::uint64_t position() const;
    // The track's length in frames as its container states it (0 when it
    // does not): a size to make room for, not a promise.
    std::uint64_t stated_frames() const;
    // Skips forward to frame `from` (never back: a `from` before position()
    // is an error) and appends up to `n` frames to each of the channels()
    // vectors of `out`. Answers the frames appended: fewer than `n` only at
    // the end of the track. Packets that fail to decode are skipped, as in
    // decode_audio_track.
    Result<std::size_t> read(std::uint64_t from, std::size_t n, std::vector<std::vector<float>>& out);

private:
    struct Impl;
    explicit AudioStream(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace kv::media

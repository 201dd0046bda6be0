// Decoded sound of a project file, served in pieces through the frame scheme
// so that a page never holds a whole recording's sound:
//
//   /pcm?d=<folder>&f=<file name>&from=<frame>&n=<frames>
//
// 200: a 24-byte head (little-endian 32-bit: sample rate, channel count,
// frames in this answer, 1 when the track ends within it, the track's length
// in frames as its container states it or 0, and 0) and then each channel's
// 32-bit float samples in turn. 422: the reason as text (the file
// cannot be opened or decoded). 400: a request that names no file of a
// project folder. Reading on from where the last request of a file ended
// continues its decoder; reading back starts it over.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "shell/http.h"

namespace kv::kvscheme {

// Bytes before the samples of a 200 answer.
inline constexpr std::size_t kPcmHead = 24;

// Largest `n` one request may ask for (one minute at 48 kHz).
inline constexpr std::uint64_t kMaxPcmFrames = 48000 * 60;

// Queues one request; it is answered on the decoding thread.
void queue_pcm_request(std::string dir, std::string name, std::uint64_t from, std::uint64_t n,
                       shell::Responder responder);

// Answers one request at once on the calling thread (for tests).
shell::HttpResponse pcm_answer(const std::string& dir, const std::string& name, std::uint64_t from, std::uint64_t n);

// Decoders kept open between requests.
std::size_t open_pcm_streams();

// Closes every decoder kept between requests.
void close_pcm_streams();

}  // namespace kv::kvscheme

// Process-wide and per-thread set-up of the media libraries.
//
// FFmpeg needs no per-process start and no per-thread initialisation; what is
// left of the idea on Linux:
//  - start_media(): once per process, routes FFmpeg's log into our standard
//    error with a "[ffmpeg/<component>] " prefix and sets its level from the
//    environment variable KV_LOG_FFMPEG ("quiet", "error" (default), "warning",
//    "info", "verbose", "debug"). Every user of FFmpeg calls it first; it is
//    cheap after the first call and never undone.
//  - per thread: each thread that encodes JPEG owns one TurboJPEG compressor,
//    made on its first encoding and destroyed when the thread ends
//    (jpeg/jpeg_encoder.h); each thread that converts decoded pictures keeps
//    one cached pixel converter (video_reader.cpp). Nothing is shared between
//    threads, so encodings and conversions run in parallel without locks.
#pragma once

#include <string>
#include <string_view>

namespace kv::media {

void start_media();

// The text of a failed FFmpeg call: the step label, ": ", FFmpeg's message
// for the code with trailing white space removed, a blank and the code as
// "(0x" and eight upper-case hexadecimal digits ")"; the code alone, without
// parentheses, when FFmpeg has no message for it.
std::string av_step_error(std::string_view label, int averror);

}  // namespace kv::media

// Small media files for the tests, made on first use with the ffmpeg tool,
// sox or espeak-ng and kept in one folder under the system's temporary folder
// that every test process of a run shares (ctest starts one per test).
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace kv::test {

// The path of the named fixture, generating it when missing. Aborts the test
// program when the tool fails. Names:
//   frames.mp4      320x240 H.264, 30 fps, 10 s, key frame every second;
//                   each frame shows its number (see frame_number)
//   hd.mp4          1920x1080 H.264, 3 frames at 30 fps
//   wxga.mp4        1366x768 H.264, 3 frames
//   offset.mkv      like frames.mp4 (4 s), first frame at 0.5 s
//   gap.mkv         10 fps: 0..1.9 s, a 3 s gap, then 5.0..6.9 s
//   camera.webm     320x240 VP8, 30 fps, 3 s, written as a stream
//                   (no cues, no duration), frame numbers shown
//   tail.mp4        frames.mp4 with its last 40 % cut off
//   red_hd.mp4      1280x720 pure red, BT.709 limited range, colour not tagged
//   red_sd.mp4      320x240 pure red, BT.601 limited range, colour not tagged
//   tiny.mkv        1x1 FFV1 video
//   sized-WxH.mp4   W×H H.264 (even sizes), 30 fps, 1 s, frame numbers shown
//   sized-WxH.webm  the same in VP8, which allows odd sizes
//   tone.wav        mono 44100 Hz, 1 s, sine 440 Hz at 0.25
//   left.wav        stereo 48000 Hz, 1 s, sine on the left only, right silent
//   six.wav         5.1 48000 Hz, 0.5 s, channel c holds the constant (c+1)/10
//   speech.webm     spoken words, Opus in WebM, 48000 Hz
//   speech.m4a      the same words, AAC in MP4
//   speech.ogg      the same words, Vorbis in Ogg
std::string media_fixture(const std::string& name);

// The frame number shown by a picture of frames.mp4, offset.mkv or
// camera.webm (three grey bands, octal digits), or -1 when unreadable.
int frame_number(std::span<const std::uint8_t> bgra, std::uint32_t width, std::uint32_t height);

// The whole content of a file ("" when it cannot be read).
std::string read_bytes(const std::string& path);

// A fresh empty folder under the system's temporary folder, removed at exit.
std::string temp_folder(const std::string& name_hint);

// The process id of a child that has already ended: temporary files named
// after it are those of a killed writer.
int ended_process();

}  // namespace kv::test

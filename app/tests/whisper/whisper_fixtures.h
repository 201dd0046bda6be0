// Files the speech tests make on first use and share between the test
// processes of a run: random-weight models and spoken audio.
#pragma once

#include <string>

namespace kv::test {

// The path of the named fixture, made when missing (aborts when its tool
// fails). Names:
//   random.en.bin     random-weight English-only model (51864 tokens)
//   random.bin        random-weight multilingual model (51865 tokens)
//   spoken.wav        espeak-ng speech, stereo 44100 Hz, about 3 s
//   silence.wav       one second of silence, mono 8000 Hz
//   empty.wav         a WAV file with no samples
//   minute.wav        about 60 s of espeak-ng speech, mono 22050 Hz
std::string whisper_fixture(const std::string& name);

// The words spoken in spoken.wav.
inline constexpr const char* kSpokenWords = "Hello and welcome. Today we record the screen.";

}  // namespace kv::test

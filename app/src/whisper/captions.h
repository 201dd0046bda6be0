// From recognised speech to captions, without whisper.cpp: bringing samples to
// 16 kHz, turning one-word segments into words, evening out word times and
// grouping words into short captions. All times are milliseconds of recording
// (source) time.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kv::whisper {

inline constexpr std::uint32_t kWhisperRate = 16000;  // Hz, what whisper.cpp takes

struct RecognisedWord {
    std::string text;
    double startMs = 0.0;
    double endMs = 0.0;
    bool operator==(const RecognisedWord&) const = default;
};

struct TranscriptSegment {
    std::string text;                 // the words joined by single spaces
    double startMs = 0.0;             // the first word's start
    double endMs = 0.0;               // the last word's end plus the hold
    std::vector<double> wordStarts;   // one per word
    bool operator==(const TranscriptSegment&) const = default;
};

// Box-average resampling to 16 kHz: output sample i is the mean (summed in
// 32-bit floats) of input samples [trunc(i·r), trunc((i+1)·r)) with
// r = rate / 16000, at least one sample wide and cut at the input's end. Shrinks
// rates above 16 kHz and stretches (repeats samples of) rates below it.
// 16 kHz input is returned unchanged; a rate of 0 gives no samples.
std::vector<float> resample_to_16k(std::vector<float> samples, std::uint32_t rate);

// One segment as whisper.cpp reports it: its text bytes and its times in
// 10 ms units.
struct RawSegment {
    std::string_view text;
    std::int64_t t0 = 0, t1 = 0;
};

// The word of one segment, or none when it is not speech: empty after trimming
// Unicode white space, a special token ("[_…"), a remark in parentheses or
// brackets, or music ("♪…"); or when it ends before the recording does
// (end ≤ 0 after subtracting `offset_ms`). Invalid UTF-8 becomes U+FFFD.
std::optional<RecognisedWord> segment_word(const RawSegment& seg, double offset_ms);

// Evens out word times: every word lasts at least 40 ms, words never overlap,
// and each starts at least 40 ms after the one before.
std::vector<RecognisedWord> space_word_starts(std::span<const RecognisedWord> words);

// Groups words into captions of at most 3 words and (unless one word) fewer
// than 25 characters, closing at pauses over 450 ms and at sentence ends
// (". ? !", and ", : ; —" once the group has two words), then holds each
// caption 320 ms longer, up to the next caption's start.
std::vector<TranscriptSegment> build_caption_segments(std::span<const RecognisedWord> words);

// Length in Unicode scalar values of valid UTF-8.
std::size_t scalar_count(std::string_view utf8);

// The answer of whisper_transcribe: a compact JSON list of
// {text, startMs, endMs, wordStarts}; non-finite numbers are written as null.
std::string write_segments(std::span<const TranscriptSegment> segments);

}  // namespace kv::whisper

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

#include "whisper/captions.h"

namespace kv::whisper {
namespace {

std::vector<float> ramp(std::size_t n) {
    std::vector<float> v(n);
    std::iota(v.begin(), v.end(), 0.0f);
    return v;
}

TEST(Resample, BoxAverageShrinksAndStretches) {
    // 44.1 kHz: r = 2.75625, so output 0 averages inputs 0..1 and output 1 inputs 2..4.
    const auto cd = resample_to_16k(ramp(44100), 44100);
    ASSERT_EQ(cd.size(), 16000u);
    EXPECT_FLOAT_EQ(cd[0], 0.5f);
    EXPECT_FLOAT_EQ(cd[1], 3.0f);
    EXPECT_FLOAT_EQ(cd[15999], (44097.0f + 44098.0f + 44099.0f) / 3);  // [44097, 44100)

    // 8 kHz: every sample twice.
    const auto phone = resample_to_16k({0.25f, -0.5f, 1.0f}, 8000);
    EXPECT_EQ(phone, (std::vector<float>{0.25f, 0.25f, -0.5f, -0.5f, 1.0f, 1.0f}));

    // 16 kHz is passed through untouched; 48 kHz averages threes.
    EXPECT_EQ(resample_to_16k({0.1f, 0.2f, 0.3f}, 16000), (std::vector<float>{0.1f, 0.2f, 0.3f}));
    EXPECT_EQ(resample_to_16k(ramp(7), 48000), (std::vector<float>{1.0f, 4.0f}));

    // 22.05 kHz (espeak-ng's rate) keeps the length in proportion.
    EXPECT_EQ(resample_to_16k(ramp(22050 * 3), 22050).size(), 48000u);

    // Nothing to make.
    EXPECT_TRUE(resample_to_16k({}, 44100).empty());
    EXPECT_TRUE(resample_to_16k(ramp(10), 0).empty());
}

TEST(SegmentWords, KeepsSpeechAndDropsTheRest) {
    struct Case {
        std::string text;
        std::optional<std::string> word;
    };
    const Case cases[] = {
        {" hello\n", "hello"},
        {"\xC2\xA0\xE3\x80\x80world,\t", "world,"},      // no-break and ideographic spaces
        {"caf\xE9", "caf\xEF\xBF\xBD"},                  // invalid UTF-8 becomes U+FFFD
        {"(", "("},                                       // a lone parenthesis is a word
        {"[", "["},
        {"(yes", "(yes"},
        {"", std::nullopt},
        {" \n ", std::nullopt},
        {"[_BEG_]", std::nullopt},
        {"[_", std::nullopt},
        {"(laughs)", std::nullopt},
        {" [Music] ", std::nullopt},
        {"\xE2\x99\xAA la la", std::nullopt},            // ♪
    };
    for (const Case& c : cases) {
        auto w = segment_word({c.text, 10, 20}, 0);
        if (!c.word) {
            EXPECT_FALSE(w) << c.text;
        } else {
            ASSERT_TRUE(w) << c.text;
            EXPECT_EQ(w->text, *c.word);
            EXPECT_EQ(w->startMs, 100);
            EXPECT_EQ(w->endMs, 200);
        }
    }
}

TEST(SegmentWords, MicrophoneOffsetMovesWordsOntoTheRecording) {
    // The microphone started 1500 ms before the screen.
    EXPECT_FALSE(segment_word({"early", 120, 140}, 1500));  // 1200-1400 ms ends before the recording
    EXPECT_FALSE(segment_word({"edge", 120, 150}, 1500));   // ends exactly at 0
    auto w = segment_word({"late", 120, 170}, 1500);
    ASSERT_TRUE(w);
    EXPECT_EQ(*w, (RecognisedWord{"late", 0, 200}));
}

TEST(SpaceWordStarts, WordsLastFortyMillisecondsAndNeverOverlap) {
    using W = std::vector<RecognisedWord>;
    struct Case {
        W in, out;
    };
    const Case cases[] = {
        {{{"a", 100, 120}, {"b", 110, 300}}, {{"a", 100, 140}, {"b", 140, 300}}},
        {{{"a", 0, 500}, {"b", 200, 400}}, {{"a", 0, 200}, {"b", 200, 400}}},
        {{{"a", 300, 250}}, {{"a", 300, 340}}},
        {{{"a", 500, 600}, {"b", 100, 200}}, {{"a", 500, 600}, {"b", 600, 640}}},  // out of order
        {{{"a", 0, NAN}}, {{"a", 0, 40}}},  // an undefined end takes the other operand
    };
    for (const Case& c : cases) EXPECT_EQ(space_word_starts(c.in), c.out);
}

TEST(CaptionGroups, CloseOnSizePausesAndPunctuationThenHold) {
    using W = std::vector<RecognisedWord>;
    using C = std::vector<TranscriptSegment>;
    struct Case {
        const char* what;
        W words;
        C captions;
    };
    const Case cases[] = {
        {"three words, the hold stops at the next start",
         {{"So", 0, 200}, {"today", 250, 600}, {"we're", 650, 900}, {"going", 950, 1200}},
         {{"So today we're", 0, 950, {0, 250, 650}}, {"going", 950, 1520, {950}}}},
        {"a comma does not close a one-word group",
         {{"Hello,", 0, 300}, {"world.", 350, 700}, {"Next", 800, 1000}},
         {{"Hello, world.", 0, 800, {0, 350}}, {"Next", 800, 1320, {800}}}},
        {"a pause of more than 450 ms",
         {{"Yes", 0, 300}, {"indeed", 800, 1100}},
         {{"Yes", 0, 620, {0}}, {"indeed", 800, 1420, {800}}}},
        {"25 characters close the group",
         {{"abcdefghij", 0, 100}, {"abcdefghijk", 140, 200}, {"ab", 240, 300}},
         {{"abcdefghij abcdefghijk", 0, 240, {0, 140}}, {"ab", 240, 620, {240}}}},
        {"characters are counted, not bytes",
         {{"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", 0, 100},
          {"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", 140, 200}},
         {{"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9 "
           "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9",
           0, 520, {0, 140}}}},
        {"a full stop behind a closing quote closes",
         {{"\"Stop.\"", 0, 100}, {"Go", 140, 200}},
         {{"\"Stop.\"", 0, 140, {0}}, {"Go", 140, 520, {140}}}},
        {"(yes) ends with a letter once the parenthesis is set aside",
         {{"(yes)", 0, 100}, {"maybe", 140, 200}},
         {{"(yes) maybe", 0, 520, {0, 140}}}},
        {"an em dash closes a group of two",
         {{"well", 0, 100}, {"then\xE2\x80\x94", 140, 200}, {"no", 240, 300}},
         {{"well then\xE2\x80\x94", 0, 240, {0, 140}}, {"no", 240, 620, {240}}}},
        {"nothing to group", {}, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(build_caption_segments(c.words), c.captions) << c.what;
}

TEST(CaptionGroups, AnswerIsCompactJsonWithNullForNonFinite) {
    const TranscriptSegment segs[] = {{"Hi \"you\"", 0, 1500.5, {0, 700}}, {"x", NAN, INFINITY, {}}};
    EXPECT_EQ(write_segments(segs),
              "[{\"text\":\"Hi \\\"you\\\"\",\"startMs\":0.0,\"endMs\":1500.5,\"wordStarts\":[0.0,700.0]},"
              "{\"text\":\"x\",\"startMs\":null,\"endMs\":null,\"wordStarts\":[]}]");
    EXPECT_EQ(write_segments({}), "[]");
}

}  // namespace
}  // namespace kv::whisper

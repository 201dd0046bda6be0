#include <gtest/gtest.h>

#include <cmath>

#include "capture/session.h"
#include "commands/recording_names.h"
#include "common/step_error.h"
#include "common/thread_name.h"

using namespace kv;
using namespace kv::commands;

TEST(RecordingNames, FolderAndProjectNames)
{
    std::tm t{};
    t.tm_year = 125, t.tm_mon = 2, t.tm_mday = 7, t.tm_hour = 9, t.tm_min = 5, t.tm_sec = 2;
    EXPECT_EQ(recording_folder_name(t), "Recording 2025-03-07 09.05.02.kestrelvane");
    EXPECT_EQ(local_stamp(t), "2025-03-07 09.05.02");
    EXPECT_EQ(project_name_for("/p/Recording 2025-03-07 09.05.02.kestrelvane"), "Recording 2025-03-07 09.05.02");
    EXPECT_EQ(project_name_for("/p/plain"), "plain");
    EXPECT_EQ(project_name_for("/p/a.b.c"), "a.b");
    EXPECT_EQ(project_name_for("/p/bad\xff.kestrelvane"), "bad\xEF\xBF\xBD");
    EXPECT_EQ(capture::numbered_folder_name("Recording 2025-03-07 09.05.02.kestrelvane", 2),
              "Recording 2025-03-07 09.05.02 (2).kestrelvane");
    EXPECT_EQ(capture::numbered_folder_name("x.kestrelvane", 1), "x.kestrelvane");
}

TEST(RecordingNames, ProjectId)
{
    struct Case {
        double ms;
        const char* id;
    };
    const Case cases[] = {
        {0, "3a1d2e7"},
        {1741334702123.0, nullptr},
        {-5, "3a1d2e7"},
        {std::nan(""), "3a1d2e7"},
        {1e30, "fffffffffc5e2d18"},
    };
    for (const auto& c : cases) {
        if (c.id) {
            EXPECT_EQ(project_id_for(c.ms), c.id) << c.ms;
        }
    }
    // Only whole milliseconds count.
    EXPECT_EQ(project_id_for(1741334702123.0), project_id_for(1741334702123.75));
    char want[32];
    std::snprintf(want, sizeof want, "%llx", 1741334702123ull ^ 0x3A1D2E7ull);
    EXPECT_EQ(project_id_for(1741334702123.0), want);
}

TEST(RecordingNames, OffsetsDurationAndExtensions)
{
    EXPECT_DOUBLE_EQ(stream_offset_ms(1000.0, 1250.0, true), -250.0);
    EXPECT_DOUBLE_EQ(stream_offset_ms(1000.0, std::nullopt, true), 0.0);
    EXPECT_DOUBLE_EQ(stream_offset_ms(1000.0, 1250.0, false), 0.0);
    EXPECT_DOUBLE_EQ(duration_ms(30'400'000), 3040.0);
    for (const char* ok : {"webm", "m4a", "mp4", "MP4"})
        EXPECT_TRUE(valid_stream_extension(ok)) << ok;
    for (const char* bad : {"", "../x", "a/b", "we bm", "m4a\n", "x.y", "abcdefghijklmnopq", "\xc3\xa9"})
        EXPECT_FALSE(valid_stream_extension(bad)) << bad;
}

TEST(RecordingNames, LossyUtf8)
{
    EXPECT_EQ(lossy_utf8("caf\xc3\xa9"), "caf\xc3\xa9");
    EXPECT_EQ(lossy_utf8("a\xc0\xafz"), "a\xEF\xBF\xBD\xEF\xBF\xBDz");  // overlong
    EXPECT_EQ(lossy_utf8("\xed\xa0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // surrogate
}

TEST(StepError, Form)
{
    EXPECT_EQ(step_error_text("finish file", "Invalid argument", 0xFFFFFFEA), "finish file: Invalid argument (0xFFFFFFEA)");
    EXPECT_EQ(step_error_text("audio start", "", 9), "audio start: (0x00000009)");
    EXPECT_EQ(step_error_text("frame pool", "msg \r\n\t ", 1), "frame pool: msg (0x00000001)");
}

TEST(ThreadNames, CutToFifteenBytes)
{
    EXPECT_EQ(os_thread_name("kestrelvane-capture-pump"), "kestrelvane-cap");
    EXPECT_EQ(os_thread_name("kestrelvane-input"), "kestrelvane-inp");
    EXPECT_EQ(os_thread_name("kestrelvane-keys"), "kestrelvane-key");
    EXPECT_EQ(os_thread_name("kestrelvane-meter"), "kestrelvane-met");
    EXPECT_EQ(os_thread_name("kestrelvane-grab"), "kestrelvane-gra");
}

// Takes written in fragments: what a kill leaves plays, and the plain form
// made from it (at the stop, or later) holds exactly the same packets.
#include <gtest/gtest.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include <filesystem>
#include <fstream>
#include <functional>
#include <string_view>
#include <vector>

#include "media/mp4_fragments.h"
#include "media/probe.h"
#include "media/video_reader.h"
#include "media_fixtures.h"
#include "take_fixture.h"

using namespace kv;
namespace stdfs = std::filesystem;

namespace {

struct Packet {
    int stream = 0;
    std::int64_t pts = 0, dts = 0;
    int size = 0;
    bool key = false;
    std::size_t hash = 0;
    bool operator==(const Packet&) const = default;
};

std::vector<Packet> packets(const std::string& path)
{
    std::vector<Packet> out;
    AVFormatContext* fmt = nullptr;
    if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0)
        return out;
    AVPacket* pkt = av_packet_alloc();
    while (av_read_frame(fmt, pkt) >= 0) {
        std::string_view data(reinterpret_cast<const char*>(pkt->data), std::size_t(pkt->size));
        out.push_back(Packet{pkt->stream_index, pkt->pts, pkt->dts, pkt->size, bool(pkt->flags & AV_PKT_FLAG_KEY),
                             std::hash<std::string_view>{}(data)});
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    avformat_close_input(&fmt);
    return out;
}

// The types of the top-level boxes, in file order.
std::vector<std::string> top_level(const std::string& path)
{
    std::string bytes = test::read_bytes(path);
    std::vector<std::string> out;
    for (std::size_t pos = 0; bytes.size() - pos >= 8;) {
        std::uint64_t size = 0;
        for (int i = 0; i < 4; ++i)
            size = size << 8 | std::uint8_t(bytes[pos + std::size_t(i)]);
        if (size == 1)
            for (int i = 8; i < 16; ++i)
                size = size << 8 | std::uint8_t(bytes[pos + std::size_t(i)]);
        out.push_back(bytes.substr(pos + 4, 4));
        if (size < 8 || size > bytes.size() - pos)
            break;
        pos += std::size_t(size);
    }
    return out;
}

int count(const std::vector<std::string>& v, const char* s) { return int(std::count(v.begin(), v.end(), s)); }

struct Take {
    std::string dir, finished, killed;
};

// One take for every test of this file: 6 s, copied at 4.2 s.
const Take& take()
{
    static Take t = [] {
        Take t;
        t.dir = test::temp_folder("fragments");
        t.finished = t.dir + "/finished.mp4";
        t.killed = t.dir + "/killed.mp4";
        test::write_take(t.finished, t.killed, 4.2, 6.0);
        return t;
    }();
    return t;
}

std::vector<Packet> of_stream(const std::vector<Packet>& all, int stream)
{
    std::vector<Packet> out;
    for (const Packet& p : all)
        if (p.stream == stream)
            out.push_back(p);
    return out;
}

// `part`'s packets of each stream are the first ones of `whole`'s.
void expect_prefix(const std::vector<Packet>& part, const std::vector<Packet>& whole)
{
    for (int s : {0, 1}) {
        auto a = of_stream(part, s), b = of_stream(whole, s);
        ASSERT_LE(a.size(), b.size()) << "stream " << s;
        for (std::size_t i = 0; i < a.size(); ++i)
            ASSERT_EQ(a[i], b[i]) << "stream " << s << " packet " << i;
    }
}

}  // namespace

TEST(Mp4Fragments, FinishedTakeIsPlainAndKilledTakePlaysUpToItsLastFragment)
{
    const Take& t = take();
    // The finished file: one index, after the media data, no fragments.
    auto boxes = top_level(t.finished);
    EXPECT_EQ(boxes.front(), "ftyp");
    EXPECT_EQ(test::read_bytes(t.finished).substr(8, 4), "isom");
    EXPECT_EQ(count(boxes, "moof"), 0);
    EXPECT_EQ(count(boxes, "moov"), 1);
    EXPECT_EQ(boxes.back(), "moov");
    EXPECT_GE(count(boxes, "mdat"), 5);
    auto whole = packets(t.finished);
    EXPECT_NEAR(double(of_stream(whole, 0).size()), 180, 1);

    // The killed file plays as it is, up to its last whole fragment: at most
    // a second and the encoder's few frames in flight are missing.
    auto killed = packets(t.killed);
    std::size_t frames = of_stream(killed, 0).size();
    EXPECT_GE(frames, 30u * 3) << "frames";
    EXPECT_LE(frames, 30u * 4.2 + 1) << "frames";
    expect_prefix(killed, whole);
    auto facts = media::probe_video_file(t.killed);
    ASSERT_TRUE(facts.ok()) << facts.error();
    EXPECT_TRUE(facts->has_audio);

    // Readers seek in it as in the finished file: to the same key frame.
    auto fragmented = media::VideoReader::open(t.killed, false, 0);
    auto finished = media::VideoReader::open(t.finished, false, 0);
    ASSERT_TRUE(fragmented.ok() && finished.ok());
    for (double at : {2.5, 0.7, 3.9, 1.2}) {
        SCOPED_TRACE("seek to " + std::to_string(at));
        ASSERT_TRUE((*fragmented)->seek(at));
        ASSERT_TRUE((*finished)->seek(at));
        auto a = (*fragmented)->next_frame(), b = (*finished)->next_frame();
        ASSERT_TRUE(a && b);
        EXPECT_EQ(a->time_s(), b->time_s());
        EXPECT_LE(a->time_s(), at);
    }

    // Made plain, it holds the same packets; a second run changes nothing.
    std::string plain = t.dir + "/killed-plain.mp4";
    test::copy_file(t.killed, plain);
    auto made = media::make_plain_mp4(plain);
    ASSERT_TRUE(made.ok()) << made.error();
    EXPECT_TRUE(made->changed);
    EXPECT_EQ(made->samples, killed.size());
    EXPECT_EQ(packets(plain), killed);
    boxes = top_level(plain);
    EXPECT_EQ(count(boxes, "moof"), 0);
    EXPECT_EQ(count(boxes, "moov"), 1);
    EXPECT_EQ(boxes.back(), "moov");
    auto plain_facts = media::probe_video_file(plain);
    ASSERT_TRUE(plain_facts.ok());
    EXPECT_EQ(plain_facts->width, 320u);
    EXPECT_EQ(plain_facts->height, 240u);
    EXPECT_NEAR(plain_facts->video_end_ms, double(frames) * 1000 / 30, 1);
    std::string before = test::read_bytes(plain);
    auto again = media::make_plain_mp4(plain);
    ASSERT_TRUE(again.ok());
    EXPECT_FALSE(again->changed);
    EXPECT_EQ(test::read_bytes(plain), before);
}

TEST(Mp4Fragments, InterruptedRunsEndTheSameOnTheNextRun)
{
    const Take& t = take();
    std::string reference = t.dir + "/reference.mp4";
    test::copy_file(t.killed, reference);
    ASSERT_TRUE(media::make_plain_mp4(reference).ok());
    const std::string expected = test::read_bytes(reference);
    const auto expected_packets = packets(reference);

    std::string file = t.dir + "/interrupted.mp4";
    for (int writes = 0;; ++writes) {
        SCOPED_TRACE("killed after " + std::to_string(writes) + " writes");
        test::copy_file(t.killed, file);
        media::PlainMp4Faults faults;
        faults.writes_allowed = writes;
        auto first = media::make_plain_mp4(file, faults);
        if (first.ok()) {
            EXPECT_EQ(test::read_bytes(file), expected);
            EXPECT_GT(writes, 3);
            break;
        }
        ASSERT_EQ(first.error(), "stopped for a test");
        // Until the last write the file is still read through its fragments;
        // some of them may be missing meanwhile, never the index.
        expect_prefix(packets(file), expected_packets);
        auto second = media::make_plain_mp4(file);
        ASSERT_TRUE(second.ok()) << second.error();
        EXPECT_EQ(test::read_bytes(file), expected);
    }
}

TEST(Mp4Fragments, CutFilesKeepTheirWholeFragments)
{
    const Take& t = take();
    const std::string whole = test::read_bytes(t.killed);
    auto full = packets(t.killed);
    // Where the boxes of the killed file lie.
    std::vector<std::pair<std::string, std::size_t>> at;
    for (std::size_t pos = 0; pos < whole.size();) {
        std::size_t size = 0;
        for (int i = 0; i < 4; ++i)
            size = size << 8 | std::uint8_t(whole[pos + std::size_t(i)]);
        at.emplace_back(whole.substr(pos + 4, 4), pos);
        pos += size;
    }
    auto nth = [&](const char* type, int n) {
        for (const auto& [tp, pos] : at)
            if (tp == type && n-- == 0)
                return pos;
        return whole.size();
    };
    struct Case {
        const char* name;
        std::size_t size;
        const char* error;  // nullptr: made plain
    } cases[] = {
        {"empty", 0, "not an MP4 file"},
        {"inside the first moov", nth("moov", 0) + 100, "no index in the file"},
        {"inside the first fragment's data", nth("mdat", 0) + 5000, "no complete fragment"},
        {"inside the second fragment's header", nth("moof", 1) + 20, nullptr},
        {"inside the third fragment's data", nth("mdat", 2) + 300, nullptr},
        {"at the end of the fourth fragment", nth("moof", 4), nullptr},
        {"one byte short of the whole", whole.size() - 1, nullptr},
    };
    std::string file = t.dir + "/cut.mp4";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            std::ofstream out(file, std::ios::binary | std::ios::trunc);
            out.write(whole.data(), std::streamsize(c.size));
        }
        auto before = packets(file);
        auto made = media::make_plain_mp4(file);
        if (c.error) {
            ASSERT_FALSE(made.ok());
            EXPECT_EQ(made.error(), c.error);
            EXPECT_EQ(test::read_bytes(file), whole.substr(0, c.size));  // untouched
            continue;
        }
        ASSERT_TRUE(made.ok()) << made.error();
        auto after = packets(file);
        EXPECT_FALSE(after.empty());
        EXPECT_LE(after.size(), before.size());
        expect_prefix(after, full);
        EXPECT_EQ(count(top_level(file), "moov"), 1);
        EXPECT_EQ(top_level(file).back(), "moov");
    }
}

TEST(Mp4Fragments, FarOffsetsTakeSixtyFourBits)
{
    const Take& t = take();
    std::string file = t.dir + "/co64.mp4";
    test::copy_file(t.killed, file);
    media::PlainMp4Faults faults;
    faults.largest_32bit_offset = 100'000;
    ASSERT_TRUE(media::make_plain_mp4(file, faults).ok());
    EXPECT_NE(test::read_bytes(file).find("co64"), std::string::npos);
    EXPECT_EQ(packets(file), packets(t.killed));
}

TEST(Mp4Fragments, OtherFilesAreLeftAlone)
{
    const Take& t = take();
    std::string text = t.dir + "/text.mp4";
    std::ofstream(text) << "not a video at all";
    EXPECT_EQ(media::make_plain_mp4(text).error(), "not an MP4 file");
    EXPECT_EQ(media::make_plain_mp4(t.dir + "/missing.mp4").error(), "No such file or directory (os error 2)");
    // A file written in one go by another program.
    std::string other = t.dir + "/frames.mp4";
    test::copy_file(test::media_fixture("frames.mp4"), other);
    auto made = media::make_plain_mp4(other);
    ASSERT_TRUE(made.ok()) << made.error();
    EXPECT_FALSE(made->changed);
    EXPECT_EQ(test::read_bytes(other), test::read_bytes(test::media_fixture("frames.mp4")));
}

namespace {

std::uint64_t be(const std::string& b, std::size_t at, int n)
{
    std::uint64_t v = 0;
    for (int i = 0; i < n; ++i)
        v = v << 8 | std::uint8_t(b[at + std::size_t(i)]);
    return v;
}

void set_be(std::string& b, std::size_t at, std::uint64_t v, int n)
{
    for (int i = n - 1; i >= 0; --i, v >>= 8)
        b[at + std::size_t(i)] = char(v & 0xFF);
}

// Calls `each` (type, position, size) for every box in b[begin, end) and,
// depth first, in the containers a take's file uses.
void each_box(std::string& b, std::size_t begin, std::size_t end,
              const std::function<void(const std::string&, std::size_t, std::size_t)>& each)
{
    for (std::size_t pos = begin; pos + 8 <= end;) {
        std::size_t size = std::size_t(be(b, pos, 4));
        std::string type = b.substr(pos + 4, 4);
        each(type, pos, size);
        if (type == "moov" || type == "trak" || type == "moof" || type == "traf")
            each_box(b, pos + 8, pos + size, each);
        pos += size;
    }
}

}  // namespace

TEST(Mp4Fragments, ATrackThatStartsLateKeepsItsStart)
{
    const Take& t = take();
    // The killed take with its video moved half a second later: every
    // fragment's video decoding time on by 45,000 ticks (90 kHz). Once with
    // its edit list, once with the edit list turned into free space, so that
    // only the fragments' times say when the video starts.
    for (bool edits : {true, false}) {
        SCOPED_TRACE(edits ? "with an edit list" : "without an edit list");
        std::string bytes = test::read_bytes(t.killed);
        std::uint32_t track = 0;
        each_box(bytes, 0, bytes.size(), [&](const std::string& type, std::size_t pos, std::size_t) {
            if (type == "tkhd")
                track = std::uint32_t(be(bytes, pos + 20, 4));  // version 0: after the two times
            else if (type == "edts" && track == 1 && !edits)
                bytes.replace(pos + 4, 4, "free");
            else if (type == "tfhd")
                track = std::uint32_t(be(bytes, pos + 12, 4));
            else if (type == "tfdt" && track == 1)
                set_be(bytes, pos + 12, be(bytes, pos + 12, 8) + 45'000, 8);  // version 1
        });
        std::string file = t.dir + "/late.mp4";
        std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
        auto before = packets(file);
        ASSERT_FALSE(of_stream(before, 0).empty());
        EXPECT_EQ(of_stream(before, 0).front().pts, 45'000);
        ASSERT_TRUE(media::make_plain_mp4(file).ok());
        EXPECT_EQ(packets(file), before);
    }
}

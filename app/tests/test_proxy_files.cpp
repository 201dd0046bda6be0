#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "fs/project_dir.h"
#include "media_fixtures.h"
#include "proxy/proxy_files.h"

namespace kv::proxy {
namespace {

namespace stdfs = std::filesystem;

void put(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string le64(std::uint64_t v) {
    std::string s;
    for (int i = 0; i < 8; ++i) s.push_back(char(v >> (8 * i)));
    return s;
}

TEST(ProxyIndex, SixteenByteLittleEndianEntries) {
    const std::vector<ProxyIndexEntry> entries = {{0, 5}, {5, 0x0102030405060708ull}};
    const std::string bytes = write_proxy_index(entries);
    EXPECT_EQ(bytes, le64(0) + le64(5) + le64(5) + le64(0x0102030405060708ull));
    EXPECT_EQ(bytes.substr(24, 8), std::string("\x08\x07\x06\x05\x04\x03\x02\x01", 8));
    EXPECT_EQ(parse_proxy_index(bytes), entries);
    EXPECT_EQ(parse_proxy_index(bytes.substr(0, 40)).size(), 2u);  // trailing 8 bytes ignored
    EXPECT_TRUE(parse_proxy_index("").empty());
    EXPECT_EQ(proxy_stream_name("screen"), "proxy-screen.kvi");
    EXPECT_EQ(proxy_index_name("camera"), "proxy-camera.idx");
}

TEST(ProxyFrames, ServesEntriesByIndex) {
    const std::string dir = test::temp_folder("Serve.kestrelvane");
    // Pictures "AAA", "BB", a repeat of "BB", a failed one, one whose end
    // lies before its start, one past the end of the stream.
    put(dir + "/proxy-screen.kvi", "AAABB");
    put(dir + "/proxy-screen.idx", write_proxy_index({{0, 3}, {3, 5}, {3, 5}, {5, 5}, {5, 4}, {3, 9}}));
    EXPECT_EQ(read_proxy_frame(dir, "screen", 0), "AAA");
    EXPECT_EQ(read_proxy_frame(dir, "screen", 1), "BB");
    EXPECT_EQ(read_proxy_frame(dir, "screen", 2), "BB");
    auto failed = read_proxy_frame(dir, "screen", 3);
    ASSERT_TRUE(failed.has_value());
    EXPECT_EQ(*failed, "");
    EXPECT_EQ(read_proxy_frame(dir, "screen", 4), std::nullopt);
    EXPECT_EQ(read_proxy_frame(dir, "screen", 5), std::nullopt);
    EXPECT_EQ(read_proxy_frame(dir, "screen", 99), std::nullopt);  // past the end: the last entry
    EXPECT_EQ(read_proxy_frame(dir, "audio", 0), std::nullopt);
    EXPECT_EQ(read_proxy_frame(dir, "camera", 0), std::nullopt);
    evict_proxy_files(dir);
}

TEST(ProxyFrames, CacheHoldsUntilEvictedPerSpelling) {
    const std::string dir = test::temp_folder("Cache.kestrelvane");
    EXPECT_EQ(read_proxy_frame(dir, "screen", 0), std::nullopt);  // missing: nothing cached
    put(dir + "/proxy-screen.kvi", "old!");
    put(dir + "/proxy-screen.idx", write_proxy_index({{0, 4}}));
    EXPECT_EQ(read_proxy_frame(dir, "screen", 0), "old!");
    EXPECT_EQ(read_proxy_frame(dir + "/", "screen", 0), "old!");

    // A rebuild replaces both files the way the builder does.
    auto d = fs::ProjectDir::open(dir);
    ASSERT_TRUE(d.ok());
    ASSERT_TRUE(fs::write_file_atomic(d->fd(), "proxy-screen.kvi", "new").ok());
    ASSERT_TRUE(fs::write_file_atomic(d->fd(), "proxy-screen.idx", write_proxy_index({{0, 3}})).ok());
    EXPECT_EQ(read_proxy_frame(dir, "screen", 0), "old!");  // cached entry keeps the old files
    evict_proxy_files(dir);
    EXPECT_EQ(read_proxy_frame(dir, "screen", 0), "new");
    EXPECT_EQ(read_proxy_frame(dir + "/", "screen", 0), "old!");  // the other spelling is its own entry
    evict_proxy_files(dir + "/");
    EXPECT_EQ(read_proxy_frame(dir + "/", "screen", 0), "new");
    evict_proxy_files(dir);
    evict_proxy_files(dir + "/");
}

TEST(ProxyFrames, EmptyIndexGivesNothingUntilEvicted) {
    const std::string dir = test::temp_folder("Empty.kestrelvane");
    put(dir + "/proxy-camera.kvi", "");
    put(dir + "/proxy-camera.idx", "");
    EXPECT_EQ(read_proxy_frame(dir, "camera", 0), std::nullopt);
    evict_proxy_files(dir);
}

TEST(ProxyFrames, ReadersNeverSeeMixedGenerationsWhileFilesAreReplaced) {
    const std::string dir = test::temp_folder("Race.kestrelvane");
    auto d = fs::ProjectDir::open(dir);
    ASSERT_TRUE(d.ok());
    // Generation g: 40 pictures of 100 + g bytes, each filled with one letter.
    auto write_generation = [&](int g) {
        std::string kvi;
        std::vector<ProxyIndexEntry> idx;
        for (int i = 0; i < 40; ++i) {
            idx.push_back({kvi.size(), kvi.size() + 100 + g});
            kvi.append(100 + g, char('a' + (g + i) % 26));
        }
        // As the builder does: both written and synced, then renamed in turn.
        auto s = fs::AtomicFile::create(d->fd(), "proxy-screen.kvi");
        auto i = fs::AtomicFile::create(d->fd(), "proxy-screen.idx");
        ASSERT_TRUE(s.ok() && i.ok());
        ASSERT_TRUE(s->write(kvi).ok() && i->write(write_proxy_index(idx)).ok());
        ASSERT_TRUE(s->finish().ok() && i->finish().ok());
        ASSERT_TRUE(s->commit().ok() && i->commit().ok());
    };
    write_generation(0);
    std::atomic<bool> stop{false};
    std::atomic<int> bad{0}, served{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 4; ++r)
        readers.emplace_back([&, r] {
            for (std::uint64_t i = r; !stop; i = (i + 7) % 40) {
                auto f = read_proxy_frame(dir, "screen", i);
                if (!f) continue;
                ++served;
                if (f->size() < 100 || f->find_first_not_of((*f)[0]) != std::string::npos) ++bad;
            }
        });
    for (int g = 1; g < 60; ++g) {
        evict_proxy_files(dir);
        write_generation(g);
        evict_proxy_files(dir);
    }
    stop = true;
    for (auto& t : readers) t.join();
    EXPECT_EQ(bad, 0);
    EXPECT_GT(served, 0);
    evict_proxy_files(dir);
}

}  // namespace
}  // namespace kv::proxy

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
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

TEST(ProxyFrames, CacheHoldsUntilEvictedUnderEverySpelling) {
    const std::string dir = test::temp_folder("Cache.kestrelvane");
    EXPECT_EQ(read_proxy_frame(dir, "screen", 0), std::nullopt);  // missing: nothing cached
    put(dir + "/proxy-screen.kvi", "old!");
    put(dir + "/proxy-screen.idx", write_proxy_index({{0, 4}}));
    EXPECT_EQ(read_proxy_frame(dir, "screen", 0), "old!");
    const std::size_t cached = open_proxy_count();
    EXPECT_EQ(read_proxy_frame(dir + "/", "screen", 0), "old!");
    EXPECT_EQ(open_proxy_count(), cached);  // one folder, one entry

    // A rebuild replaces both files the way the builder does.
    auto d = fs::ProjectDir::open(dir);
    ASSERT_TRUE(d.ok());
    ASSERT_TRUE(fs::write_file_atomic(d->fd(), "proxy-screen.kvi", "new").ok());
    ASSERT_TRUE(fs::write_file_atomic(d->fd(), "proxy-screen.idx", write_proxy_index({{0, 3}})).ok());
    EXPECT_EQ(read_proxy_frame(dir, "screen", 0), "old!");  // cached entry keeps the old files
    evict_proxy_files(dir + "/./");  // any spelling evicts the folder's entries
    EXPECT_EQ(read_proxy_frame(dir + "//", "screen", 0), "new");
    evict_proxy_files(d->fd());
    EXPECT_EQ(open_proxy_count(), cached - 1);
}

int open_descriptors() {
    int n = 0;
    for ([[maybe_unused]] const auto& e : stdfs::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

TEST(ProxyFrames, SpellingsShareOneEntryAndTheCacheIsBounded) {
    const std::string dir = test::temp_folder("Spell.kestrelvane");
    put(dir + "/proxy-screen.kvi", "pic");
    put(dir + "/proxy-screen.idx", write_proxy_index({{0, 3}}));
    put(dir + "/proxy-camera.kvi", "cam");
    put(dir + "/proxy-camera.idx", write_proxy_index({{0, 3}}));
    stdfs::create_symlink(dir, dir + "-link");
    const int fds_before = open_descriptors();
    // 150 spellings of one folder: "/./" segments, doubled and trailing
    // separators, a link.
    std::string spelled = dir;
    for (int i = 0; i < 150; ++i) {
        spelled = i % 3 == 0 ? dir + "/." + spelled.substr(dir.size()) : i % 3 == 1 ? spelled + "/" : spelled + "/./";
        ASSERT_EQ(read_proxy_frame(i % 10 == 9 ? dir + "-link" : spelled, "screen", 0), "pic") << spelled;
        ASSERT_EQ(read_proxy_frame(spelled, "camera", 0), "cam");
    }
    const std::size_t after_one = open_proxy_count();
    EXPECT_LE(open_descriptors(), fds_before + 2);
    evict_proxy_files(dir + "-link");
    EXPECT_EQ(open_proxy_count(), after_one - 2);
    EXPECT_LE(open_descriptors(), fds_before);

    // Many folders: at most kMaxOpenProxies stay open, the least recently used go.
    std::vector<std::string> folders;
    for (std::size_t i = 0; i < kMaxOpenProxies + 10; ++i) {
        folders.push_back(test::temp_folder("Many.kestrelvane"));
        put(folders.back() + "/proxy-screen.kvi", "x" + std::to_string(i));
        put(folders.back() + "/proxy-screen.idx", write_proxy_index({{0, 1 + std::to_string(i).size()}}));
        ASSERT_EQ(read_proxy_frame(folders.back(), "screen", 0), "x" + std::to_string(i));
        ASSERT_EQ(read_proxy_frame(folders.front(), "screen", 0), "x0");  // kept in use
    }
    EXPECT_EQ(open_proxy_count(), kMaxOpenProxies);
    EXPECT_LE(open_descriptors(), fds_before + int(kMaxOpenProxies));
    // The first folder was used all along and is still open: its files can go.
    stdfs::remove(folders.front() + "/proxy-screen.kvi");
    stdfs::remove(folders.front() + "/proxy-screen.idx");
    EXPECT_EQ(read_proxy_frame(folders.front(), "screen", 0), "x0");
    for (const auto& f : folders) evict_proxy_files(f);
    EXPECT_LE(open_descriptors(), fds_before);
}

TEST(ProxyFrames, EmptyIndexGivesNothingUntilEvicted) {
    const std::string dir = test::temp_folder("Empty.kestrelvane");
    put(dir + "/proxy-camera.kvi", "");
    put(dir + "/proxy-camera.idx", "");
    EXPECT_EQ(read_proxy_frame(dir, "camera", 0), std::nullopt);
    evict_proxy_files(dir);
}

// Generation g: 40 pictures, each a JPEG start marker and 100 + g bytes of
// one letter; the first carries the generation's stamp.
struct Generation {
    std::string kvi;
    std::string idx;
};

Generation generation(int g) {
    const std::uint64_t stamp = new_proxy_stamp();
    Generation out;
    std::vector<ProxyIndexEntry> entries;
    for (int i = 0; i < 40; ++i) {
        std::string picture = "\xFF\xD8" + std::string(100 + g, char('a' + (g + i) % 26));
        if (i == 0) picture = *stamped_picture(picture, stamp);
        entries.push_back({out.kvi.size(), out.kvi.size() + picture.size()});
        out.kvi += picture;
    }
    out.idx = write_proxy_index(entries, stamp);
    return out;
}

// A served picture is one of a generation: the marker, maybe the stamp
// segment, then one letter throughout.
bool whole_picture(const std::string& f) {
    if (f.size() < 102 || f.compare(0, 2, "\xFF\xD8") != 0) return false;
    std::size_t body = 2;
    if (f.compare(0, 6, std::string("\xFF\xD8\xFF\xFE\x00\x0A", 6)) == 0) body = 14;
    return f.find_first_not_of(f[body], body) == std::string::npos;
}

TEST(ProxyFrames, BuildPairsAreStampedAndMixedPairsAreRefused) {
    const std::string dir = test::temp_folder("Stamp.kestrelvane");
    const Generation a = generation(1), b = generation(2);
    EXPECT_EQ(a.idx.size(), 40u * 16 + 8);
    EXPECT_EQ(parse_proxy_index(a.idx).size(), 40u);  // the stamp is a trailing piece index readers skip
    EXPECT_EQ(stamped_picture("not a jpeg", 7), std::nullopt);
    auto d = fs::ProjectDir::open(dir);
    ASSERT_TRUE(d.ok());
    const std::size_t cached = open_proxy_count();
    put(dir + "/proxy-screen.kvi", a.kvi);
    put(dir + "/proxy-screen.idx", b.idx);  // another build's index
    EXPECT_FALSE(proxy_pair_intact(d->fd(), "screen"));
    EXPECT_EQ(read_proxy_frame(dir, "screen", 3), std::nullopt);
    EXPECT_EQ(open_proxy_count(), cached) << "a refused pair is not kept";
    put(dir + "/proxy-screen.idx", a.idx);
    EXPECT_TRUE(proxy_pair_intact(d->fd(), "screen"));
    auto f = read_proxy_frame(dir, "screen", 3);
    ASSERT_TRUE(f);
    EXPECT_TRUE(whole_picture(*f));
    evict_proxy_files(dir);
}

// Readers on four threads while the pair is replaced 60 times, by this
// process's commit and by plain renames as another process would make them.
// No reader may get bytes from two generations.
TEST(ProxyFrames, ReadersNeverSeeMixedGenerationsWhileFilesAreReplaced) {
    for (const bool plain_renames : {false, true}) {
        SCOPED_TRACE(plain_renames ? "plain renames" : "commit");
        const std::string dir = test::temp_folder("Race.kestrelvane");
        auto d = fs::ProjectDir::open(dir);
        ASSERT_TRUE(d.ok());
        auto write_generation = [&](int g) {
            const Generation gen = generation(g);
            auto s = fs::AtomicFile::create(d->fd(), "proxy-screen.kvi");
            auto i = fs::AtomicFile::create(d->fd(), "proxy-screen.idx");
            ASSERT_TRUE(s.ok() && i.ok());
            ASSERT_TRUE(s->write(gen.kvi).ok() && i->write(gen.idx).ok());
            if (plain_renames) {
                ASSERT_TRUE(s->finish().ok() && i->finish().ok());
                ASSERT_TRUE(s->commit().ok());
                // Readers that open the pair now find the new stream beside
                // the old index.
                evict_proxy_files(dir);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                ASSERT_TRUE(i->commit().ok());
            } else {
                ASSERT_TRUE(commit_proxy_pair(d->fd(), *s, *i).ok());
            }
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
                    if (!whole_picture(*f)) ++bad;
                }
            });
        for (int g = 1; g < 60; ++g) {
            write_generation(g);
            // Another process's rename leaves the old pair cached: drop it, as
            // the builder does when it is done.
            evict_proxy_files(dir);
        }
        while (served == 0) std::this_thread::yield();  // the last pair is whole: readers get it
        stop = true;
        for (auto& t : readers) t.join();
        EXPECT_EQ(bad, 0);
        EXPECT_GT(served, 0);
        evict_proxy_files(dir);
    }
}

}  // namespace
}  // namespace kv::proxy

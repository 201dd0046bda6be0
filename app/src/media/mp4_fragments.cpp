#include "media/mp4_fragments.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/os_error.h"

namespace kv::media {
namespace {

constexpr std::uint32_t tag(const char (&s)[5])
{
    return std::uint32_t(std::uint8_t(s[0])) << 24 | std::uint32_t(std::uint8_t(s[1])) << 16 |
           std::uint32_t(std::uint8_t(s[2])) << 8 | std::uint32_t(std::uint8_t(s[3]));
}

// Sample flags: the sample is not a sync sample.
constexpr std::uint32_t kNonSync = 0x0001'0000;
// More samples than any second of a take has: a count beyond it is damage.
constexpr std::uint32_t kMaxRunSamples = 1u << 20;

// ---- bytes ------------------------------------------------------------------

// Big-endian reading over bytes held in memory; reading past the end yields
// zeros and clears `ok`.
struct In {
    std::string_view b;
    std::size_t at = 0;
    bool ok = true;

    std::uint64_t get(std::size_t n)
    {
        if (b.size() - at < n) {
            ok = false;
            at = b.size();
            return 0;
        }
        std::uint64_t v = 0;
        for (std::size_t i = 0; i < n; ++i)
            v = v << 8 | std::uint8_t(b[at + i]);
        at += n;
        return v;
    }
    std::uint32_t u32() { return std::uint32_t(get(4)); }
    std::uint64_t u64() { return get(8); }
    void skip(std::size_t n) { (void)get(n); }
};

void put(std::string& o, std::uint64_t v, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i)
        o.push_back(char(v >> (8 * i)));
}
void put32(std::string& o, std::uint64_t v) { put(o, v, 4); }

// Starts a box in `o`; end_box() writes its size once its content is there.
std::size_t begin_box(std::string& o, std::uint32_t type)
{
    std::size_t at = o.size();
    put32(o, 0);
    put32(o, type);
    return at;
}
void end_box(std::string& o, std::size_t at)
{
    std::uint64_t size = o.size() - at;
    for (int i = 0; i < 4; ++i)
        o[at + std::size_t(i)] = char(size >> (8 * (3 - i)));
}
// A full box (version and flags) in one go.
std::size_t begin_full_box(std::string& o, std::uint32_t type, std::uint8_t version, std::uint32_t flags = 0)
{
    std::size_t at = begin_box(o, type);
    put32(o, std::uint32_t(version) << 24 | flags);
    return at;
}

struct Box {
    std::uint64_t pos = 0, size = 0;
    std::uint32_t type = 0;
    unsigned header = 8;
    std::uint64_t end() const { return pos + size; }
    std::uint64_t body() const { return pos + header; }
};

// The box whose header `in` reads from its position; the box lies at `pos`
// with `room` bytes before the end of what holds it. nullopt when it does not
// fit there.
std::optional<Box> box_header(In& in, std::uint64_t pos, std::uint64_t room)
{
    std::uint64_t size = in.u32();
    std::uint32_t type = in.u32();
    unsigned header = 8;
    if (size == 1) {
        size = in.u64();
        header = 16;
    } else if (size == 0) {
        size = room;
    }
    if (!in.ok || size < header || size > room)
        return std::nullopt;
    return Box{pos, size, type, header};
}

// The boxes inside bytes[begin, end). False when one of them does not fit.
bool children(std::string_view bytes, std::size_t begin, std::size_t end, std::vector<Box>& out)
{
    out.clear();
    for (std::size_t pos = begin; pos < end;) {
        In in{bytes.substr(0, end), pos};
        auto box = box_header(in, pos, end - pos);
        if (!box)
            return false;
        out.push_back(*box);
        pos += std::size_t(box->size);
    }
    return true;
}

const Box* find(const std::vector<Box>& boxes, std::uint32_t type)
{
    for (const Box& b : boxes)
        if (b.type == type)
            return &b;
    return nullptr;
}

std::string_view bytes_of(std::string_view all, const Box& b)
{
    return all.substr(std::size_t(b.pos), std::size_t(b.size));
}

// ---- the file ---------------------------------------------------------------

// Repeats a positioned read or write (`op`, given the bytes done so far)
// until all `n` bytes are done.
template <class Op>
Outcome all_bytes(std::size_t n, Op op)
{
    for (std::size_t done = 0; done < n;) {
        ssize_t r = op(done);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            return fail(os_error_text(errno));
        if (r == 0)
            return fail(os_error_text(EIO));
        done += std::size_t(r);
    }
    return ok();
}

class File {
public:
    explicit File(const PlainMp4Faults& faults) : writes_left_(faults.writes_allowed) {}
    ~File()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }

    Outcome open(const std::filesystem::path& path)
    {
        fd_ = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
        if (fd_ < 0)
            return fail(os_error_text(errno));
        struct stat st;
        if (::fstat(fd_, &st) != 0)
            return fail(os_error_text(errno));
        if (!S_ISREG(st.st_mode))
            return fail("not an MP4 file");
        size = std::uint64_t(st.st_size);
        return ok();
    }

    Result<std::string> read(std::uint64_t pos, std::uint64_t n)
    {
        std::string out(std::size_t(n), '\0');
        Outcome r = all_bytes(out.size(), [&](std::size_t done) {
            return ::pread(fd_, out.data() + done, out.size() - done, off_t(pos + done));
        });
        if (!r)
            return std::move(r).take_error();
        return out;
    }

    Outcome write(std::uint64_t pos, std::string_view bytes)
    {
        if (Outcome k = count_write(); !k)
            return k;
        return all_bytes(bytes.size(), [&](std::size_t done) {
            return ::pwrite(fd_, bytes.data() + done, bytes.size() - done, off_t(pos + done));
        });
    }

    Outcome truncate(std::uint64_t n)
    {
        if (Outcome k = count_write(); !k)
            return k;
        if (::ftruncate(fd_, off_t(n)) != 0)
            return fail(os_error_text(errno));
        return ok();
    }

    std::uint64_t size = 0;

private:
    Outcome count_write()
    {
        if (writes_left_ == 0)
            return fail("stopped for a test");
        if (writes_left_ > 0)
            --writes_left_;
        return ok();
    }

    int fd_ = -1;
    int writes_left_;
};

// The top-level boxes, up to the first one that the file's end cuts short.
Result<std::vector<Box>> top_level(File& f)
{
    std::vector<Box> out;
    for (std::uint64_t pos = 0; f.size - pos >= 8;) {
        auto head = f.read(pos, std::min<std::uint64_t>(16, f.size - pos));
        if (!head)
            return std::move(head).take_error();
        In in{*head};
        auto box = box_header(in, pos, f.size - pos);
        if (!box)
            break;
        out.push_back(*box);
        pos += box->size;
    }
    return out;
}

// ---- tracks -----------------------------------------------------------------

struct Chunk {
    std::uint64_t offset = 0;
    std::uint32_t samples = 0;
    std::uint32_t description = 1;  // sample description index
};

struct Track {
    std::uint32_t id = 0;
    std::string trak;  // the trak box of the fragmented moov
    std::uint32_t timescale = 1;
    std::uint32_t def_description = 1, def_duration = 0, def_size = 0, def_flags = 0;  // trex
    std::vector<std::uint32_t> durations, sizes;
    std::vector<std::int64_t> cts;
    std::vector<std::uint32_t> sync;  // 1-based numbers of the sync samples
    std::vector<Chunk> chunks;
    std::optional<std::uint64_t> first_dts;
    std::uint64_t next_dts = 0;  // decoding time after the last sample
};

struct Movie {
    std::string moov;  // the fragmented moov, whole
    std::vector<Box> parts;  // its children
    std::uint32_t timescale = 1000;
    std::vector<Track> tracks;
};

Track* track_by_id(Movie& m, std::uint32_t id)
{
    for (Track& t : m.tracks)
        if (t.id == id)
            return &t;
    return nullptr;
}

// The trak's id (tkhd) and time scale (mdhd).
bool read_trak(std::string_view trak, Track& t)
{
    std::vector<Box> kids, media;
    if (!children(trak, 8, trak.size(), kids))
        return false;
    const Box* tkhd = find(kids, tag("tkhd"));
    const Box* mdia = find(kids, tag("mdia"));
    if (!tkhd || !mdia || !children(trak, std::size_t(mdia->body()), std::size_t(mdia->end()), media))
        return false;
    const Box* mdhd = find(media, tag("mdhd"));
    if (!mdhd)
        return false;
    In k{bytes_of(trak, *tkhd), 8};
    int v = int(k.get(1));
    k.skip(3 + (v == 1 ? 16 : 8));
    t.id = k.u32();
    In m{bytes_of(trak, *mdhd), 8};
    v = int(m.get(1));
    m.skip(3 + (v == 1 ? 16 : 8));
    t.timescale = std::max<std::uint32_t>(1, m.u32());
    return k.ok && m.ok;
}

bool read_movie(std::string moov, Movie& m)
{
    m.moov = std::move(moov);
    std::string_view all = m.moov;
    if (!children(all, 8, all.size(), m.parts))
        return false;
    const Box* mvhd = find(m.parts, tag("mvhd"));
    if (!mvhd)
        return false;
    In h{bytes_of(all, *mvhd), 8};
    int v = int(h.get(1));
    h.skip(3 + (v == 1 ? 16 : 8));
    m.timescale = std::max<std::uint32_t>(1, h.u32());
    for (const Box& b : m.parts)
        if (b.type == tag("trak")) {
            Track t;
            t.trak = std::string(bytes_of(all, b));
            if (!read_trak(t.trak, t))
                return false;
            m.tracks.push_back(std::move(t));
        }
    const Box* mvex = find(m.parts, tag("mvex"));
    std::vector<Box> ext;
    if (!mvex || !children(all, std::size_t(mvex->body()), std::size_t(mvex->end()), ext))
        return false;
    for (const Box& b : ext)
        if (b.type == tag("trex")) {
            In in{bytes_of(all, b), 12};
            std::uint32_t id = in.u32();
            Track* t = track_by_id(m, id);
            if (!t)
                continue;
            t->def_description = in.u32();
            t->def_duration = in.u32();
            t->def_size = in.u32();
            t->def_flags = in.u32();
            if (!in.ok)
                return false;
        }
    return h.ok && !m.tracks.empty();
}

bool announces_fragments(std::string_view moov)
{
    std::vector<Box> kids;
    return children(moov, 8, moov.size(), kids) && find(kids, tag("mvex"));
}

// One fragment's samples, gathered before they are added to the tracks.
struct Run {
    Track* track = nullptr;
    std::optional<std::uint64_t> base_dts;  // tfdt of its track fragment
    bool first_of_traf = false;
    Chunk chunk;
    std::vector<std::uint32_t> durations, sizes, flags;
    std::vector<std::int64_t> cts;
};

// The samples of the fragment whose header (moof, or one that an interrupted
// run turned into free space) is `head`, at `pos` in the file. Their data must
// lie before `limit`; `complete` is false when it does not.
Outcome read_fragment(Movie& m, std::string_view head, std::uint64_t pos, std::uint64_t limit, std::vector<Run>& runs,
                      bool& complete)
{
    runs.clear();
    complete = true;
    std::vector<Box> trafs, parts;
    if (!children(head, 8, head.size(), trafs))
        return fail("bad fragment: its boxes do not fit");
    std::uint64_t previous_end = pos;  // where the data of the previous track fragment ended
    for (const Box& traf : trafs) {
        if (traf.type != tag("traf"))
            continue;
        if (!children(head, std::size_t(traf.body()), std::size_t(traf.end()), parts))
            return fail("bad fragment: its boxes do not fit");
        const Box* tfhd = find(parts, tag("tfhd"));
        if (!tfhd)
            return fail("bad fragment: no tfhd");
        In h{bytes_of(head, *tfhd), 8};
        std::uint32_t tf = h.u32() & 0xFFFFFF;
        Track* t = track_by_id(m, h.u32());
        if (!t)
            return fail("bad fragment: unknown track");
        std::uint64_t base = (tf & 0x1) ? h.u64() : (tf & 0x20000) ? pos : previous_end;
        std::uint32_t description = (tf & 0x2) ? h.u32() : t->def_description;
        std::uint32_t def_duration = (tf & 0x8) ? h.u32() : t->def_duration;
        std::uint32_t def_size = (tf & 0x10) ? h.u32() : t->def_size;
        std::uint32_t def_flags = (tf & 0x20) ? h.u32() : t->def_flags;
        if (!h.ok)
            return fail("bad fragment: short tfhd");
        std::optional<std::uint64_t> dts;
        if (const Box* tfdt = find(parts, tag("tfdt"))) {
            In d{bytes_of(head, *tfdt), 8};
            dts = d.get(1) == 1 ? (d.skip(3), d.u64()) : (d.skip(3), std::uint64_t(d.u32()));
            if (!d.ok)
                return fail("bad fragment: short tfdt");
        }
        std::uint64_t data = base;
        bool first = true;
        for (const Box& b : parts) {
            if (b.type != tag("trun"))
                continue;
            In r{bytes_of(head, b), 8};
            int version = int(r.get(1));
            std::uint32_t f = std::uint32_t(r.get(3));
            std::uint32_t count = r.u32();
            if (f & 0x1)
                data = base + std::uint64_t(std::int64_t(std::int32_t(r.u32())));
            std::optional<std::uint32_t> first_flags;
            if (f & 0x4)
                first_flags = r.u32();
            std::size_t per = std::size_t(!!(f & 0x100) + !!(f & 0x200) + !!(f & 0x400) + !!(f & 0x800)) * 4;
            if (!r.ok || (per > 0 && count > (r.b.size() - r.at) / per) || count > kMaxRunSamples)
                return fail("bad fragment: short trun");
            Run run;
            run.track = t;
            run.base_dts = dts;
            run.first_of_traf = first;
            run.chunk = Chunk{data, count, description};
            for (std::uint32_t i = 0; i < count; ++i) {
                std::uint32_t duration = (f & 0x100) ? r.u32() : def_duration;
                std::uint32_t size = (f & 0x200) ? r.u32() : def_size;
                std::uint32_t flags = (f & 0x400) ? r.u32() : (i == 0 && first_flags) ? *first_flags : def_flags;
                std::int64_t cts = 0;
                if (f & 0x800)
                    cts = version == 0 ? std::int64_t(r.u32()) : std::int64_t(std::int32_t(r.u32()));
                run.durations.push_back(duration);
                run.sizes.push_back(size);
                run.flags.push_back(flags);
                run.cts.push_back(cts);
                data += size;
            }
            if (data > limit)
                complete = false;
            if (count > 0)
                runs.push_back(std::move(run));
            first = false;
        }
        previous_end = data;
    }
    return ok();
}

void add_runs(std::vector<Run>& runs)
{
    for (Run& run : runs) {
        Track& t = *run.track;
        if (run.first_of_traf && run.base_dts) {
            if (!t.first_dts) {
                t.first_dts = *run.base_dts;
                t.next_dts = *run.base_dts;
            } else if (*run.base_dts > t.next_dts && !t.durations.empty()) {
                // A gap between fragments: the sample before it lasts until
                // the next one, as in a file written in one go.
                std::uint64_t longer = t.durations.back() + (*run.base_dts - t.next_dts);
                t.durations.back() = std::uint32_t(std::min<std::uint64_t>(longer, UINT32_MAX));
                t.next_dts = *run.base_dts;
            }
        }
        if (!t.first_dts)
            t.first_dts = t.next_dts;
        for (std::size_t i = 0; i < run.sizes.size(); ++i) {
            t.durations.push_back(run.durations[i]);
            t.sizes.push_back(run.sizes[i]);
            t.cts.push_back(run.cts[i]);
            if (!(run.flags[i] & kNonSync))
                t.sync.push_back(std::uint32_t(t.sizes.size()));
            t.next_dts += run.durations[i];
        }
        t.chunks.push_back(run.chunk);
    }
}

// ---- the plain moov ---------------------------------------------------------

std::uint64_t rescale_up(std::uint64_t v, std::uint32_t to, std::uint32_t from)
{
    unsigned __int128 x = (unsigned __int128)v * to + (from - 1);
    return std::uint64_t(x / from);
}
std::uint64_t rescale_nearest(std::uint64_t v, std::uint32_t to, std::uint32_t from)
{
    unsigned __int128 x = (unsigned __int128)v * to + from / 2;
    return std::uint64_t(x / from);
}

// An mvhd, tkhd or mdhd box with another duration; version 1 when a time
// does not fit in 32 bits.
std::string with_duration(std::string_view box, std::uint64_t duration)
{
    In in{box, 8};
    int version = int(in.get(1));
    std::uint32_t flags = std::uint32_t(in.get(3));
    std::size_t t = version == 1 ? 8 : 4;
    std::uint64_t created = in.get(t), modified = in.get(t);
    std::uint32_t type = std::uint32_t(In{box, 4}.u32());
    std::string middle;  // tkhd: track id and a reserved word; mvhd, mdhd: the time scale
    put32(middle, in.u32());
    if (type == tag("tkhd"))
        put32(middle, in.u32());
    in.skip(t);  // the old duration
    std::string_view rest = box.substr(std::min(in.at, box.size()));
    int out_version = (version == 1 || duration > UINT32_MAX || created > UINT32_MAX || modified > UINT32_MAX) ? 1 : 0;
    std::string o;
    std::size_t at = begin_full_box(o, type, std::uint8_t(out_version), flags);
    int n = out_version == 1 ? 8 : 4;
    put(o, created, n);
    put(o, modified, n);
    o += middle;
    put(o, duration, n);
    o += rest;
    end_box(o, at);
    return o;
}

struct Edit {
    std::uint64_t segment = 0;  // movie time scale
    std::int64_t media_time = -1;  // -1: an empty edit
    std::uint32_t rate = 0x10000;
};

std::vector<Edit> read_edits(std::string_view trak, const std::vector<Box>& kids)
{
    std::vector<Edit> out;
    const Box* edts = find(kids, tag("edts"));
    std::vector<Box> parts;
    if (!edts || !children(trak, std::size_t(edts->body()), std::size_t(edts->end()), parts))
        return out;
    const Box* elst = find(parts, tag("elst"));
    if (!elst)
        return out;
    In in{bytes_of(trak, *elst), 8};
    int version = int(in.get(1));
    in.skip(3);
    std::uint32_t count = in.u32();
    for (std::uint32_t i = 0; i < count && in.ok; ++i) {
        Edit e;
        e.segment = version == 1 ? in.u64() : in.u32();
        e.media_time = version == 1 ? std::int64_t(in.u64()) : std::int64_t(std::int32_t(in.u32()));
        e.rate = in.u32();
        if (in.ok)
            out.push_back(e);
    }
    return out;
}

// The track's edit list in the plain file, and the length it shows (movie
// time scale). The fragmented file's media edits have no length; the plain
// file's media times count from the first sample.
std::vector<Edit> plain_edits(std::vector<Edit> edits, const Track& t, std::uint64_t media_duration,
                              std::uint32_t movie_scale, std::uint64_t& shown)
{
    std::uint64_t shift = t.first_dts.value_or(0);
    if (edits.empty() && shift > 0)
        edits.push_back(Edit{0, 0});  // without edits media time 0 shows at time 0
    std::vector<Edit> out;
    for (Edit e : edits) {
        if (e.media_time >= 0) {
            std::int64_t mt = e.media_time - std::int64_t(shift);
            if (mt < 0) {
                // The first sample comes later than the edit starts: the
                // wait becomes an empty edit.
                std::uint64_t wait = rescale_nearest(std::uint64_t(-mt), movie_scale, t.timescale);
                if (wait > 0)
                    out.push_back(Edit{wait, -1});
                mt = 0;
            }
            e.media_time = mt;
            if (e.segment == 0)
                e.segment = rescale_up(media_duration - std::min<std::uint64_t>(media_duration, std::uint64_t(mt)),
                                       movie_scale, t.timescale);
        }
        out.push_back(e);
    }
    shown = 0;
    for (const Edit& e : out)
        shown += e.segment;
    if (out.empty())
        shown = rescale_up(media_duration, movie_scale, t.timescale);
    return out;
}

void write_edits(std::string& o, const std::vector<Edit>& edits)
{
    bool wide = false;
    for (const Edit& e : edits)
        wide = wide || e.segment > UINT32_MAX || e.media_time > INT32_MAX;
    std::size_t edts = begin_box(o, tag("edts"));
    std::size_t elst = begin_full_box(o, tag("elst"), wide ? 1 : 0);
    put32(o, edits.size());
    for (const Edit& e : edits) {
        put(o, e.segment, wide ? 8 : 4);
        put(o, std::uint64_t(e.media_time), wide ? 8 : 4);
        put32(o, e.rate);
    }
    end_box(o, elst);
    end_box(o, edts);
}

void write_sample_tables(std::string& o, const Track& t, const PlainMp4Faults& faults)
{
    const std::size_t n = t.sizes.size();
    std::size_t at = begin_full_box(o, tag("stts"), 0);
    std::string runs;
    std::uint32_t count = 0;
    for (std::size_t i = 0; i < n;) {
        std::size_t j = i;
        while (j < n && t.durations[j] == t.durations[i])
            ++j;
        put32(runs, j - i);
        put32(runs, t.durations[i]);
        ++count;
        i = j;
    }
    put32(o, count);
    o += runs;
    end_box(o, at);

    bool any_cts = false, negative_cts = false;
    for (std::int64_t c : t.cts) {
        any_cts = any_cts || c != 0;
        negative_cts = negative_cts || c < 0;
    }
    if (any_cts) {
        at = begin_full_box(o, tag("ctts"), negative_cts ? 1 : 0);
        runs.clear();
        count = 0;
        for (std::size_t i = 0; i < n;) {
            std::size_t j = i;
            while (j < n && t.cts[j] == t.cts[i])
                ++j;
            put32(runs, j - i);
            put32(runs, std::uint64_t(t.cts[i]));
            ++count;
            i = j;
        }
        put32(o, count);
        o += runs;
        end_box(o, at);
    }

    if (t.sync.size() < n) {
        at = begin_full_box(o, tag("stss"), 0);
        put32(o, t.sync.size());
        for (std::uint32_t s : t.sync)
            put32(o, s);
        end_box(o, at);
    }

    at = begin_full_box(o, tag("stsc"), 0);
    runs.clear();
    count = 0;
    for (std::size_t i = 0; i < t.chunks.size(); ++i)
        if (i == 0 || t.chunks[i].samples != t.chunks[i - 1].samples ||
            t.chunks[i].description != t.chunks[i - 1].description) {
            put32(runs, i + 1);
            put32(runs, t.chunks[i].samples);
            put32(runs, t.chunks[i].description);
            ++count;
        }
    put32(o, count);
    o += runs;
    end_box(o, at);

    at = begin_full_box(o, tag("stsz"), 0);
    bool uniform = n > 0 && std::all_of(t.sizes.begin(), t.sizes.end(), [&](auto s) { return s == t.sizes[0]; });
    put32(o, uniform ? t.sizes[0] : 0);
    put32(o, n);
    if (!uniform)
        for (std::uint32_t s : t.sizes)
            put32(o, s);
    end_box(o, at);

    bool wide = false;
    for (const Chunk& c : t.chunks)
        wide = wide || c.offset > faults.largest_32bit_offset;
    at = begin_full_box(o, wide ? tag("co64") : tag("stco"), 0);
    put32(o, t.chunks.size());
    for (const Chunk& c : t.chunks)
        put(o, c.offset, wide ? 8 : 4);
    end_box(o, at);
}

// Rewrites the container `box` of `whole` child by child: `each` appends the
// new form of a child to `o` and answers true, or answers false to have it
// copied.
template <class Each>
bool rebuild(std::string& o, std::string_view whole, const Box& box, Each each)
{
    std::vector<Box> kids;
    if (!children(whole, std::size_t(box.body()), std::size_t(box.end()), kids))
        return false;
    std::size_t at = begin_box(o, box.type);
    for (const Box& k : kids)
        if (!each(k))
            o += bytes_of(whole, k);
    end_box(o, at);
    return true;
}

bool write_trak(std::string& o, const Track& t, std::uint32_t movie_scale, const PlainMp4Faults& faults,
                std::uint64_t& shown)
{
    std::string_view trak = t.trak;
    std::vector<Box> kids;
    if (!children(trak, 8, trak.size(), kids))
        return false;
    std::uint64_t media_duration = 0;
    for (std::uint32_t d : t.durations)
        media_duration += d;
    std::vector<Edit> edits = plain_edits(read_edits(trak, kids), t, media_duration, movie_scale, shown);
    bool ok = true;
    ok = ok && rebuild(o, trak, Box{0, trak.size(), tag("trak"), 8}, [&](const Box& k) {
        if (k.type == tag("tkhd")) {
            o += with_duration(bytes_of(trak, k), shown);
            if (!edits.empty() && !find(kids, tag("edts")))
                write_edits(o, edits);
            return true;
        }
        if (k.type == tag("edts")) {
            if (!edits.empty())
                write_edits(o, edits);
            return true;
        }
        if (k.type != tag("mdia"))
            return false;
        ok = ok && rebuild(o, trak, k, [&](const Box& m) {
            if (m.type == tag("mdhd")) {
                o += with_duration(bytes_of(trak, m), media_duration);
                return true;
            }
            if (m.type != tag("minf"))
                return false;
            ok = ok && rebuild(o, trak, m, [&](const Box& i) {
                if (i.type != tag("stbl"))
                    return false;
                bool described = false;
                ok = ok && rebuild(o, trak, i, [&](const Box& s) {
                    if (s.type == tag("stsd")) {  // the sample descriptions stay; new tables follow them
                        o += bytes_of(trak, s);
                        write_sample_tables(o, t, faults);
                        described = true;
                    }
                    return true;  // every other table of the fragmented file is dropped
                });
                ok = ok && described;
                return true;
            });
            return true;
        });
        return true;
    });
    return ok;
}

Result<std::string> plain_moov(const Movie& m, const PlainMp4Faults& faults)
{
    std::string_view all = m.moov;
    std::string tracks;
    std::uint64_t longest = 0;
    for (const Track& t : m.tracks) {
        std::uint64_t shown = 0;
        if (!write_trak(tracks, t, m.timescale, faults, shown))
            return fail("bad fragment: the moov cannot be read");
        longest = std::max(longest, shown);
    }
    std::string o;
    std::size_t at = begin_box(o, tag("moov"));
    bool tracks_written = false;
    for (const Box& b : m.parts) {
        if (b.type == tag("mvhd"))
            o += with_duration(bytes_of(all, b), longest);
        else if (b.type == tag("trak")) {
            if (!tracks_written)
                o += tracks;
            tracks_written = true;
        } else if (b.type != tag("mvex"))
            o += bytes_of(all, b);
    }
    end_box(o, at);
    return o;
}

bool has_video(const Movie& m)
{
    for (const Track& t : m.tracks)
        if (t.trak.find("avc1") != std::string::npos)
            return true;
    return false;
}

std::string plain_ftyp(const Movie& m)
{
    std::string o;
    std::size_t at = begin_box(o, tag("ftyp"));
    put32(o, tag("isom"));
    put32(o, 0x200);
    put32(o, tag("isom"));
    put32(o, tag("iso2"));
    if (has_video(m))
        put32(o, tag("avc1"));
    put32(o, tag("mp41"));
    end_box(o, at);
    return o;
}

bool is_fragment_head(File& f, const Box& b, std::string& head)
{
    if (b.type != tag("moof") && b.type != tag("free"))
        return false;
    if (b.size < 24 || b.size > (64u << 20))
        return false;
    auto bytes = f.read(b.pos, b.size);
    if (!bytes)
        return false;
    head = std::move(*bytes);
    // A header that an interrupted run turned into free space still starts
    // with its mfhd.
    return b.type == tag("moof") || In{head, 12}.u32() == tag("mfhd");
}

}  // namespace

Result<PlainMp4> make_plain_mp4(const std::filesystem::path& path, const PlainMp4Faults& faults)
{
    File f(faults);
    if (Outcome o = f.open(path); !o)
        return std::move(o).take_error();
    auto boxes = top_level(f);
    if (!boxes)
        return std::move(boxes).take_error();
    if (boxes->empty() || boxes->front().type != tag("ftyp"))
        return fail("not an MP4 file");

    const Box* fragmented = nullptr;
    bool plain = false;
    Movie movie;
    for (const Box& b : *boxes) {
        if (b.type != tag("moov") || b.size > (256u << 20))
            continue;
        auto bytes = f.read(b.pos, b.size);
        if (!bytes)
            return std::move(bytes).take_error();
        if (!announces_fragments(*bytes)) {
            plain = true;
        } else if (!fragmented) {
            if (!read_movie(std::move(*bytes), movie))
                return fail("bad fragment: the moov cannot be read");
            fragmented = &b;
        }
    }
    if (!fragmented) {
        if (plain)
            return PlainMp4{};
        return fail("no index in the file");
    }

    const std::uint64_t complete_end = boxes->back().end();
    std::uint64_t kept_end = 0;  // the end of the last whole fragment
    std::vector<std::uint64_t> heads;  // fragment headers still named moof
    std::vector<Run> runs;
    std::string head;
    for (const Box& b : *boxes) {
        if (b.pos < fragmented->end() || !is_fragment_head(f, b, head))
            continue;
        bool complete = false;
        if (Outcome o = read_fragment(movie, head, b.pos, complete_end, runs, complete); !o)
            return std::move(o).take_error();
        if (!complete)
            break;
        std::uint64_t end = b.end();
        for (const Run& r : runs) {
            std::uint64_t data_end = r.chunk.offset;
            for (std::uint32_t s : r.sizes)
                data_end += s;
            end = std::max(end, data_end);
        }
        add_runs(runs);
        if (b.type == tag("moof"))
            heads.push_back(b.pos);
        kept_end = end;
    }
    std::uint64_t samples = 0;
    for (const Track& t : movie.tracks)
        samples += t.sizes.size();
    if (samples == 0)
        return fail("no complete fragment");
    // Cut at the end of the box that holds the last whole fragment's data.
    for (const Box& b : *boxes)
        if (b.pos < kept_end && b.end() >= kept_end)
            kept_end = b.end();

    auto moov = plain_moov(movie, faults);
    if (!moov)
        return std::move(moov).take_error();

    // In this order the file plays at every step: the new index first (the
    // fragmented moov still comes first, and readers use that one), then the
    // fragment headers one by one from the last (what is left plays from the
    // start), then the old moov in one write.
    PlainMp4 out;
    out.changed = true;
    out.samples = samples;
    out.cut_bytes = f.size - kept_end;
    if (Outcome o = f.truncate(kept_end); !o)
        return std::move(o).take_error();
    if (Outcome o = f.write(kept_end, *moov); !o)
        return std::move(o).take_error();
    for (auto pos = heads.rbegin(); pos != heads.rend(); ++pos)
        if (Outcome o = f.write(*pos + 4, "free"); !o)
            return std::move(o).take_error();
    std::string ftyp = plain_ftyp(movie);
    std::string start;
    if (fragmented->end() >= ftyp.size() + 8) {
        start = ftyp;
        put32(start, fragmented->end() - ftyp.size());
        put32(start, tag("free"));
        if (Outcome o = f.write(0, start); !o)
            return std::move(o).take_error();
    } else if (Outcome o = f.write(fragmented->pos + 4, "free"); !o) {
        return std::move(o).take_error();
    }
    return out;
}

}  // namespace kv::media

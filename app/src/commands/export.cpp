#include "commands/export.h"

#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "commands/files.h"
#include "commands/page_paths.h"
#include "media/sound_encoder.h"
#include "state/app_state.h"

namespace kv {

// One window's sound encoder; its lock keeps two calls of a page from
// running it at once.
struct ExportSound {
    std::mutex lock;
    std::unique_ptr<media::SoundEncoder> encoder;
    std::uint32_t channels = 0;
};

namespace cmd {
namespace {

using Exports = std::map<std::string, ExportFile>;
using Sounds = std::map<std::string, std::shared_ptr<ExportSound>>;

constexpr std::uint32_t kSoundBitrate = 160'000;

std::string packets_json(const media::SoundPackets& packets) {
    std::string out = "{\"sizes\":[";
    for (std::size_t i = 0; i < packets.sizes.size(); i++) {
        if (i) out += ',';
        out += std::to_string(packets.sizes[i]);
    }
    out += "],\"data\":\"";
    out += base64(packets.bytes);
    out += "\"}";
    return out;
}

std::shared_ptr<ExportSound> window_sound(const std::string& label) {
    return app_state().export_sounds.with([&](Sounds& all) -> std::shared_ptr<ExportSound> {
        auto it = all.find(label);
        return it == all.end() ? nullptr : it->second;
    });
}

std::shared_ptr<ExportSound> take_window_sound(const std::string& label) {
    return app_state().export_sounds.with([&](Sounds& all) -> std::shared_ptr<ExportSound> {
        auto it = all.find(label);
        if (it == all.end()) return nullptr;
        auto sound = std::move(it->second);
        all.erase(it);
        return sound;
    });
}

}  // namespace

std::optional<std::uint64_t> parse_position(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        std::uint64_t d = static_cast<std::uint64_t>(c - '0');
        if (v > (UINT64_MAX - d) / 10) return std::nullopt;
        v = v * 10 + d;
    }
    return v;
}

Answer export_begin(Call& call) {
    std::string path = call.path("path");
    if (!page_may_write_export(path)) return fail(outside_projects_text(path));
    auto file = ExportFile::create(path);
    if (!file) return fail(file.error());
    std::optional<ExportFile> old;
    app_state().exports.with([&](Exports& all) {
        auto it = all.find(call.window_label());
        if (it != all.end()) old.emplace(std::move(it->second));
        all.insert_or_assign(call.window_label(), std::move(file.value()));
    });
    return answer_null();  // `old` is removed here, outside the lock
}

Answer export_write(Call& call) {
    if (!call.raw()) return fail("expected raw body");
    auto header = call.headers().find("x-position");
    if (header == call.headers().end()) return fail("missing position");
    auto position = parse_position(header->second);
    if (!position) return fail("missing position");
    return app_state().exports.with([&](Exports& all) -> Answer {
        auto it = all.find(call.window_label());
        if (it == all.end()) return fail("no export in progress");
        if (auto written = it->second.write_at(call.body(), *position); !written) return fail(written.error());
        return answer_null();
    });
}

Answer export_end(Call& call) {
    std::optional<ExportFile> file;
    app_state().exports.with([&](Exports& all) {
        auto it = all.find(call.window_label());
        if (it == all.end()) return;
        file.emplace(std::move(it->second));
        all.erase(it);
    });
    if (!file) return answer_null();
    // Syncing a large file can take a while: done outside the lock.
    if (auto done = file->commit(); !done) return fail(done.error());
    return answer_null();
}

Answer export_abort(Call& call) {
    abandon_export(call.window_label());
    return answer_null();
}

Answer export_sound_begin(Call& call) {
    const std::uint32_t rate = call.record("sampleRate", json::read_u32);
    const std::uint32_t channels = call.record("channels", json::read_u32);
    auto encoder = media::SoundEncoder::open(rate, channels, kSoundBitrate);
    if (!encoder) return fail(encoder.error());
    auto sound = std::make_shared<ExportSound>();
    sound->encoder = std::move(encoder.value());
    sound->channels = channels;
    std::string json = "{\"codec\":\"mp4a.40.2\",\"packetFrames\":" + std::to_string(sound->encoder->packet_frames()) +
                       ",\"description\":\"" + base64(sound->encoder->description()) + "\"}";
    std::shared_ptr<ExportSound> old;
    app_state().export_sounds.with([&](Sounds& all) {
        auto it = all.find(call.window_label());
        if (it != all.end()) old = std::move(it->second);
        all.insert_or_assign(call.window_label(), std::move(sound));
    });
    return answer_json(std::move(json));
}

Answer export_sound_write(Call& call) {
    if (!call.raw()) return fail("expected raw body");
    auto sound = window_sound(call.window_label());
    if (!sound) return fail("no sound being encoded");
    std::lock_guard hold(sound->lock);
    const std::string& body = call.body();
    const std::size_t stride = sizeof(float) * sound->channels;
    if (body.size() % stride) return fail("the sound does not end on a whole frame");
    std::vector<float> samples(body.size() / sizeof(float));
    std::memcpy(samples.data(), body.data(), body.size());
    media::SoundPackets packets;
    if (auto written = sound->encoder->write(samples.data(), body.size() / stride, packets); !written)
        return fail(written.error());
    return answer_json(packets_json(packets));
}

Answer export_sound_end(Call& call) {
    auto sound = take_window_sound(call.window_label());
    if (!sound) return fail("no sound being encoded");
    std::lock_guard hold(sound->lock);
    media::SoundPackets packets;
    if (auto done = sound->encoder->finish(packets); !done) return fail(done.error());
    return answer_json(packets_json(packets));
}

void abandon_export(const std::string& window_label) {
    take_window_sound(window_label);
    std::optional<ExportFile> file;
    app_state().exports.with([&](Exports& all) {
        auto it = all.find(window_label);
        if (it == all.end()) return;
        file.emplace(std::move(it->second));
        all.erase(it);
    });
}

void abandon_all_exports() {
    Sounds sounds = app_state().export_sounds.exchange({});
    Exports gone = app_state().exports.exchange({});
}

}  // namespace cmd
}  // namespace kv

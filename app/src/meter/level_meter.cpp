#include "meter/level_meter.h"

#include <charconv>
#include <cmath>
#include <future>
#include <thread>
#include <vector>

#include "audio/convert.h"
#include "audio/pulse_loopback.h"
#include "common/thread_name.h"

namespace kv::meter {

std::string level_payload(float level)
{
    if (!std::isfinite(level))
        return "null";
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof buf, level);
    std::string out(buf, r.ptr);
    if (out.find_first_of(".e") == std::string::npos)
        out += ".0";
    return out;
}

namespace {

void run_level_loop(LevelSink sink, std::shared_ptr<std::atomic<bool>> stop, std::promise<Outcome> reply)
{
    set_thread_name("kestrelvane-meter");
    auto capture = audio::open_pulse_loopback();
    if (!capture) {
        reply.set_value(std::move(capture).take_error());
        return;
    }
    reply.set_value(ok());
    std::vector<audio::AudioPacket> packets;
    while (!stop->load()) {
        packets.clear();
        (*capture)->drain(packets);
        float level = 0.0f;
        for (const auto& p : packets)
            level = audio::peak_level(p.stereo.data(), p.stereo.size(), level);
        sink(level_payload(level));
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
    }
    (*capture)->stop();
}

}  // namespace

Outcome start_level_meter(LevelSink sink, std::shared_ptr<std::atomic<bool>> stop)
{
    std::promise<Outcome> reply;
    auto answer = reply.get_future();
    try {
        std::thread(run_level_loop, std::move(sink), std::move(stop), std::move(reply)).detach();
    } catch (const std::system_error& e) {
        return fail(e.what());
    }
    try {
        return answer.get();
    } catch (const std::future_error&) {
        return fail("receiving on a closed channel");
    }
}

}  // namespace kv::meter

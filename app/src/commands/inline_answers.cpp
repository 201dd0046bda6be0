#include "commands/inline_answers.h"

#include <cstdio>

namespace kv::cmd {

double estimate_bitrate(double width, double height, double fps, double quality, bool hevc) {
    double q = quality / 100;
    if (q < 0) q = 0;
    if (q > 1) q = 1;
    double f = (q * q) * 0.2 + 0.015;
    if (hevc) f = f * 0.62;
    double b = ((width * height) * fps) * f;
    if (b < 250000) b = 250000;
    if (b > 100000000) b = 100000000;
    return b;
}

Answer estimate_bitrate_cmd(Call& call) {
    double width = call.f64("width");
    double height = call.f64("height");
    double fps = call.f64("fps");
    double quality = call.f64("quality");
    bool hevc = call.boolean("hevc");
    return answer_f64(estimate_bitrate(width, height, fps, quality, hevc));
}

Answer audio_route(Call&) {
    return answer_json(
        "{\"inputs\":[],\"defaultInputUid\":null,\"defaultInputBluetooth\":false,\"defaultOutputBluetooth\":false,"
        "\"defaultOutputName\":null,\"builtinInputUid\":null,\"pinned\":false}");
}
Answer audio_pin_builtin_input(Call&) { return answer_null(); }
Answer audio_restore_input(Call&) { return answer_null(); }
Answer list_audio_inputs(Call&) { return answer_json("[]"); }
Answer list_cameras(Call&) { return answer_json("[]"); }
Answer permission_status(Call&) {
    return answer_json(
        "{\"screen\":true,\"camera\":\"granted\",\"microphone\":\"granted\",\"accessibility\":true,"
        "\"inputMonitoring\":true,\"screenReady\":true,\"inputReady\":true}");
}
Answer request_screen_access(Call&) { return answer_bool(true); }
Answer request_input_monitoring(Call&) { return answer_bool(true); }
Answer cancel_compress(Call&) { return answer_null(); }

Answer probe_video(Call& call) {
    (void)call.path("path");
    return fail("Reading video files is not available on Linux yet");
}

Answer dbg_log(Call& call) {
    std::string msg = call.text("msg");
    std::string line = "[js] " + msg + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    return answer_null();
}

}  // namespace kv::cmd

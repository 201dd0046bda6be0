// Commands answered by the dispatcher itself: fixed answers on this platform,
// the bit-rate estimate and the refusal of native video probing.
#pragma once

#include "dispatch/command.h"

namespace kv::cmd {

// Bits per second for an encode of the given size, rate and quality (0..100).
double estimate_bitrate(double width, double height, double fps, double quality, bool hevc);

Answer estimate_bitrate_cmd(Call& call);
Answer audio_route(Call& call);
Answer audio_pin_builtin_input(Call& call);
Answer audio_restore_input(Call& call);
Answer list_audio_inputs(Call& call);
Answer list_cameras(Call& call);
Answer permission_status(Call& call);
Answer request_screen_access(Call& call);
Answer request_input_monitoring(Call& call);
Answer cancel_compress(Call& call);
Answer probe_video(Call& call);
Answer dbg_log(Call& call);

}  // namespace kv::cmd

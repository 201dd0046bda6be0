#include "capture/encoder_state.h"

#include <algorithm>
#include <cstdio>

namespace kv::capture {

void process_frame(EncoderState& st, const CapturedFrame& f, const Clocks& clocks)
{
    std::lock_guard lock(st.mu);
    ++st.frames_captured;
    if (st.sticky_error)
        return;
    if (!st.origin) {
        std::int64_t now = clocks.mono_100ns();
        std::int64_t lag = std::max<std::int64_t>(now - f.time, 0);
        double wall_ms = clocks.unix_ms();
        st.first_frame_unix_ms = wall_ms - (double(lag / 10'000'000) + double(lag % 10'000'000 * 100) / 1e9) * 1000.0;
        st.first_frame_instant = instant_from_100ns(now - lag);
        st.origin = f.time;
        st.first_frame.notify_all();
    }
    if (f.time > st.stop_time.load())
        return;
    if (!keeps_frame(f.time, st.last_kept_time, st.min_frame_gap))
        return;
    st.last_kept_time = f.time;
    if (!st.writer)
        return;

    auto src = source_rect(f.width, f.height, f.image.width, f.image.height, st.crop);
    if (!src)
        return;
    PixelRect dst = letterbox(src->width(), src->height(), st.writer->width(), st.writer->height());
    std::int64_t ts = f.time - *st.origin;
    Outcome s = st.writer->encode_image(f.image, *src, dst, ts);
    if (!s) {
        std::fprintf(stderr, "[capture] %s\n", s.error().c_str());
        st.sticky_error = s.error();
        return;
    }
    st.has_last_frame = true;
    st.last_frame_time = ts;
    ++st.frames_encoded;
}

}  // namespace kv::capture

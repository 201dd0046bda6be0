// One open recording of the source-frame worker and its position: chooses the
// picture for a requested time by decoding forward for nearby later times,
// serving small steps back from the last pictures, and seeking only when the
// target lies behind or far ahead. Used by the worker thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>

#include "media/frame.h"

namespace kv::srcframes {

class FrameCursor {
public:
    FrameCursor(std::unique_ptr<media::FrameSource> source, bool is_camera);

    // The last picture at or before time_ms (0.1 ms tolerance), or the first
    // one after it when none lies before (right after a seek), or nullptr.
    media::SharedFrame choose(double time_ms);

    static constexpr std::size_t kHistory = 6;        // pictures kept for small steps back
    static constexpr double kForwardLimit_s = 4.0;    // farther ahead: seek
    static constexpr double kSeekLead_s = 0.25;       // seeks land this much before the target
    static constexpr double kRetryLead_s = 0.1;
    static constexpr double kRetryGap_s = 0.5;
    // Decoding forward is cut short by a seek when the target lies past a key
    // frame that is at least this much ahead of the current picture: the
    // picture chosen is the same, only fewer are decoded on the way.
    static constexpr double kKeyFrameShortcut_s = 0.5;

private:
    void push_history(media::SharedFrame f);
    void read_next();            // next = the source's next picture; at_end when none
    bool seek_to(double t_s);    // seek and drop every held picture on success

    std::unique_ptr<media::FrameSource> source_;
    media::SharedFrame current_;  // the picture decoding forward arrived at last
    media::SharedFrame next_;     // read after current_, not used yet
    std::deque<media::SharedFrame> history_;  // earlier current_ pictures, oldest first
    bool at_end_ = false;
    double last_retry_s_ = -10;   // target of the last retry at the end of the stream
    bool is_camera_;              // camera recordings are re-read from their start
    bool fresh_ = true;           // nothing asked yet: the source stands at its first picture
};

}  // namespace kv::srcframes

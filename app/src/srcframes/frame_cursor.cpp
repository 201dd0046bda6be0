#include "srcframes/frame_cursor.h"

#include <algorithm>

namespace kv::srcframes {

FrameCursor::FrameCursor(std::unique_ptr<media::FrameSource> source, bool is_camera)
    : source_(std::move(source)), is_camera_(is_camera) {}

void FrameCursor::push_history(media::SharedFrame f) {
    history_.push_back(std::move(f));
    if (history_.size() > kHistory) history_.pop_front();
}

void FrameCursor::read_next() {
    next_ = source_->next_frame();
    if (!next_) at_end_ = true;
}

bool FrameCursor::seek_to(double t_s) {
    if (!source_->seek(t_s)) return false;
    current_.reset();
    next_.reset();
    history_.clear();
    at_end_ = false;
    return true;
}

media::SharedFrame FrameCursor::choose(double time_ms) {
    const double u = time_ms / 1000;
    const double z = u + 0.0001;

    const double lead_target = std::max(u - kSeekLead_s, 0.0);
    if (current_) {
        const double c = current_->time_s();
        if (c > z) {
            for (auto it = history_.rbegin(); it != history_.rend(); ++it)
                if ((*it)->time_s() <= z) return *it;
        }
        if (c > z || u - c > kForwardLimit_s) {
            seek_to(is_camera_ ? 0.0 : lead_target);
        } else if (!is_camera_ && !at_end_) {
            const auto key = source_->key_frame_at_or_before(lead_target);
            if (key && *key > c + kKeyFrameShortcut_s) seek_to(lead_target);
        }
    } else if (fresh_ && !is_camera_ && u > kForwardLimit_s) {
        // A new entry stands at the first picture: a far target is sought, not
        // decoded towards from the start.
        seek_to(lead_target);
    }
    fresh_ = false;

    if (at_end_ && current_ && u - current_->time_s() > kRetryGap_s && u - last_retry_s_ > kRetryGap_s) {
        // Past the end: try once more a little before the target, in case the
        // stream ended early on a read failure.
        last_retry_s_ = u;
        media::SharedFrame held = std::move(current_);
        if (source_->seek(is_camera_ ? 0.0 : std::max(u - kRetryLead_s, 0.0))) {
            next_.reset();
            history_.clear();
            at_end_ = false;
            read_next();
        }
        if (!next_) {
            current_ = std::move(held);
            at_end_ = true;
        }
    } else if (!current_ && !next_) {
        if (at_end_) {
            // At the end with nothing held (a seek beyond the end delivered
            // nothing): seek to the target again rather than answer nothing
            // for ever.
            seek_to(is_camera_ ? 0.0 : std::max(u - kSeekLead_s, 0.0));
        }
        if (!at_end_) read_next();
    }

    while (next_ && next_->time_s() <= z) {
        if (current_) push_history(std::move(current_));
        current_ = std::move(next_);
        read_next();
        if (!next_) break;
    }

    if (current_) return current_;
    current_ = std::move(next_);
    next_ = source_->next_frame();
    return current_;
}

}  // namespace kv::srcframes

#include "capture/frame_queue.h"

#include "common/thread_name.h"

namespace kv::capture {

bool FrameQueue::has_room() const
{
    std::lock_guard lock(mu_);
    return !closed_ && frames_.size() < capacity_;
}

bool FrameQueue::push(CapturedFrame frame)
{
    {
        std::lock_guard lock(mu_);
        if (closed_ || frames_.size() >= capacity_) {
            ++not_kept_;
            return false;  // the frame and its hold are released on return
        }
        newest_ = frame.time;
        ++pending_;
        frames_.push_back(std::move(frame));
    }
    ready_.notify_one();
    return true;
}

void FrameQueue::count_missed(std::uint64_t n)
{
    std::lock_guard lock(mu_);
    not_kept_ += n;
}

std::optional<CapturedFrame> FrameQueue::pop()
{
    std::unique_lock lock(mu_);
    ready_.wait(lock, [&] { return closed_ || !frames_.empty(); });
    if (frames_.empty())
        return std::nullopt;
    CapturedFrame f = std::move(frames_.front());
    frames_.pop_front();
    return f;
}

void FrameQueue::done()
{
    std::lock_guard lock(mu_);
    if (pending_ > 0)
        --pending_;
}

std::optional<std::int64_t> FrameQueue::newest_pending() const
{
    std::lock_guard lock(mu_);
    if (pending_ == 0)
        return std::nullopt;
    return newest_;
}

void FrameQueue::close()
{
    {
        std::lock_guard lock(mu_);
        closed_ = true;
    }
    ready_.notify_all();
}

std::uint64_t FrameQueue::not_kept() const
{
    std::lock_guard lock(mu_);
    return not_kept_;
}

void run_frame_encoder(EncoderState& st, FrameQueue& queue, const Clocks& clocks)
{
    set_thread_name("kestrelvane-encode");
    while (auto frame = queue.pop()) {
        process_frame(st, *frame, clocks);
        frame.reset();  // gives the buffer back to the grab
        queue.done();
    }
}

}  // namespace kv::capture

#include "inputlog/caret_rules.h"

namespace kv::inputlog {

bool usable_box(const CharBox& b)
{
    return b.h > 0 && b.w >= 0;
}

std::optional<CaretRect> caret_from_boxes(const std::optional<CharBox>& at_caret,
                                          const std::optional<CharBox>& before_caret)
{
    if (at_caret && usable_box(*at_caret))
        return CaretRect{double(at_caret->x), double(at_caret->y), 1, double(at_caret->h)};
    if (before_caret && usable_box(*before_caret))
        return CaretRect{double(before_caret->x) + before_caret->w, double(before_caret->y), 1,
                         double(before_caret->h)};
    return std::nullopt;
}

bool CaretMailbox::request()
{
    std::lock_guard lock(mu_);
    if (in_flight_)
        return false;
    in_flight_ = true;
    return true;
}

void CaretMailbox::publish(std::optional<CaretRect> caret, Instant at)
{
    {
        std::lock_guard lock(mu_);
        in_flight_ = false;
        latest_ = caret;
        latest_at_ = at;
    }
    answered_.notify_all();
}

std::optional<CaretRect> CaretMailbox::take(Instant deadline, Instant fresh_after)
{
    std::unique_lock lock(mu_);
    answered_.wait_until(lock, deadline, [&] { return !in_flight_; });
    if (latest_at_ && *latest_at_ >= fresh_after)
        return latest_;
    return std::nullopt;
}

}  // namespace kv::inputlog

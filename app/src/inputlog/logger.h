// The input logger of a take: the pointer poller "kestrelvane-input" (every
// 8 ms the pointer, the cursor shape every 4th pass, the text caret every 7th
// pass while typing) and the listener "kestrelvane-keys" (every key press and
// every press and release of the left and right mouse buttons on the desktop,
// from the X server's raw events, with the pointer position when each button
// event arrives). Without raw events the poller polls the buttons instead.
#pragma once

#include <memory>
#include <optional>

#include "common/display_record.h"
#include "inputlog/journal.h"
#include "inputlog/pending.h"

namespace kv::inputlog {

// The text caret of the focused text, physical screen pixels.
struct CaretRect {
    double x = 0, y = 0, w = 0, h = 0;
};

class CaretSource {
public:
    virtual ~CaretSource() = default;
    // Called on the poller thread; none when there is no caret to report.
    virtual std::optional<CaretRect> caret() = 0;
};

class InputLogger {
public:
    // Starts both threads for a capture of `display` (its corner and scale
    // map positions to logical units). The set of held keys is read from the
    // X server now, so a key still down from before counts as held and the
    // first real press of the take is logged. Waits up to 2 s for the key
    // listener. Never fails: a part that cannot start is left out ("[kestrelvane]
    // keyboard hook unavailable" when there are no key events).
    static std::unique_ptr<InputLogger> start(const DisplayRecord& display,
                                              std::unique_ptr<CaretSource> caret = nullptr);

    virtual ~InputLogger() = default;

    // From now on, about every second, the events logged since the last
    // write (the first time: all of them) are appended to `journal` on a
    // thread of its own, "kestrelvane-journal"; stop() appends the rest.
    // A failing write is reported once ("[input] journal: …") and the
    // logging goes on. Only the first call counts.
    virtual void keep_journal(std::unique_ptr<InputJournal> journal) = 0;

    // Ends the threads and hands over what was logged. Idempotent.
    virtual PendingLists stop() = 0;
};

}  // namespace kv::inputlog

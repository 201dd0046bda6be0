#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/Xfixes.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "common/thread_name.h"
#include "inputlog/cursor_names.h"
#include "inputlog/keys.h"
#include "inputlog/logger.h"
#include "x11/x11.h"

namespace kv::inputlog {
namespace {

struct SharedLog {
    std::mutex mu;
    PendingLists lists;
};

// State of the key listener, shared with its thread so that a listener that
// reported too late can still be told to end.
struct KeysShared {
    int quit_fd = -1;
    // Set when the listener reported too late: the poller logs the buttons
    // then, and the listener leaves them alone.
    std::atomic<bool> abandoned{false};
    ~KeysShared()
    {
        if (quit_fd >= 0)
            ::close(quit_fd);
    }
};

bool num_lock_on(Display* d)
{
    XkbStateRec st;
    if (XkbGetState(d, XkbUseCoreKbd, &st) != 0)
        return false;
    unsigned mask = XkbKeysymToModifiers(d, 0xff7f /* Num_Lock */);
    return mask && (st.locked_mods & mask);
}

std::uint32_t vk_of(Display* d, unsigned keycode)
{
    KeySym ks = XkbKeycodeToKeysym(d, KeyCode(keycode), 0, 0);
    bool pad = (ks >= 0xff95 && ks <= 0xff9f);
    return vk_from_keysym(std::uint32_t(ks), pad && num_lock_on(d));
}

// Key presses and mouse buttons from the X server's raw events, which arrive
// for every event of the desktop however short.
void run_keys(std::shared_ptr<KeysShared> shared, std::shared_ptr<SharedLog> log, DisplayRecord display,
              std::promise<bool> ready)
{
    set_thread_name("kestrelvane-keys");
    auto dpy = x11::open_display();
    int opcode = 0, ev = 0, er = 0, major = 2, minor = 2;
    bool installed = dpy && XQueryExtension(dpy->get(), "XInputExtension", &opcode, &ev, &er) &&
                     XIQueryVersion(dpy->get(), &major, &minor) == Success;
    std::map<unsigned, std::uint32_t> held;  // keycode -> virtual key
    if (installed) {
        Display* d = dpy->get();
        unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
        XISetMask(bits, XI_RawKeyPress);
        XISetMask(bits, XI_RawKeyRelease);
        XISetMask(bits, XI_RawButtonPress);
        XISetMask(bits, XI_RawButtonRelease);
        XIEventMask mask{XIAllMasterDevices, int(sizeof bits), bits};
        x11::ErrorTrap trap(d);
        XISelectEvents(d, DefaultRootWindow(d), &mask, 1);
        installed = !trap.check();
        if (installed) {
            // Keys down right now are held: their next press event is a repeat.
            char keys[32] = {};
            XQueryKeymap(d, keys);
            for (unsigned kc = 8; kc < 256; ++kc)
                if (keys[kc / 8] & (1 << (kc % 8)))
                    held[kc] = vk_of(d, kc);
        }
    }
    ready.set_value(installed);
    if (!installed) {
        std::fprintf(stderr, "[kestrelvane] keyboard hook unavailable\n");
        return;
    }
    Display* d = dpy->get();
    ButtonTracker buttons;
    for (;;) {
        while (XPending(d)) {
            XEvent e;
            XNextEvent(d, &e);
            if (e.xcookie.type != GenericEvent || e.xcookie.extension != opcode || !XGetEventData(d, &e.xcookie))
                continue;
            auto* raw = static_cast<XIRawEvent*>(e.xcookie.data);
            unsigned kc = unsigned(raw->detail);
            int type = e.xcookie.evtype;
            if ((type == XI_RawButtonPress || type == XI_RawButtonRelease) && !shared->abandoned.load()) {
                Instant now = std::chrono::steady_clock::now();
                Window r, c;
                int rx, ry, wx, wy;
                unsigned mask = 0;
                if (XQueryPointer(d, DefaultRootWindow(d), &r, &c, &rx, &ry, &wx, &wy, &mask)) {
                    std::lock_guard lock(log->mu);
                    buttons.observe(log->lists, now, kc, type == XI_RawButtonPress, rx, ry, display);
                }
            } else if (type == XI_RawKeyPress) {
                if (!held.count(kc)) {
                    std::uint32_t v = vk_of(d, kc);
                    held[kc] = v;
                    if (auto code = key_code(v)) {
                        std::vector<std::uint32_t> vks;
                        for (const auto& [k, hv] : held)
                            vks.push_back(hv);
                        std::uint8_t mods = modifier_bits(vks);
                        std::string label = key_label(v, mods);
                        std::lock_guard lock(log->mu);
                        log->lists.keys.push_back(
                            PendingKey{std::chrono::steady_clock::now(), *code, mods, std::move(label)});
                    }
                }
            } else if (type == XI_RawKeyRelease) {
                held.erase(kc);
            }
            XFreeEventData(d, &e.xcookie);
        }
        pollfd fds[2] = {{ConnectionNumber(d), POLLIN, 0}, {shared->quit_fd, POLLIN, 0}};
        int r = poll(fds, 2, 1000);
        if (r > 0 && (fds[1].revents & POLLIN))
            break;
        if (r > 0 && (fds[0].revents & (POLLERR | POLLHUP)))
            break;
    }
}

project::CursorKind cursor_shape(Display* d)
{
    XFixesCursorImage* img = XFixesGetCursorImage(d);
    if (!img)
        return project::CursorKind::Arrow;
    project::CursorKind kind = cursor_kind_from_name(img->name ? img->name : "");
    XFree(img);
    return kind;
}

void run_poller(std::atomic<bool>& stop, std::shared_ptr<SharedLog> log, DisplayRecord display,
                std::unique_ptr<CaretSource> caret, bool poll_buttons)
{
    set_thread_name("kestrelvane-input");
    auto dpy = x11::open_display();
    if (!dpy)
        return;
    Display* d = dpy->get();
    int ev = 0, er = 0;
    bool fixes = XFixesQueryExtension(d, &ev, &er);
    Window root = DefaultRootWindow(d);
    PointerTracker tracker;
    tracker.buttons = poll_buttons;
    project::CursorKind shape = project::CursorKind::Arrow;
    for (std::uint32_t n = 0; !stop.load(); ++n) {
        Instant now = std::chrono::steady_clock::now();
        Window r, c;
        int rx, ry, wx, wy;
        unsigned mask = 0;
        if (XQueryPointer(d, root, &r, &c, &rx, &ry, &wx, &wy, &mask)) {
            if (n % 4 == 0)
                shape = fixes ? cursor_shape(d) : project::CursorKind::Arrow;
            std::lock_guard lock(log->mu);
            tracker.observe(log->lists, now, rx, ry, shape, mask & Button1Mask, mask & Button3Mask, display);
        }
        if (caret && n % 7 == 0) {
            bool due;
            {
                std::lock_guard lock(log->mu);
                due = caret_due(n, log->lists.keys, now);
            }
            if (due)
                if (auto c = caret->caret()) {
                    double s = display.scale;
                    PendingCaret pc{now, (c->x - display.x) / s + display.x / s, (c->y - display.y) / s + display.y / s,
                                    std::max(c->w, 1.0) / s, std::max(c->h, 1.0) / s};
                    std::lock_guard lock(log->mu);
                    log->lists.carets.push_back(pc);
                }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(8));
    }
}

class X11InputLogger final : public InputLogger {
public:
    X11InputLogger(const DisplayRecord& display, std::unique_ptr<CaretSource> caret)
    {
        log_ = std::make_shared<SharedLog>();
        // The listener first: whether it hears the buttons decides whether
        // the poller has to poll them.
        bool raw_buttons = start_keys(display);
        try {
            poller_ = std::thread(run_poller, std::ref(stop_), log_, display, std::move(caret), !raw_buttons);
        } catch (const std::system_error&) {
        }
    }
    ~X11InputLogger() override { stop(); }

    void keep_journal(std::unique_ptr<InputJournal> journal) override
    {
        std::lock_guard lock(journal_mu_);
        if (journal_ || journal_stop_ || !journal)
            return;
        journal_ = std::move(journal);
        try {
            journal_thread_ = std::thread([this] { run_journal(); });
        } catch (const std::system_error&) {
        }
    }

    PendingLists stop() override
    {
        if (!stop_.exchange(true)) {
            if (keys_ && keys_->quit_fd >= 0) {
                std::uint64_t one = 1;
                (void)!write(keys_->quit_fd, &one, sizeof one);
            }
            if (keys_thread_.joinable())
                keys_thread_.join();
            if (poller_.joinable())
                poller_.join();
            {
                std::lock_guard lock(journal_mu_);
                journal_stop_ = true;
            }
            journal_wake_.notify_all();
            if (journal_thread_.joinable())
                journal_thread_.join();
            if (journal_)
                write_journal();
        }
        std::lock_guard lock(log_->mu);
        return std::exchange(log_->lists, PendingLists{});
    }

private:
    // Starts "kestrelvane-keys" and waits up to 2 s for it; answers whether
    // it listens to the raw events.
    bool start_keys(const DisplayRecord& display)
    {
        keys_ = std::make_shared<KeysShared>();
        keys_->quit_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (keys_->quit_fd < 0) {
            std::fprintf(stderr, "[kestrelvane] keyboard hook unavailable\n");
            return false;
        }
        std::promise<bool> ready;
        auto answer = ready.get_future();
        try {
            keys_thread_ = std::thread(run_keys, keys_, log_, display, std::move(ready));
        } catch (const std::system_error&) {
            return false;
        }
        if (answer.wait_for(std::chrono::seconds(2)) != std::future_status::ready) {
            keys_->abandoned.store(true);
            keys_thread_.detach();  // told to end at stop all the same
            return false;
        }
        return answer.get();
    }

    void run_journal()
    {
        set_thread_name("kestrelvane-journal");
        std::unique_lock lock(journal_mu_);
        while (!journal_wake_.wait_for(lock, std::chrono::seconds(1), [&] { return journal_stop_; })) {
            lock.unlock();
            write_journal();
            lock.lock();
        }
    }

    // Appends what was logged since the last write. Runs on the journal
    // thread, or in stop() once that thread has ended.
    void write_journal()
    {
        PendingLists batch;
        {
            std::lock_guard lock(log_->mu);
            const PendingLists& all = log_->lists;
            batch.moves.assign(all.moves.begin() + std::ptrdiff_t(journaled_[0]), all.moves.end());
            batch.clicks.assign(all.clicks.begin() + std::ptrdiff_t(journaled_[1]), all.clicks.end());
            batch.keys.assign(all.keys.begin() + std::ptrdiff_t(journaled_[2]), all.keys.end());
            batch.carets.assign(all.carets.begin() + std::ptrdiff_t(journaled_[3]), all.carets.end());
            journaled_ = {all.moves.size(), all.clicks.size(), all.keys.size(), all.carets.size()};
        }
        if (Outcome w = journal_->append(batch); !w && !journal_failed_) {
            journal_failed_ = true;
            std::fprintf(stderr, "[input] journal: %s\n", w.error().c_str());
        }
    }

    std::atomic<bool> stop_{false};
    std::shared_ptr<SharedLog> log_;
    std::shared_ptr<KeysShared> keys_;
    std::thread poller_, keys_thread_;

    std::mutex journal_mu_;                    // guards journal_stop_; journal_ is set once under it
    std::condition_variable journal_wake_;
    bool journal_stop_ = false;
    std::unique_ptr<InputJournal> journal_;
    std::array<std::size_t, 4> journaled_{};   // events of each list already written; journal writer only
    bool journal_failed_ = false;              // journal writer only
    std::thread journal_thread_;
};

}  // namespace

std::unique_ptr<InputLogger> InputLogger::start(const DisplayRecord& display, std::unique_ptr<CaretSource> caret)
{
    return std::make_unique<X11InputLogger>(display, std::move(caret));
}

}  // namespace kv::inputlog

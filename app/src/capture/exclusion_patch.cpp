#include "capture/exclusion_patch.h"

#include <X11/extensions/Xcomposite.h>
#include <X11/extensions/Xrender.h>

#include <algorithm>
#include <cstring>

#include "x11/x11.h"

namespace kv::capture {
namespace {

PixelRect intersect(const PixelRect& a, const PixelRect& b)
{
    PixelRect r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
                std::min(a.bottom, b.bottom)};
    if (r.width() <= 0 || r.height() <= 0)
        return {};
    return r;
}

bool empty(const PixelRect& r) { return r.width() <= 0 || r.height() <= 0; }

}  // namespace

std::unique_ptr<ExclusionPatch> ExclusionPatch::start(Display* d)
{
    int ev = 0, er = 0;
    if (!XCompositeQueryExtension(d, &ev, &er) || !XRenderQueryExtension(d, &ev, &er))
        return nullptr;
    std::unique_ptr<ExclusionPatch> p(new ExclusionPatch(d));
    x11::ErrorTrap trap(d);
    XSelectInput(d, p->root_, SubstructureNotifyMask);
    XCompositeRedirectSubwindows(d, p->root_, CompositeRedirectAutomatic);
    XSync(d, False);
    if (trap.check())
        return nullptr;  // the destructor undoes what was done
    return p;
}

ExclusionPatch::ExclusionPatch(Display* d) : d_(d), root_(DefaultRootWindow(d)) {}

ExclusionPatch::~ExclusionPatch()
{
    x11::ErrorTrap trap(d_);
    XCompositeUnredirectSubwindows(d_, root_, CompositeRedirectAutomatic);
    XSelectInput(d_, root_, NoEventMask);
    XSync(d_, False);
}

void ExclusionPatch::note(const XEvent& e)
{
    auto known = [&](Window w) -> Top* {
        auto it = tops_.find(w);
        return it == tops_.end() ? nullptr : &it->second;
    };
    switch (e.type) {
    case ConfigureNotify:
        if (e.xconfigure.event != root_)
            return;
        if (Top* t = known(e.xconfigure.window)) {
            t->x = e.xconfigure.x;
            t->y = e.xconfigure.y;
            t->w = e.xconfigure.width + 2 * e.xconfigure.border_width;
            t->h = e.xconfigure.height + 2 * e.xconfigure.border_width;
        }
        break;
    case MapNotify:
        if (e.xmap.event == root_)
            if (Top* t = known(e.xmap.window))
                t->viewable = true;
        break;
    case UnmapNotify:
        if (e.xunmap.event == root_)
            if (Top* t = known(e.xunmap.window))
                t->viewable = false;
        break;
    case DestroyNotify:
        if (e.xdestroywindow.event == root_) {
            tops_.erase(e.xdestroywindow.window);
            top_of_.clear();  // its id may come back for another window
        }
        break;
    case ReparentNotify:
        // A window that leaves the root (a client the window manager frames)
        // or comes to it is asked about again when next seen.
        if (e.xreparent.event == root_)
            tops_.erase(e.xreparent.window);
        top_of_.clear();
        break;
    default:
        break;
    }
}

ExclusionPatch::Top* ExclusionPatch::top(Window w)
{
    if (auto it = tops_.find(w); it != tops_.end())
        return &it->second;
    XWindowAttributes a;
    x11::ErrorTrap trap(d_);
    if (!XGetWindowAttributes(d_, w, &a) || trap.check())
        return nullptr;
    Top t;
    t.x = a.x;
    t.y = a.y;
    t.w = a.width + 2 * a.border_width;
    t.h = a.height + 2 * a.border_width;
    t.viewable = a.map_state == IsViewable;
    t.input_only = a.c_class == InputOnly;
    t.visual = a.visual;
    return &tops_.emplace(w, t).first->second;
}

Window ExclusionPatch::top_of(std::uint64_t xid)
{
    if (auto it = top_of_.find(xid); it != top_of_.end())
        return it->second;
    Window w = static_cast<Window>(xid);
    x11::ErrorTrap trap(d_);
    for (int depth = 0; depth < 64; ++depth) {
        Window root = 0, parent = 0, *children = nullptr;
        unsigned n = 0;
        if (!XQueryTree(d_, w, &root, &parent, &children, &n) || trap.check())
            return 0;
        if (children)
            XFree(children);
        if (parent == root_) {
            top_of_[xid] = w;
            return w;
        }
        if (!parent)
            return 0;
        w = parent;
    }
    return 0;
}

void ExclusionPatch::patch(XImage* image, const PixelRect& region, const PixelRect& kept,
                           const std::vector<std::uint64_t>& excluded)
{
    if (excluded.empty() || !image || image->bits_per_pixel != 32)
        return;
    std::vector<Window> skip;
    std::vector<PixelRect> covers;
    for (std::uint64_t xid : excluded) {
        Window w = top_of(xid);
        Top* t = w ? top(w) : nullptr;
        if (!t)
            continue;
        skip.push_back(w);
        if (!t->viewable)
            continue;
        PixelRect cover = intersect(intersect(PixelRect{t->x, t->y, t->x + t->w, t->y + t->h}, region), kept);
        if (!empty(cover))
            covers.push_back(cover);
    }
    if (covers.empty())
        return;
    std::vector<Window> stack;  // bottom to top
    {
        x11::ErrorTrap trap(d_);
        Window root = 0, parent = 0, *children = nullptr;
        unsigned n = 0;
        if (!XQueryTree(d_, root_, &root, &parent, &children, &n) || trap.check())
            return;
        stack.assign(children, children + n);
        if (children)
            XFree(children);
    }
    for (const PixelRect& cover : covers)
        paint_under(image, region, cover, stack, skip);
}

void ExclusionPatch::paint_under(XImage* image, const PixelRect& region, const PixelRect& cover,
                                 const std::vector<Window>& stack, const std::vector<Window>& skip)
{
    const int w = cover.width(), h = cover.height();
    const int screen = DefaultScreen(d_);
    XRenderPictFormat* root_format = XRenderFindVisualFormat(d_, DefaultVisual(d_, screen));
    if (!root_format)
        return;
    x11::ErrorTrap trap(d_);
    Pixmap scratch = XCreatePixmap(d_, root_, unsigned(w), unsigned(h), unsigned(DefaultDepth(d_, screen)));
    Picture dst = XRenderCreatePicture(d_, scratch, root_format, 0, nullptr);
    const XRenderColor black{0, 0, 0, 0xffff};
    XRenderFillRectangle(d_, PictOpSrc, dst, &black, 0, 0, unsigned(w), unsigned(h));
    for (Window win : stack) {
        if (std::find(skip.begin(), skip.end(), win) != skip.end())
            continue;
        Top* t = top(win);
        if (!t || !t->viewable || t->input_only)
            continue;
        PixelRect part = intersect(PixelRect{t->x, t->y, t->x + t->w, t->y + t->h}, cover);
        if (empty(part))
            continue;
        XRenderPictFormat* format = XRenderFindVisualFormat(d_, t->visual);
        if (!format)
            continue;
        Pixmap pix = XCompositeNameWindowPixmap(d_, win);
        Picture src = XRenderCreatePicture(d_, pix, format, 0, nullptr);
        const int op = format->type == PictTypeDirect && format->direct.alphaMask ? PictOpOver : PictOpSrc;
        XRenderComposite(d_, op, src, None, dst, part.left - t->x, part.top - t->y, 0, 0, part.left - cover.left,
                         part.top - cover.top, unsigned(part.width()), unsigned(part.height()));
        XRenderFreePicture(d_, src);
        XFreePixmap(d_, pix);
    }
    XRenderFreePicture(d_, dst);
    XImage* under = XGetImage(d_, scratch, 0, 0, unsigned(w), unsigned(h), AllPlanes, ZPixmap);
    XFreePixmap(d_, scratch);
    if (trap.check() || !under || under->bits_per_pixel != 32) {
        if (under)
            XDestroyImage(under);
        return;  // a window went away meanwhile: this frame keeps what it grabbed
    }
    const int ox = cover.left - region.left, oy = cover.top - region.top;
    for (int row = 0; row < h; ++row)
        std::memcpy(image->data + std::size_t(oy + row) * std::size_t(image->bytes_per_line) + std::size_t(ox) * 4,
                    under->data + std::size_t(row) * std::size_t(under->bytes_per_line), std::size_t(w) * 4);
    XDestroyImage(under);
}

}  // namespace kv::capture

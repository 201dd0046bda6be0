#include "config/context.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdio>
#include <string>

#include "shell/pages.h"

namespace kv::config {
namespace {

// The size asked for the default window icon; the system's icon size on the
// desktop we target.
constexpr int kDefaultIconSize = 32;

Result<shell::Icon> decode_png(const pages::EmbeddedFile& file) {
    std::string png;
    try {
        png = pages::inflate(file);
    } catch (const std::exception& e) {
        return fail(e.what());
    }
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    GError* error = nullptr;
    if (!loader) return fail("no PNG loader");
    if (!gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(), &error) ||
        !gdk_pixbuf_loader_close(loader, &error)) {
        std::string msg = error ? error->message : "cannot decode icon";
        if (error) g_error_free(error);
        g_object_unref(loader);
        return fail(msg);
    }
    GdkPixbuf* pb = gdk_pixbuf_loader_get_pixbuf(loader);
    GdkPixbuf* rgba = gdk_pixbuf_get_has_alpha(pb) ? g_object_ref(pb) : gdk_pixbuf_add_alpha(pb, FALSE, 0, 0, 0);
    shell::Icon icon;
    icon.width = gdk_pixbuf_get_width(rgba);
    icon.height = gdk_pixbuf_get_height(rgba);
    int stride = gdk_pixbuf_get_rowstride(rgba);
    const guchar* px = gdk_pixbuf_read_pixels(rgba);
    icon.rgba.resize(static_cast<size_t>(icon.width) * icon.height * 4);
    for (int y = 0; y < icon.height; ++y)
        std::copy(px + y * stride, px + y * stride + icon.width * 4, icon.rgba.begin() + y * icon.width * 4);
    g_object_unref(rgba);
    g_object_unref(loader);
    return icon;
}

}  // namespace

shell::AppContext build_app_context() {
    shell::AppContext ctx;
    std::string failure;
    for (std::size_t i = 0; i < pages::kIcons_size; ++i) {
        auto icon = decode_png(pages::kIcons[i]);
        if (!icon) {
            failure = icon.error();
            continue;
        }
        if (icon->width == kDefaultIconSize) ctx.default_icon = *icon;
        ctx.icons.push_back(std::move(icon.value()));
    }
    std::sort(ctx.icons.begin(), ctx.icons.end(), [](auto& a, auto& b) { return a.width < b.width; });
    if (!ctx.default_icon) {
        if (failure.empty()) failure = "no icon of " + std::to_string(kDefaultIconSize) + " pixels";
        std::fprintf(stderr,
                     "[kestrelvane] failed to load the default window icon from the application icon resource: %s\n",
                     failure.c_str());
    }
    return ctx;
}

}  // namespace kv::config

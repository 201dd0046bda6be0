#include "shell/slice_stream.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace kv::shell {
namespace {

struct KvSliceStream {
    GInputStream parent;
    int fd;
    guint64 pos;
    guint64 remaining;
};

struct KvSliceStreamClass {
    GInputStreamClass parent_class;
};

G_DEFINE_TYPE(KvSliceStream, kv_slice_stream, G_TYPE_INPUT_STREAM)

gssize slice_read(GInputStream* stream, void* buffer, gsize count, GCancellable*, GError** error) {
    auto* self = reinterpret_cast<KvSliceStream*>(stream);
    gsize want = static_cast<gsize>(std::min<guint64>(count, self->remaining));
    if (want == 0) return 0;
    for (;;) {
        ssize_t n = pread(self->fd, buffer, want, static_cast<off_t>(self->pos));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            int e = errno;
            g_set_error_literal(error, G_IO_ERROR, g_io_error_from_errno(e), g_strerror(e));
            return -1;
        }
        self->pos += static_cast<guint64>(n);
        self->remaining = n == 0 ? 0 : self->remaining - static_cast<guint64>(n);
        return n;
    }
}

gboolean slice_close(GInputStream* stream, GCancellable*, GError**) {
    auto* self = reinterpret_cast<KvSliceStream*>(stream);
    if (self->fd >= 0) close(self->fd);
    self->fd = -1;
    return TRUE;
}

void slice_finalize(GObject* obj) {
    auto* self = reinterpret_cast<KvSliceStream*>(obj);
    if (self->fd >= 0) close(self->fd);
    self->fd = -1;
    G_OBJECT_CLASS(kv_slice_stream_parent_class)->finalize(obj);
}

void kv_slice_stream_class_init(KvSliceStreamClass* klass) {
    G_INPUT_STREAM_CLASS(klass)->read_fn = slice_read;
    G_INPUT_STREAM_CLASS(klass)->close_fn = slice_close;
    G_OBJECT_CLASS(klass)->finalize = slice_finalize;
}

void kv_slice_stream_init(KvSliceStream* self) {
    self->fd = -1;
    self->pos = 0;
    self->remaining = 0;
}

}  // namespace

GInputStream* open_slice_stream(const std::string& path, std::uint64_t offset, std::uint64_t length) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    auto* s = static_cast<KvSliceStream*>(g_object_new(kv_slice_stream_get_type(), nullptr));
    s->fd = fd;
    s->pos = offset;
    s->remaining = length;
    return G_INPUT_STREAM(s);
}

}  // namespace kv::shell

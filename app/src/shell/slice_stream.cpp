#include "shell/slice_stream.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace kv::shell {
namespace {

// What is left to send: the pieces, and how far into the current one.
struct PieceState {
    int fd = -1;
    std::vector<StreamPiece> pieces;
    std::size_t piece = 0;
    std::size_t text_done = 0;
    std::uint64_t file_done = 0;

    ~PieceState() {
        if (fd >= 0) close(fd);
    }
};

struct KvSliceStream {
    GInputStream parent;
    PieceState* state;
};

struct KvSliceStreamClass {
    GInputStreamClass parent_class;
};

G_DEFINE_TYPE(KvSliceStream, kv_slice_stream, G_TYPE_INPUT_STREAM)

gssize slice_read(GInputStream* stream, void* buffer, gsize count, GCancellable*, GError** error) {
    PieceState* st = reinterpret_cast<KvSliceStream*>(stream)->state;
    auto* out = static_cast<char*>(buffer);
    gsize given = 0;
    while (given < count && st && st->piece < st->pieces.size()) {
        StreamPiece& p = st->pieces[st->piece];
        if (st->text_done < p.text.size()) {
            const gsize n = std::min<gsize>(count - given, p.text.size() - st->text_done);
            std::memcpy(out + given, p.text.data() + st->text_done, n);
            st->text_done += n;
            given += n;
            continue;
        }
        if (st->file_done < p.length) {
            const gsize want = static_cast<gsize>(std::min<std::uint64_t>(count - given, p.length - st->file_done));
            const ssize_t n = pread(st->fd, out + given, want, static_cast<off_t>(p.offset + st->file_done));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                if (given > 0) return static_cast<gssize>(given);  // the error comes with the next read
                const int e = errno;
                g_set_error_literal(error, G_IO_ERROR, g_io_error_from_errno(e), g_strerror(e));
                return -1;
            }
            if (n == 0) {
                st->file_done = p.length;  // the file ended early: so does the piece
                continue;
            }
            st->file_done += static_cast<std::uint64_t>(n);
            given += static_cast<gsize>(n);
            // One read of the file per call: the caller asks again for more.
            return static_cast<gssize>(given);
        }
        ++st->piece;
        st->text_done = 0;
        st->file_done = 0;
    }
    return static_cast<gssize>(given);
}

gboolean slice_close(GInputStream* stream, GCancellable*, GError**) {
    auto* self = reinterpret_cast<KvSliceStream*>(stream);
    delete self->state;
    self->state = nullptr;
    return TRUE;
}

void slice_finalize(GObject* obj) {
    auto* self = reinterpret_cast<KvSliceStream*>(obj);
    delete self->state;
    self->state = nullptr;
    G_OBJECT_CLASS(kv_slice_stream_parent_class)->finalize(obj);
}

void kv_slice_stream_class_init(KvSliceStreamClass* klass) {
    G_INPUT_STREAM_CLASS(klass)->read_fn = slice_read;
    G_INPUT_STREAM_CLASS(klass)->close_fn = slice_close;
    G_OBJECT_CLASS(klass)->finalize = slice_finalize;
}

void kv_slice_stream_init(KvSliceStream* self) { self->state = nullptr; }

}  // namespace

GInputStream* open_pieces_stream(const std::string& path, std::vector<StreamPiece> pieces) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return nullptr;
    auto* state = new PieceState;
    state->fd = fd;
    state->pieces = std::move(pieces);
    auto* s = static_cast<KvSliceStream*>(g_object_new(kv_slice_stream_get_type(), nullptr));
    s->state = state;
    return G_INPUT_STREAM(s);
}

GInputStream* open_slice_stream(const std::string& path, std::uint64_t offset, std::uint64_t length) {
    return open_pieces_stream(path, {StreamPiece{{}, offset, length}});
}

std::uint64_t pieces_length(const std::vector<StreamPiece>& pieces) {
    std::uint64_t n = 0;
    for (const StreamPiece& p : pieces) n += p.text.size() + p.length;
    return n;
}

}  // namespace kv::shell

#include "msi/engine/package_stream.h"

#include <gio/gio.h>
#include <gsf/gsf-infile-msole.h>
#include <gsf/gsf-infile.h>
#include <gsf/gsf-input-stdio.h>
#include <gsf/gsf-utils.h>

#include <algorithm>
#include <mutex>

#include "internal/paths.h"
#include "msi/transform_storage.h"

namespace winsys::msi::engine {
namespace {

// A GInputStream that reads a libgsf input: the package's file, its
// compound-file directory and the one stream, released together.
struct PackageStream {
    GInputStream parent;
    GsfInput* file;
    GsfInfile* root;
    GsfInput* stream;
};
struct PackageStreamClass {
    GInputStreamClass parent_class;
};

void package_stream_seekable_init(GSeekableIface* iface);

G_DEFINE_TYPE_WITH_CODE(PackageStream, package_stream, G_TYPE_INPUT_STREAM,
                        G_IMPLEMENT_INTERFACE(G_TYPE_SEEKABLE, package_stream_seekable_init))

PackageStream* Self(gpointer p) {
    return reinterpret_cast<PackageStream*>(p);
}

gssize package_stream_read(GInputStream* base, void* buffer, gsize count, GCancellable*,
                           GError** error) {
    GsfInput* in = Self(base)->stream;
    const gsf_off_t left = gsf_input_remaining(in);
    const gsize n = static_cast<gsize>(std::min<gsf_off_t>(left, static_cast<gsf_off_t>(count)));
    if (n == 0) return 0;
    if (!gsf_input_read(in, n, static_cast<guint8*>(buffer))) {
        g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_FAILED, "the package stream ends early");
        return -1;
    }
    return static_cast<gssize>(n);
}

gboolean package_stream_close(GInputStream*, GCancellable*, GError**) {
    return TRUE;
}

void package_stream_finalize(GObject* object) {
    PackageStream* self = Self(object);
    if (self->stream) g_object_unref(self->stream);
    if (self->root) g_object_unref(self->root);
    if (self->file) g_object_unref(self->file);
    G_OBJECT_CLASS(package_stream_parent_class)->finalize(object);
}

void package_stream_class_init(PackageStreamClass* klass) {
    G_OBJECT_CLASS(klass)->finalize = package_stream_finalize;
    G_INPUT_STREAM_CLASS(klass)->read_fn = package_stream_read;
    G_INPUT_STREAM_CLASS(klass)->close_fn = package_stream_close;
}

void package_stream_init(PackageStream* self) {
    self->file = nullptr;
    self->root = nullptr;
    self->stream = nullptr;
}

goffset package_stream_tell(GSeekable* seekable) {
    return static_cast<goffset>(gsf_input_tell(Self(seekable)->stream));
}

gboolean package_stream_can_seek(GSeekable*) {
    return TRUE;
}

gboolean package_stream_seek(GSeekable* seekable, goffset offset, GSeekType type, GCancellable*,
                             GError** error) {
    // gsf_input_seek answers TRUE when it fails.
    if (gsf_input_seek(Self(seekable)->stream, static_cast<gsf_off_t>(offset), type)) {
        g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_INVALID_ARGUMENT,
                            "seek outside the package stream");
        return FALSE;
    }
    return TRUE;
}

gboolean package_stream_can_truncate(GSeekable*) {
    return FALSE;
}

gboolean package_stream_truncate(GSeekable*, goffset, GCancellable*, GError** error) {
    g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_NOT_SUPPORTED,
                        "a package stream is read-only");
    return FALSE;
}

void package_stream_seekable_init(GSeekableIface* iface) {
    iface->tell = package_stream_tell;
    iface->can_seek = package_stream_can_seek;
    iface->seek = package_stream_seek;
    iface->can_truncate = package_stream_can_truncate;
    iface->truncate_fn = package_stream_truncate;
}

}  // namespace

GInputStream* OpenPackageStream(const std::string& hostPath, const std::u16string& name) {
    static std::once_flag once;
    std::call_once(once, [] { gsf_init(); });
    auto* self = Self(g_object_new(package_stream_get_type(), nullptr));
    GError* error = nullptr;
    self->file = gsf_input_stdio_new(hostPath.c_str(), &error);
    g_clear_error(&error);
    if (self->file) self->root = gsf_infile_msole_new(self->file, &error);
    g_clear_error(&error);
    if (self->root)
        self->stream = gsf_infile_child_by_name(
            self->root, EncodeStreamName(PathToUtf8(name), false, nullptr).c_str());
    if (!self->stream) {
        g_object_unref(self);
        return nullptr;
    }
    return G_INPUT_STREAM(self);
}

}  // namespace winsys::msi::engine

/* A GStreamer element named "autovideoflip": a bin around "videoflip" with a
 * "video-direction" property. WebKit's MediaRecorder asks for this element,
 * which Debian 12's GStreamer (1.22) does not have; without it recorded video
 * comes out empty. The app puts this plugin's folder on GST_PLUGIN_PATH. */
#include <gst/gst.h>
#include <gst/video/video.h>

#define KV_TYPE_FLIP (kv_flip_get_type())
G_DECLARE_FINAL_TYPE(KvFlip, kv_flip, KV, FLIP, GstBin)

struct _KvFlip {
    GstBin parent;
    GstElement *flip;
};

G_DEFINE_TYPE(KvFlip, kv_flip, GST_TYPE_BIN)

enum { PROP_0, PROP_VIDEO_DIRECTION };

static GstStaticPadTemplate sink_template =
    GST_STATIC_PAD_TEMPLATE("sink", GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS("video/x-raw"));
static GstStaticPadTemplate src_template =
    GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS("video/x-raw"));

static void kv_flip_set_property(GObject *obj, guint id, const GValue *v, GParamSpec *spec) {
    KvFlip *self = KV_FLIP(obj);
    if (id == PROP_VIDEO_DIRECTION && self->flip)
        g_object_set_property(G_OBJECT(self->flip), "video-direction", v);
    else
        G_OBJECT_WARN_INVALID_PROPERTY_ID(obj, id, spec);
}

static void kv_flip_get_property(GObject *obj, guint id, GValue *v, GParamSpec *spec) {
    KvFlip *self = KV_FLIP(obj);
    if (id == PROP_VIDEO_DIRECTION && self->flip)
        g_object_get_property(G_OBJECT(self->flip), "video-direction", v);
    else
        G_OBJECT_WARN_INVALID_PROPERTY_ID(obj, id, spec);
}

static void kv_flip_init(KvFlip *self) {
    self->flip = gst_element_factory_make("videoflip", NULL);
    if (!self->flip) return;
    gst_bin_add(GST_BIN(self), self->flip);
    GstPad *sink = gst_element_get_static_pad(self->flip, "sink");
    GstPad *src = gst_element_get_static_pad(self->flip, "src");
    gst_element_add_pad(GST_ELEMENT(self), gst_ghost_pad_new("sink", sink));
    gst_element_add_pad(GST_ELEMENT(self), gst_ghost_pad_new("src", src));
    gst_object_unref(sink);
    gst_object_unref(src);
}

static void kv_flip_class_init(KvFlipClass *klass) {
    GObjectClass *gobject = G_OBJECT_CLASS(klass);
    GstElementClass *element = GST_ELEMENT_CLASS(klass);
    gobject->set_property = kv_flip_set_property;
    gobject->get_property = kv_flip_get_property;
    g_object_class_install_property(
        gobject, PROP_VIDEO_DIRECTION,
        g_param_spec_enum("video-direction", "Video direction", "Flip or rotation to apply",
                          GST_TYPE_VIDEO_ORIENTATION_METHOD, GST_VIDEO_ORIENTATION_IDENTITY,
                          G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS));
    gst_element_class_add_static_pad_template(element, &sink_template);
    gst_element_class_add_static_pad_template(element, &src_template);
    gst_element_class_set_static_metadata(element, "Automatic video flip", "Filter/Effect/Video",
                                          "Flips video as its orientation asks", "Kestrelvane");
}

static gboolean plugin_init(GstPlugin *plugin) {
    return gst_element_register(plugin, "autovideoflip", GST_RANK_NONE, KV_TYPE_FLIP);
}

#define PACKAGE "kestrelvane"
GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, kvflip, "autovideoflip element for WebKit",
                  plugin_init, "0.3.0", "LGPL", "kestrelvane", "https://kestrelvane.invalid")

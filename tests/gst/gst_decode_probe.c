/* gst_decode_probe URI
 * gst_decode_probe --playbin [--download] URI
 * gst_decode_probe --launch DESCRIPTION
 *
 * Plays URI through uridecodebin, as a player would (or through playbin,
 * with its download flag when asked; or the pipeline DESCRIPTION, which
 * holds a decodebin named "dec", such as "fdsrc ! decodebin name=dec"), and
 * prints what came out: one line "video MD5" per decoded picture (the MD5
 * of its packed I420 planes, line padding left out, the form
 * examples/rmdecode/expected holds), then "audio-samples N" with the
 * decoded audio's length in samples per channel, and "demuxer NAME" for
 * the demuxer decodebin chose. Exits 0 at EOS, 1 on an error message
 * (printed to stderr), 2 on bad usage, 3 when the pipeline has not ended
 * after 120 s.
 */
#include <gst/audio/audio.h>
#include <gst/gst.h>
#include <gst/video/video.h>
#include <stdio.h>
#include <string.h>

typedef struct {
    GstElement* pipeline;
    GMutex lock;       /* guards the fields below: the sinks' threads write them */
    GString* pictures; /* "video MD5\n" lines in decoding order */
    guint64 audioSamples;
    gchar* demuxer;
} Probe;

static GstPadProbeReturn OnVideo(GstPad* pad, GstPadProbeInfo* info, gpointer data) {
    Probe* probe = data;
    GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    GstCaps* caps = gst_pad_get_current_caps(pad);
    GstVideoInfo vinfo;
    GstVideoFrame frame;
    if (caps == NULL || !gst_video_info_from_caps(&vinfo, caps) ||
        !gst_video_frame_map(&frame, &vinfo, buffer, GST_MAP_READ)) {
        if (caps != NULL) gst_caps_unref(caps);
        return GST_PAD_PROBE_OK;
    }
    gst_caps_unref(caps);
    GChecksum* md5 = g_checksum_new(G_CHECKSUM_MD5);
    for (guint plane = 0; plane < GST_VIDEO_FRAME_N_PLANES(&frame); ++plane) {
        const guint8* row = GST_VIDEO_FRAME_PLANE_DATA(&frame, plane);
        const gint stride = GST_VIDEO_FRAME_PLANE_STRIDE(&frame, plane);
        const gint width = GST_VIDEO_FRAME_COMP_WIDTH(&frame, plane) * GST_VIDEO_FRAME_COMP_PSTRIDE(&frame, plane);
        const gint height = GST_VIDEO_FRAME_COMP_HEIGHT(&frame, plane);
        for (gint y = 0; y < height; ++y) g_checksum_update(md5, row + (gsize)y * stride, width);
    }
    gst_video_frame_unmap(&frame);
    g_mutex_lock(&probe->lock);
    g_string_append_printf(probe->pictures, "video %s\n", g_checksum_get_string(md5));
    g_mutex_unlock(&probe->lock);
    g_checksum_free(md5);
    return GST_PAD_PROBE_OK;
}

static GstPadProbeReturn OnAudio(GstPad* pad, GstPadProbeInfo* info, gpointer data) {
    Probe* probe = data;
    GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    GstCaps* caps = gst_pad_get_current_caps(pad);
    GstAudioInfo ainfo;
    if (caps != NULL && gst_audio_info_from_caps(&ainfo, caps) && GST_AUDIO_INFO_BPF(&ainfo) > 0) {
        g_mutex_lock(&probe->lock);
        probe->audioSamples += gst_buffer_get_size(buffer) / GST_AUDIO_INFO_BPF(&ainfo);
        g_mutex_unlock(&probe->lock);
    }
    if (caps != NULL) gst_caps_unref(caps);
    return GST_PAD_PROBE_OK;
}

/* A sink for one decoded stream: a fakesink, after videoconvert to I420
 * for pictures (a no-op for the RealVideo decoders' own output). */
static GstElement* MakeSink(Probe* probe, gboolean video) {
    GstElement* bin = gst_parse_bin_from_description(
        video ? "videoconvert ! video/x-raw,format=I420 ! fakesink name=sink sync=false"
              : "fakesink name=sink sync=false",
        TRUE, NULL);
    GstElement* sink = gst_bin_get_by_name(GST_BIN(bin), "sink");
    GstPad* sinkpad = gst_element_get_static_pad(sink, "sink");
    gst_pad_add_probe(sinkpad, GST_PAD_PROBE_TYPE_BUFFER, video ? OnVideo : OnAudio, probe, NULL);
    gst_object_unref(sinkpad);
    gst_object_unref(sink);
    return bin;
}

static void OnPadAdded(GstElement* decodebin, GstPad* pad, gpointer data) {
    Probe* probe = data;
    GstCaps* caps = gst_pad_get_current_caps(pad);
    if (caps == NULL) caps = gst_pad_query_caps(pad, NULL);
    const gchar* media = gst_structure_get_name(gst_caps_get_structure(caps, 0));
    const gboolean video = g_str_has_prefix(media, "video/");
    const gboolean audio = g_str_has_prefix(media, "audio/");
    gst_caps_unref(caps);
    (void)decodebin;
    if (!video && !audio) return;
    GstElement* bin = MakeSink(probe, video);
    gst_bin_add(GST_BIN(probe->pipeline), bin);
    gst_element_sync_state_with_parent(bin);
    GstPad* binpad = gst_element_get_static_pad(bin, "sink");
    gst_pad_link(pad, binpad);
    gst_object_unref(binpad);
}

/* Remembers the demuxer decodebin plugged, so that the test can tell that
 * it was ours and not another one installed beside it. */
static void OnElementAdded(GstBin* bin, GstBin* sub, GstElement* element, gpointer data) {
    Probe* probe = data;
    GstElementFactory* factory = gst_element_get_factory(element);
    (void)bin;
    (void)sub;
    if (factory == NULL) return;
    const gchar* klass = gst_element_factory_get_metadata(factory, GST_ELEMENT_METADATA_KLASS);
    if (klass != NULL && strstr(klass, "Demuxer") != NULL) {
        g_mutex_lock(&probe->lock);
        g_free(probe->demuxer);
        probe->demuxer = g_strdup(GST_OBJECT_NAME(factory));
        g_mutex_unlock(&probe->lock);
    }
}

/* playbin's flags: its default set, plus "download" when asked. */
static void SetPlaybinFlags(GstElement* playbin, gboolean download) {
    GFlagsClass* flags = g_type_class_ref(g_type_from_name("GstPlayFlags"));
    guint value = 0;
    g_object_get(playbin, "flags", &value, NULL);
    if (download) value |= g_flags_get_value_by_nick(flags, "download")->value;
    g_object_set(playbin, "flags", value, NULL);
    g_type_class_unref(flags);
}

static void Usage(void) {
    fprintf(stderr, "usage: gst_decode_probe URI | --playbin [--download] URI | --launch DESCRIPTION\n");
}

int main(int argc, char** argv) {
    gst_init(&argc, &argv);
    const gchar* what = argc >= 2 ? argv[argc - 1] : NULL;
    gboolean playbin = FALSE;
    gboolean download = FALSE;
    gboolean launch = FALSE;
    for (int i = 1; i + 1 < argc; ++i) {
        if (strcmp(argv[i], "--playbin") == 0) {
            playbin = TRUE;
        } else if (strcmp(argv[i], "--download") == 0) {
            download = TRUE;
        } else if (strcmp(argv[i], "--launch") == 0) {
            launch = TRUE;
        } else {
            what = NULL;
        }
    }
    if (what == NULL || (download && !playbin) || (playbin && launch)) {
        Usage();
        return 2;
    }
    Probe probe;
    memset(&probe, 0, sizeof probe);
    g_mutex_init(&probe.lock);
    probe.pictures = g_string_new(NULL);
    if (playbin) {
        probe.pipeline = gst_element_factory_make("playbin", NULL);
        g_object_set(probe.pipeline, "uri", what, "video-sink", MakeSink(&probe, TRUE), "audio-sink",
                     MakeSink(&probe, FALSE), NULL);
        SetPlaybinFlags(probe.pipeline, download);
        g_signal_connect(probe.pipeline, "deep-element-added", G_CALLBACK(OnElementAdded), &probe);
    } else if (launch) {
        GError* error = NULL;
        probe.pipeline = gst_parse_launch(what, &error);
        GstElement* decode = probe.pipeline != NULL ? gst_bin_get_by_name(GST_BIN(probe.pipeline), "dec") : NULL;
        if (error != NULL || decode == NULL) {
            fprintf(stderr, "gst_decode_probe: %s\n", error != NULL ? error->message : "no decodebin named dec");
            return 2;
        }
        g_signal_connect(decode, "pad-added", G_CALLBACK(OnPadAdded), &probe);
        g_signal_connect(probe.pipeline, "deep-element-added", G_CALLBACK(OnElementAdded), &probe);
        gst_object_unref(decode);
    } else {
        probe.pipeline = gst_pipeline_new("probe");
        GstElement* decode = gst_element_factory_make("uridecodebin", NULL);
        g_object_set(decode, "uri", what, NULL);
        g_signal_connect(decode, "pad-added", G_CALLBACK(OnPadAdded), &probe);
        g_signal_connect(decode, "deep-element-added", G_CALLBACK(OnElementAdded), &probe);
        gst_bin_add(GST_BIN(probe.pipeline), decode);
    }
    gst_element_set_state(probe.pipeline, GST_STATE_PLAYING);

    GstBus* bus = gst_element_get_bus(probe.pipeline);
    GstMessage* msg = gst_bus_timed_pop_filtered(bus, 120 * GST_SECOND, GST_MESSAGE_EOS | GST_MESSAGE_ERROR);
    int status = 0;
    if (msg == NULL) {
        fprintf(stderr, "gst_decode_probe: %s: no EOS within 120 s\n", what);
        status = 3;
    } else if (GST_MESSAGE_TYPE(msg) == GST_MESSAGE_ERROR) {
        GError* error = NULL;
        gchar* debug = NULL;
        gst_message_parse_error(msg, &error, &debug);
        fprintf(stderr, "gst_decode_probe: %s: error from %s: %s (%s)\n", what, GST_OBJECT_NAME(msg->src),
                error->message, debug != NULL ? debug : "");
        g_error_free(error);
        g_free(debug);
        status = 1;
    }
    if (msg != NULL) gst_message_unref(msg);
    gst_object_unref(bus);
    gst_element_set_state(probe.pipeline, GST_STATE_NULL);
    fputs(probe.pictures->str, stdout);
    printf("audio-samples %" G_GUINT64_FORMAT "\n", probe.audioSamples);
    printf("demuxer %s\n", probe.demuxer != NULL ? probe.demuxer : "none");
    gst_object_unref(probe.pipeline);
    g_string_free(probe.pictures, TRUE);
    g_free(probe.demuxer);
    g_mutex_clear(&probe.lock);
    return status;
}

/* gst_latency_probe [--download] URI LOG [SEEK_SECONDS...]
 *
 * Plays URI through uridecodebin (with its download buffer, as playbin's
 * download flag sets it, when asked) to fake sinks (not synchronised) and
 * measures what a viewer waits for: the time from PLAYING to the first
 * decoded picture, then for each SEEK_SECONDS a flushing KEY_UNIT seek and
 * the time until the first picture after it. LOG is the HTTP server's
 * request log (tests/gst/http_server.py --log): the requests each step
 * made are the lines it gained. Prints one line per step:
 *   first-frame MS requests N
 *   seek SECONDS MS requests N
 * Exits 0 when every step saw its picture, 1 otherwise. For measuring,
 * not a test: scripts/http-latency.sh runs it against both demuxers.
 */
#include <gst/gst.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

typedef struct {
    GstElement* pipeline;
    GMutex lock;
    GCond changed;
    gboolean armed;     /* waiting for a picture */
    gint64 pictureAt;   /* monotonic µs of the first picture since armed */
} Probe;

static GstPadProbeReturn OnPicture(GstPad* pad, GstPadProbeInfo* info, gpointer data) {
    Probe* p = data;
    (void)pad;
    (void)info;
    g_mutex_lock(&p->lock);
    if (p->armed && p->pictureAt == 0) {
        p->pictureAt = g_get_monotonic_time();
        g_cond_broadcast(&p->changed);
    }
    g_mutex_unlock(&p->lock);
    return GST_PAD_PROBE_OK;
}

static void OnPadAdded(GstElement* decodebin, GstPad* pad, gpointer data) {
    Probe* p = data;
    GstCaps* caps = gst_pad_get_current_caps(pad);
    if (caps == NULL) caps = gst_pad_query_caps(pad, NULL);
    const gboolean video = g_str_has_prefix(gst_structure_get_name(gst_caps_get_structure(caps, 0)), "video/");
    gst_caps_unref(caps);
    (void)decodebin;
    GstElement* sink = gst_element_factory_make("fakesink", NULL);
    g_object_set(sink, "sync", FALSE, NULL);
    gst_bin_add(GST_BIN(p->pipeline), sink);
    GstPad* sinkpad = gst_element_get_static_pad(sink, "sink");
    if (video) gst_pad_add_probe(sinkpad, GST_PAD_PROBE_TYPE_BUFFER, OnPicture, p, NULL);
    gst_element_sync_state_with_parent(sink);
    gst_pad_link(pad, sinkpad);
    gst_object_unref(sinkpad);
}

static long CountLines(const char* path) {
    FILE* f = fopen(path, "r");
    if (f == NULL) return 0;
    long n = 0;
    for (int c; (c = fgetc(f)) != EOF;) n += c == '\n';
    fclose(f);
    return n;
}

static void Arm(Probe* p) {
    g_mutex_lock(&p->lock);
    p->armed = TRUE;
    p->pictureAt = 0;
    g_mutex_unlock(&p->lock);
}

/* The µs from `since` to the first picture after Arm, or -1 after 30 s. */
static gint64 WaitForPicture(Probe* p, gint64 since) {
    const gint64 deadline = g_get_monotonic_time() + 30 * G_TIME_SPAN_SECOND;
    g_mutex_lock(&p->lock);
    while (p->pictureAt == 0 && g_cond_wait_until(&p->changed, &p->lock, deadline)) {
    }
    const gint64 at = p->pictureAt;
    p->armed = FALSE;
    g_mutex_unlock(&p->lock);
    return at == 0 ? -1 : at - since;
}

int main(int argc, char** argv) {
    gst_init(&argc, &argv);
    setvbuf(stdout, NULL, _IOLBF, 0);
    const gboolean download = argc > 1 && strcmp(argv[1], "--download") == 0;
    if (download) {
        --argc;
        ++argv;
    }
    if (argc < 3) {
        fprintf(stderr, "usage: gst_latency_probe [--download] URI LOG [SEEK_SECONDS...]\n");
        return 2;
    }
    Probe p;
    memset(&p, 0, sizeof p);
    g_mutex_init(&p.lock);
    g_cond_init(&p.changed);
    p.pipeline = gst_pipeline_new(NULL);
    GstElement* decode = gst_element_factory_make("uridecodebin", NULL);
    g_object_set(decode, "uri", argv[1], "download", download, NULL);
    g_signal_connect(decode, "pad-added", G_CALLBACK(OnPadAdded), &p);
    gst_bin_add(GST_BIN(p.pipeline), decode);
    int failed = 0;
    long requests = CountLines(argv[2]);
    Arm(&p);
    gint64 start = g_get_monotonic_time();
    gst_element_set_state(p.pipeline, GST_STATE_PLAYING);
    gint64 waited = WaitForPicture(&p, start);
    long now = CountLines(argv[2]);
    printf("first-frame %.1f requests %ld\n", waited / 1000.0, now - requests);
    failed |= waited < 0;
    for (int i = 3; i < argc; ++i) {
        /* Let the demuxer get ahead, as in playback, before each seek. */
        g_usleep(300 * 1000);
        requests = CountLines(argv[2]);
        const gint64 target = (gint64)(atof(argv[i]) * GST_SECOND);
        start = g_get_monotonic_time();
        const gboolean sent = gst_element_seek_simple(p.pipeline, GST_FORMAT_TIME,
                                                      GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_KEY_UNIT, target);
        /* A flushing seek has flushed when it returns: any picture from
         * then on is one from after the seek. */
        Arm(&p);
        waited = sent ? WaitForPicture(&p, start) : -1;
        now = CountLines(argv[2]);
        printf("seek %s %.1f requests %ld%s\n", argv[i], waited / 1000.0, now - requests, sent ? "" : " (refused)");
        failed |= waited < 0;
    }
    gst_element_set_state(p.pipeline, GST_STATE_NULL);
    gst_object_unref(p.pipeline);
    return failed;
}

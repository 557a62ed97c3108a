/* gst_audio_clock FILE FRAME_MS
 *
 * Plays FILE, an audio-only RealMedia file, through
 * `filesrc ! zurmdemux ! fakesink` and checks its clock: every buffer's
 * PTS is the previous one's plus its duration, which is one coded frame
 * (FRAME_MS) or a whole number of them, starting at 0; a duration is
 * answered after the first hundred buffers, within 5 % of where the play
 * ends; and at the end it is that end. Exits 0 when all held, 1 otherwise.
 */
#include <gst/gst.h>
#include <stdio.h>
#include <stdlib.h>

/* Holds every buffer that reaches the sink against a running expected start time kept in Clock.
   OnBuffer unpacks lists and passes single buffers to OnOneBuffer, which runs on the streaming
   thread, counts deviations and asks for the duration at the hundredth buffer. Once the play has
   ended, main compares that early answer and a final one with the last expected time, and prints a
   FAIL line for each rule broken. */
typedef struct {
    GMutex lock;
    guint buffers;
    GstClockTime expected; /* where the next buffer must start */
    guint badTimes;
    guint badDurations;
    GstClockTime frame;
    gint64 earlyDuration;
} Clock;

static void OnOneBuffer(GstPad* pad, GstBuffer* buffer, Clock* c) {
    const GstClockTime pts = GST_BUFFER_PTS(buffer);
    const GstClockTime duration = GST_BUFFER_DURATION(buffer);
    g_mutex_lock(&c->lock);
    if (pts != c->expected) {
        /* Every mismatch is counted, but only the first five are printed. */
        if (c->badTimes++ < 5) {
            printf("buffer %u at %" GST_TIME_FORMAT ", expected %" GST_TIME_FORMAT "\n", c->buffers,
                   GST_TIME_ARGS(pts), GST_TIME_ARGS(c->expected));
        }
    }
    /* With 20 ms frames, 60 ms passes as three frames, while 50 ms leaves a remainder of 10 and is
       counted as bad. */
    if (!GST_CLOCK_TIME_IS_VALID(duration) || duration == 0 || duration % c->frame != 0) {
        if (c->badDurations++ < 5) printf("buffer %u lasts %" GST_TIME_FORMAT "\n", c->buffers, GST_TIME_ARGS(duration));
    } else {
        /* Continues from the buffer's own PTS, so one gap counts once: if 100 ms was expected and
           a 20 ms buffer comes at 120, the next is due at 140. A bad duration leaves the expected
           time as it was. */
        c->expected = pts + duration;
    }
    const guint n = ++c->buffers;
    g_mutex_unlock(&c->lock);
    /* Uses the count copied under the lock, which equals 100 for one buffer only. The query runs
       with the lock released, since it calls into the upstream element; the lock is taken again
       just to store the answer. */
    if (n == 100) {
        gint64 d = -1;
        if (!gst_pad_peer_query_duration(pad, GST_FORMAT_TIME, &d)) d = -1;
        g_mutex_lock(&c->lock);
        c->earlyDuration = d;
        g_mutex_unlock(&c->lock);
    }
}

/* The demuxer pushes buffer lists; each buffer counts. */
static GstPadProbeReturn OnBuffer(GstPad* pad, GstPadProbeInfo* info, gpointer data) {
    if (info->type & GST_PAD_PROBE_TYPE_BUFFER_LIST) {
        GstBufferList* list = GST_PAD_PROBE_INFO_BUFFER_LIST(info);
        for (guint i = 0; i < gst_buffer_list_length(list); ++i) OnOneBuffer(pad, gst_buffer_list_get(list, i), data);
    } else {
        OnOneBuffer(pad, GST_PAD_PROBE_INFO_BUFFER(info), data);
    }
    return GST_PAD_PROBE_OK;
}

int main(int argc, char** argv) {
    gst_init(&argc, &argv);
    if (argc != 3) {
        fprintf(stderr, "usage: gst_audio_clock FILE FRAME_MS\n");
        return 2;
    }
    Clock c;
    g_mutex_init(&c.lock);
    c.buffers = 0;
    c.expected = 0;
    c.badTimes = 0;
    c.badDurations = 0;
    c.frame = (GstClockTime)atoi(argv[2]) * GST_MSECOND;
    /* -1 means no answer. It stays so when fewer than 100 buffers arrive, and the early-duration
       check then fails as well. */
    c.earlyDuration = -1;
    gchar* location = g_strescape(argv[1], NULL);
    gchar* description = g_strdup_printf("filesrc location=\"%s\" ! zurmdemux ! fakesink name=sink", location);
    GstElement* pipeline = gst_parse_launch(description, NULL);
    g_free(description);
    g_free(location);
    if (pipeline == NULL) return 2;
    GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
    GstPad* pad = gst_element_get_static_pad(sink, "sink");
    gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST, OnBuffer, &c, NULL);
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    GstBus* bus = gst_element_get_bus(pipeline);
    GstMessage* msg = gst_bus_timed_pop_filtered(bus, 60 * GST_SECOND, GST_MESSAGE_EOS | GST_MESSAGE_ERROR);
    int failed = msg == NULL || GST_MESSAGE_TYPE(msg) != GST_MESSAGE_EOS;
    if (msg != NULL) gst_message_unref(msg);
    gint64 duration = -1;
    /* Asked before the pipeline is set to NULL, while it still holds the state of the play. */
    if (!gst_pad_peer_query_duration(pad, GST_FORMAT_TIME, &duration)) duration = -1;
    g_mutex_lock(&c.lock);
    const GstClockTime end = c.expected;
    /* A duration of -1 cast to GstClockTime is GST_CLOCK_TIME_NONE, which prints as
       99:99:99.999999999. */
    printf("%u buffers, ending at %" GST_TIME_FORMAT "; duration %" GST_TIME_FORMAT " after 100 buffers, %" GST_TIME_FORMAT
           " at the end\n",
           c.buffers, GST_TIME_ARGS(end), GST_TIME_ARGS((GstClockTime)c.earlyDuration),
           GST_TIME_ARGS((GstClockTime)duration));
    /* A play that failed still goes through the checks below, so one run reports every broken
       rule. */
    if (failed) printf("FAIL: the play did not end in EOS\n");
    if (c.buffers < 100) printf("FAIL: fewer than 100 buffers\n"), failed = 1;
    if (c.badTimes > 0) printf("FAIL: %u buffers do not start where the one before ended\n", c.badTimes), failed = 1;
    if (c.badDurations > 0) printf("FAIL: %u buffers without a whole number of frames\n", c.badDurations), failed = 1;
    /* A twentieth of the end is the 5 %: for a play ending at 40 s, answers from 38 s to 42 s
       pass. */
    if (c.earlyDuration < 0 || (GstClockTime)llabs(c.earlyDuration - (gint64)end) > end / 20) {
        printf("FAIL: no duration within 5 %% of the end after 100 buffers\n");
        failed = 1;
    }
    /* No tolerance here: the final answer must match the end of the last buffer to the nanosecond. */
    if (duration < 0 || (GstClockTime)duration != end) printf("FAIL: the duration at the end is not the end\n"), failed = 1;
    g_mutex_unlock(&c.lock);
    gst_object_unref(bus);
    gst_object_unref(pad);
    gst_object_unref(sink);
    /* The pipeline keeps its own reference to the sink, so dropping ours first is fine; NULL has
       to come before the last unref, and it stops the thread that uses the Clock on this stack. */
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    return failed;
}

/* gst_seek_test [--push] SAMPLES_DIR [NAME...]
 *
 * Seeks zurmdemux in PLAYING with FLUSH | KEY_UNIT, on each bundled sample
 * (or the files NAME.rm of SAMPLES_DIR)
 * as it is (no index) and on a copy with a time index appended, and checks
 * where playback resumes against a full play of the same file:
 *   - the first video buffer after a seek to T is the last key frame at or
 *     before T, not flagged DELTA_UNIT, and the new segment starts at its
 *     time;
 *   - the first audio buffer is the last audio sample that starts at or
 *     before that key frame;
 *   - a seek past the end ends in EOS.
 * Then a table of seek flags on the same files: for each seek the first
 * video buffer's time and the new segment's start, base, rate and flags,
 * as GStreamer documents them (SNAP_BEFORE, SNAP_AFTER, SNAP_NEAREST with
 * KEY_UNIT, ACCURATE, a rate of 2, a seek without FLUSH, SEGMENT with its
 * SEGMENT_DONE, reverse playback refused), and a step in PAUSED.
 * With --push, a queue stands between filesrc and the demuxer, which then
 * reads what is pushed and seeks upstream in bytes.
 * Prints one line per seek; exits 0 when every check held, 1 otherwise.
 */
#include <glib/gstdio.h>
#include <gst/gst.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* ---- a copy of a file with a time index ---------------------------------- */

static guint32 BigEndian32(const guint8* p) {
    return (guint32)p[0] << 24 | (guint32)p[1] << 16 | (guint32)p[2] << 8 | p[3];
}
static guint16 BigEndian16(const guint8* p) { return (guint16)(p[0] << 8 | p[1]); }
static void Put32(GByteArray* a, guint32 v) {
    const guint8 b[4] = {(guint8)(v >> 24), (guint8)(v >> 16), (guint8)(v >> 8), (guint8)v};
    g_byte_array_append(a, b, 4);
}
static void Put16(GByteArray* a, guint16 v) {
    const guint8 b[2] = {(guint8)(v >> 8), (guint8)v};
    g_byte_array_append(a, b, 2);
}

/* Appends an INDX chunk per stream (an entry for every key packet, as a
 * muxer that indexes writes them) and counts them in the file header.
 * Returns FALSE when the file is not laid out as .RMF (18 bytes), chunks,
 * then a DATA chunk of version-0 packets running to the end. */
static gboolean WriteIndexedCopy(const gchar* in, const gchar* out) {
    gchar* contents = NULL;
    gsize size = 0;
    if (!g_file_get_contents(in, &contents, &size, NULL)) return FALSE;
    GByteArray* file = g_byte_array_new_take((guint8*)contents, size);
    gboolean ok = FALSE;
    guint32 offset = 0;
    guint32 dataStart = 0;
    guint32 dataEnd = 0;
    guint32 chunks = 0; /* before DATA, the file header left out */
    while (offset + 8 <= file->len) {
        const guint32 chunk = BigEndian32(file->data + offset + 4);
        if (chunk < 8) break;
        if (memcmp(file->data + offset, "DATA", 4) == 0) {
            /* A writer may state a DATA size past the end of the file: the
             * packets run to the end. */
            dataStart = offset + 18;
            dataEnd = chunk > file->len - offset ? file->len : offset + chunk;
            if (dataEnd == file->len) {
                /* The index goes after the packets: the DATA size must end
                 * there. */
                const guint32 real = file->len - offset;
                const guint8 b[4] = {(guint8)(real >> 24), (guint8)(real >> 16), (guint8)(real >> 8), (guint8)real};
                memcpy(file->data + offset + 4, b, 4);
            }
            break;
        }
        if (chunk > file->len - offset) break;
        if (offset != 0) ++chunks;
        offset += chunk;
    }
    if (file->len >= 18 && BigEndian32(file->data + 4) == 18 && dataStart != 0 && dataEnd == file->len) {
        GArray* entries[2] = {g_array_new(FALSE, FALSE, sizeof(guint32) * 2),
                              g_array_new(FALSE, FALSE, sizeof(guint32) * 2)};
        for (guint32 p = dataStart; p + 12 <= dataEnd;) {
            const guint16 version = BigEndian16(file->data + p);
            const guint16 length = BigEndian16(file->data + p + 2);
            const guint16 stream = BigEndian16(file->data + p + 4);
            if (version != 0 || length < 12 || length > dataEnd - p || stream > 1) break;
            if ((file->data[p + 11] & 0x02) != 0) {
                const guint32 entry[2] = {BigEndian32(file->data + p + 6), p};
                g_array_append_val(entries[stream], entry);
            }
            p += length;
        }
        for (guint16 stream = 0; stream < 2; ++stream) {
            const GArray* e = entries[stream];
            g_byte_array_append(file, (const guint8*)"INDX", 4);
            Put32(file, 20 + 14 * e->len);
            Put16(file, 0);
            Put32(file, e->len);
            Put16(file, stream);
            Put32(file, 0);
            for (guint i = 0; i < e->len; ++i) {
                const guint32* entry = &g_array_index(e, guint32, 2 * i);
                Put16(file, 0);
                Put32(file, entry[0]);
                Put32(file, entry[1]);
                Put32(file, 0);
            }
            g_array_free(entries[stream], TRUE);
        }
        /* Every chunk after the file header is counted: those up to DATA,
         * DATA, and the two INDX. */
        const guint32 count = chunks + 1 + 2;
        const guint8 b[4] = {(guint8)(count >> 24), (guint8)(count >> 16), (guint8)(count >> 8), (guint8)count};
        memcpy(file->data + 14, b, 4);
        ok = g_file_set_contents(out, (const gchar*)file->data, file->len, NULL);
    }
    g_byte_array_unref(file);
    return ok;
}

/* ---- the pipeline -------------------------------------------------------- */

typedef struct {
    GstClockTime pts;
    gboolean key;
} Seen;

typedef struct {
    GstElement* pipeline;
    GMutex lock;
    GCond changed;
    /* Everything seen since the last Arm(), per kind: 0 video, 1 audio. */
    GArray* seen[2];
    GstClockTime segmentStart;
    GstClockTime segmentBase;
    gdouble segmentRate;
    GstSegmentFlags segmentFlags;
    guint32 seqnum; /* of the last seek: buffers count once its segment came */
    gboolean segmentSeen[2];
    gboolean want[2]; /* the kinds the file has */
} Player;

static GstPadProbeReturn OnSinkData(GstPad* pad, GstPadProbeInfo* info, gpointer data) {
    Player* p = data;
    const int kind = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(pad), "kind"));
    g_mutex_lock(&p->lock);
    if (info->type & GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM) {
        GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
        if (GST_EVENT_TYPE(event) == GST_EVENT_SEGMENT &&
            (p->seqnum == GST_SEQNUM_INVALID || gst_event_get_seqnum(event) == p->seqnum)) {
            const GstSegment* segment = NULL;
            gst_event_parse_segment(event, &segment);
            p->segmentStart = segment->start;
            p->segmentBase = segment->base;
            p->segmentRate = segment->rate;
            p->segmentFlags = segment->flags;
            p->segmentSeen[kind] = TRUE;
        }
    } else if (p->segmentSeen[kind]) {
        /* The demuxer pushes buffer lists; a queue passes them on whole. */
        GstBufferList* list = (info->type & GST_PAD_PROBE_TYPE_BUFFER_LIST) ? GST_PAD_PROBE_INFO_BUFFER_LIST(info) : NULL;
        const guint n = list != NULL ? gst_buffer_list_length(list) : 1;
        for (guint i = 0; i < n; ++i) {
            GstBuffer* buffer = list != NULL ? gst_buffer_list_get(list, i) : GST_PAD_PROBE_INFO_BUFFER(info);
            const Seen s = {GST_BUFFER_PTS(buffer), !GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT)};
            g_array_append_val(p->seen[kind], s);
        }
        g_cond_broadcast(&p->changed);
    }
    g_mutex_unlock(&p->lock);
    return GST_PAD_PROBE_OK;
}

static void OnPadAdded(GstElement* demux, GstPad* pad, gpointer data) {
    Player* p = data;
    const int kind = g_str_has_prefix(GST_PAD_NAME(pad), "video") ? 0 : 1;
    (void)demux;
    /* A queue per stream, as after any demuxer: the one streaming task
     * feeds both sinks, and a sink waiting to preroll must not hold up the
     * other stream. */
    GstElement* queue = gst_element_factory_make("queue", NULL);
    GstElement* sink = gst_element_factory_make("fakesink", NULL);
    /* Synchronised: playback runs in real time, so the seeks below land
     * while the pipeline is really playing. */
    g_object_set(sink, "sync", g_object_get_data(G_OBJECT(p->pipeline), "sync") != NULL, NULL);
    gst_bin_add_many(GST_BIN(p->pipeline), queue, sink, NULL);
    gst_element_link(queue, sink);
    GstPad* sinkpad = gst_element_get_static_pad(sink, "sink");
    g_object_set_data(G_OBJECT(sinkpad), "kind", GINT_TO_POINTER(kind));
    gst_pad_add_probe(sinkpad,
                      GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST | GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM,
                      OnSinkData,
                      p, NULL);
    gst_object_unref(sinkpad);
    GstPad* queuepad = gst_element_get_static_pad(queue, "sink");
    gst_pad_link(pad, queuepad);
    gst_object_unref(queuepad);
    gst_element_sync_state_with_parent(sink);
    gst_element_sync_state_with_parent(queue);
}

/* --push: a queue between the source and the demuxer. */
static gboolean throughQueue = FALSE;

static Player* NewPlayer(const gchar* path, gboolean sync) {
    Player* p = g_new0(Player, 1);
    g_mutex_init(&p->lock);
    g_cond_init(&p->changed);
    p->seen[0] = g_array_new(FALSE, FALSE, sizeof(Seen));
    p->seen[1] = g_array_new(FALSE, FALSE, sizeof(Seen));
    p->seqnum = GST_SEQNUM_INVALID;
    p->pipeline = gst_pipeline_new(NULL);
    if (sync) g_object_set_data(G_OBJECT(p->pipeline), "sync", GINT_TO_POINTER(1));
    GstElement* src = gst_element_factory_make("filesrc", NULL);
    GstElement* demux = gst_element_factory_make("zurmdemux", NULL);
    if (demux == NULL) {
        fprintf(stderr, "gst_seek_test: no zurmdemux element (GST_PLUGIN_PATH?)\n");
        exit(1);
    }
    g_object_set(src, "location", path, NULL);
    gst_bin_add_many(GST_BIN(p->pipeline), src, demux, NULL);
    if (throughQueue) {
        GstElement* queue = gst_element_factory_make("queue", NULL);
        gst_bin_add(GST_BIN(p->pipeline), queue);
        gst_element_link_many(src, queue, demux, NULL);
    } else {
        gst_element_link(src, demux);
    }
    g_signal_connect(demux, "pad-added", G_CALLBACK(OnPadAdded), p);
    return p;
}

static void FreePlayer(Player* p) {
    gst_element_set_state(p->pipeline, GST_STATE_NULL);
    gst_object_unref(p->pipeline);
    g_array_free(p->seen[0], TRUE);
    g_array_free(p->seen[1], TRUE);
    g_mutex_clear(&p->lock);
    g_cond_clear(&p->changed);
    g_free(p);
}

/* Waits for EOS or an error; TRUE on EOS. */
static gboolean WaitForEos(Player* p, GstClockTime timeout) {
    GstBus* bus = gst_element_get_bus(p->pipeline);
    GstMessage* msg = gst_bus_timed_pop_filtered(bus, timeout, GST_MESSAGE_EOS | GST_MESSAGE_ERROR);
    gst_object_unref(bus);
    const gboolean eos = msg != NULL && GST_MESSAGE_TYPE(msg) == GST_MESSAGE_EOS;
    if (msg != NULL && !eos) {
        GError* error = NULL;
        gst_message_parse_error(msg, &error, NULL);
        fprintf(stderr, "gst_seek_test: error: %s\n", error->message);
        g_error_free(error);
    }
    if (msg != NULL) gst_message_unref(msg);
    return eos;
}

/* Waits until a buffer of every kind the file has has come since the last
 * seek (or the start), or 10 s went by. */
static void WaitForFirstBuffers(Player* p) {
    const gint64 deadline = g_get_monotonic_time() + 10 * G_TIME_SPAN_SECOND;
    g_mutex_lock(&p->lock);
    while ((p->want[0] && p->seen[0]->len == 0) || (p->want[1] && p->seen[1]->len == 0)) {
        if (!g_cond_wait_until(&p->changed, &p->lock, deadline)) break;
    }
    g_mutex_unlock(&p->lock);
}

/* Seeks with the given flags, rate and stop, and waits until the first
 * buffer of every kind present has come (or 10 s went by). FALSE when the
 * seek was refused. */
static gboolean SeekWith(Player* p, GstSeekFlags flags, gdouble rate, GstClockTime target, GstClockTime stop) {
    GstEvent* seek = gst_event_new_seek(rate, GST_FORMAT_TIME, flags, GST_SEEK_TYPE_SET, (gint64)target,
                                        stop == GST_CLOCK_TIME_NONE ? GST_SEEK_TYPE_NONE : GST_SEEK_TYPE_SET,
                                        stop == GST_CLOCK_TIME_NONE ? -1 : (gint64)stop);
    g_mutex_lock(&p->lock);
    p->seqnum = gst_event_get_seqnum(seek);
    for (int k = 0; k < 2; ++k) {
        g_array_set_size(p->seen[k], 0);
        p->segmentSeen[k] = FALSE;
    }
    p->segmentStart = GST_CLOCK_TIME_NONE;
    p->segmentBase = GST_CLOCK_TIME_NONE;
    g_mutex_unlock(&p->lock);
    if (!gst_element_send_event(p->pipeline, seek)) return FALSE;
    WaitForFirstBuffers(p);
    return TRUE;
}

static void SeekAndWait(Player* p, GstClockTime target) {
    if (!SeekWith(p, GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_KEY_UNIT, 1.0, target, GST_CLOCK_TIME_NONE)) {
        fprintf(stderr, "gst_seek_test: the seek was refused\n");
    }
}

/* ---- the checks ------------------------------------------------------------ */

static int failures = 0;

/* The latest time in `all` at or before `t` (key frames only when asked). */
static GstClockTime LastAtOrBefore(const GArray* all, GstClockTime t, gboolean keyOnly) {
    GstClockTime best = GST_CLOCK_TIME_NONE;
    for (guint i = 0; i < all->len; ++i) {
        const Seen* s = &g_array_index(all, Seen, i);
        if (s->pts <= t && (!keyOnly || s->key) && (best == GST_CLOCK_TIME_NONE || s->pts > best)) best = s->pts;
    }
    return best;
}

static void Check(gboolean ok, const gchar* what, const gchar* label, GstClockTime target, GstClockTime want,
                  GstClockTime got) {
    if (ok) return;
    ++failures;
    printf("  FAIL %s, seek to %" GST_TIME_FORMAT ": %s: expected %" GST_TIME_FORMAT ", got %" GST_TIME_FORMAT "\n",
           label, GST_TIME_ARGS(target), what, GST_TIME_ARGS(want), GST_TIME_ARGS(got));
}

static void SeekFlagTable(const gchar* path, const gchar* label, const GArray* video);

static void SeekFile(const gchar* path, const gchar* label) {
    /* The reference: every buffer of a full play, in order. */
    Player* full = NewPlayer(path, FALSE);
    gst_element_set_state(full->pipeline, GST_STATE_PLAYING);
    if (!WaitForEos(full, 60 * GST_SECOND)) {
        ++failures;
        printf("  FAIL %s: the full play did not end in EOS\n", label);
        FreePlayer(full);
        return;
    }
    const GArray* video = full->seen[0];
    const GArray* audio = full->seen[1];
    GstClockTime end = 0;
    for (int k = 0; k < 2; ++k) {
        for (guint i = 0; i < full->seen[k]->len; ++i) {
            const GstClockTime t = g_array_index(full->seen[k], Seen, i).pts;
            if (t > end) end = t;
        }
    }
    guint keys = 0;
    for (guint i = 0; i < video->len; ++i) keys += g_array_index(video, Seen, i).key;
    printf("%s: %u video buffers (%u key frames), %u audio buffers, last at %" GST_TIME_FORMAT "\n", label,
           video->len, keys, audio->len, GST_TIME_ARGS(end));

    /* Targets across the file, one exactly on a key frame, and one back. */
    GstClockTime targets[6] = {end * 3 / 10, end * 7 / 10, end / 2, end / 10, 0, 0};
    guint n = 4;
    for (guint i = 0, seen = 0; i < video->len; ++i) {
        const Seen* s = &g_array_index(video, Seen, i);
        if (s->key && ++seen == 3) {
            targets[n++] = s->pts;
            break;
        }
    }
    targets[n++] = end * 9 / 10;

    Player* p = NewPlayer(path, TRUE);
    p->want[0] = video->len > 0;
    p->want[1] = audio->len > 0;
    gst_element_set_state(p->pipeline, GST_STATE_PLAYING);
    /* The pads come once the file has opened: wait until it plays. */
    WaitForFirstBuffers(p);
    for (guint i = 0; i < n; ++i) {
        const GstClockTime target = targets[i];
        SeekAndWait(p, target);
        g_mutex_lock(&p->lock);
        const GstClockTime landing = video->len > 0 ? LastAtOrBefore(video, target, TRUE) : GST_CLOCK_TIME_NONE;
        if (p->want[0]) {
            const Seen* first = p->seen[0]->len > 0 ? &g_array_index(p->seen[0], Seen, 0) : NULL;
            Check(first != NULL && first->pts == landing, "first video buffer", label, target, landing,
                  first != NULL ? first->pts : GST_CLOCK_TIME_NONE);
            Check(first != NULL && first->key, "first video buffer is a key frame", label, target, landing,
                  first != NULL ? first->pts : GST_CLOCK_TIME_NONE);
            Check(p->segmentStart == landing, "segment start", label, target, landing, p->segmentStart);
        }
        if (p->want[1]) {
            const GstClockTime from = landing != GST_CLOCK_TIME_NONE ? landing : target;
            const GstClockTime wantAudio = LastAtOrBefore(audio, from, FALSE);
            const Seen* first = p->seen[1]->len > 0 ? &g_array_index(p->seen[1], Seen, 0) : NULL;
            Check(first != NULL && first->pts == wantAudio, "first audio buffer", label, target, wantAudio,
                  first != NULL ? first->pts : GST_CLOCK_TIME_NONE);
        }
        printf("%s: seek to %" GST_TIME_FORMAT ": video from %" GST_TIME_FORMAT ", audio from %" GST_TIME_FORMAT
               "\n",
               label, GST_TIME_ARGS(target),
               GST_TIME_ARGS(p->seen[0]->len > 0 ? g_array_index(p->seen[0], Seen, 0).pts : GST_CLOCK_TIME_NONE),
               GST_TIME_ARGS(p->seen[1]->len > 0 ? g_array_index(p->seen[1], Seen, 0).pts : GST_CLOCK_TIME_NONE));
        g_mutex_unlock(&p->lock);
    }
    /* Past the end: nothing to play, so EOS, at once. */
    GstEvent* seek = gst_event_new_seek(1.0, GST_FORMAT_TIME, GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_KEY_UNIT,
                                        GST_SEEK_TYPE_SET, (gint64)(end + 30 * GST_SECOND), GST_SEEK_TYPE_NONE, -1);
    gst_element_send_event(p->pipeline, seek);
    const gboolean eos = WaitForEos(p, 10 * GST_SECOND);
    if (!eos) ++failures;
    printf("%s: seek past the end: %s\n", label, eos ? "EOS" : "FAIL: no EOS within 10 s");
    FreePlayer(p);
    if (video->len > 0) SeekFlagTable(path, label, video);
    FreePlayer(full);
}

/* ---- the seek flags ---------------------------------------------------------- */

/* The first message of `types` on the bus within timeout, or NULL. */
static GstMessage* WaitForMessage(Player* p, GstMessageType types, GstClockTime timeout) {
    GstBus* bus = gst_element_get_bus(p->pipeline);
    GstMessage* msg = gst_bus_timed_pop_filtered(bus, timeout, types);
    gst_object_unref(bus);
    return msg;
}

static void Expect(gboolean ok, const gchar* label, const gchar* name, const gchar* what) {
    if (ok) return;
    ++failures;
    printf("  FAIL %s, %s: %s\n", label, name, what);
}

typedef enum { kBefore, kAfter } Pick;

typedef struct {
    const gchar* name;
    GstSeekFlags flags;
    gdouble rate;
    gboolean secondThird; /* target 2/3 of the way between two key frames, else 1/3 */
    Pick firstVideo;      /* the key frame the first video buffer must be */
    gboolean segmentAtTarget; /* else at the first video buffer */
} FlagCase;

static void SeekFlagTable(const gchar* path, const gchar* label, const GArray* video) {
    /* Two key frames in the middle of the file, far enough apart. */
    GstClockTime k0 = GST_CLOCK_TIME_NONE, k1 = GST_CLOCK_TIME_NONE;
    guint keys = 0;
    for (guint i = 0; i < video->len; ++i) keys += g_array_index(video, Seen, i).key;
    for (guint i = 0, seen = 0; i < video->len; ++i) {
        const Seen* s = &g_array_index(video, Seen, i);
        if (!s->key) continue;
        if (++seen == keys / 2) {
            k0 = s->pts;
        } else if (seen > keys / 2 && k0 != GST_CLOCK_TIME_NONE && s->pts > k0 + 100 * GST_MSECOND) {
            k1 = s->pts;
            break;
        }
    }
    if (k1 == GST_CLOCK_TIME_NONE) {
        ++failures;
        printf("  FAIL %s: no two key frames to seek between\n", label);
        return;
    }
    const FlagCase kCases[] = {
        {"KEY_UNIT", GST_SEEK_FLAG_KEY_UNIT, 1.0, FALSE, kBefore, FALSE},
        {"KEY_UNIT|SNAP_BEFORE", GST_SEEK_FLAG_KEY_UNIT | GST_SEEK_FLAG_SNAP_BEFORE, 1.0, TRUE, kBefore, FALSE},
        {"KEY_UNIT|SNAP_AFTER", GST_SEEK_FLAG_KEY_UNIT | GST_SEEK_FLAG_SNAP_AFTER, 1.0, FALSE, kAfter, FALSE},
        {"KEY_UNIT|SNAP_NEAREST, before nearer", GST_SEEK_FLAG_KEY_UNIT | GST_SEEK_FLAG_SNAP_NEAREST, 1.0, FALSE,
         kBefore, FALSE},
        {"KEY_UNIT|SNAP_NEAREST, after nearer", GST_SEEK_FLAG_KEY_UNIT | GST_SEEK_FLAG_SNAP_NEAREST, 1.0, TRUE,
         kAfter, FALSE},
        {"ACCURATE", GST_SEEK_FLAG_ACCURATE, 1.0, FALSE, kBefore, TRUE},
        {"KEY_UNIT at rate 2", GST_SEEK_FLAG_KEY_UNIT, 2.0, FALSE, kBefore, FALSE},
    };
    Player* p = NewPlayer(path, TRUE);
    p->want[0] = TRUE;
    p->want[1] = FALSE;
    gst_element_set_state(p->pipeline, GST_STATE_PLAYING);
    WaitForFirstBuffers(p);
    for (guint c = 0; c < G_N_ELEMENTS(kCases); ++c) {
        const FlagCase* fc = &kCases[c];
        const GstClockTime target = fc->secondThird ? k0 + (k1 - k0) * 2 / 3 : k0 + (k1 - k0) / 3;
        const GstClockTime wantVideo = fc->firstVideo == kBefore ? k0 : k1;
        const gboolean done = SeekWith(p, GST_SEEK_FLAG_FLUSH | fc->flags, fc->rate, target, GST_CLOCK_TIME_NONE);
        g_mutex_lock(&p->lock);
        const GstClockTime first = p->seen[0]->len > 0 ? g_array_index(p->seen[0], Seen, 0).pts : GST_CLOCK_TIME_NONE;
        const GstClockTime wantStart = fc->segmentAtTarget ? target : wantVideo;
        printf("%s: %s to %" GST_TIME_FORMAT ": video from %" GST_TIME_FORMAT ", segment start %" GST_TIME_FORMAT
               " base %" GST_TIME_FORMAT " rate %g\n",
               label, fc->name, GST_TIME_ARGS(target), GST_TIME_ARGS(first), GST_TIME_ARGS(p->segmentStart),
               GST_TIME_ARGS(p->segmentBase), p->segmentRate);
        Expect(done, label, fc->name, "the seek was refused");
        Expect(first == wantVideo, label, fc->name, "first video buffer");
        Expect(p->segmentStart == wantStart, label, fc->name, "segment start");
        Expect(p->segmentBase == 0, label, fc->name, "segment base of a flushing seek");
        Expect(p->segmentRate == fc->rate, label, fc->name, "segment rate");
        Expect((p->segmentFlags & GST_SEGMENT_FLAG_SEGMENT) == 0, label, fc->name, "segment flags");
        g_mutex_unlock(&p->lock);
    }

    /* Without FLUSH: playback goes on from the running time reached, so the
     * new segment's base is at least the running time when the seek was
     * made (base 0 would play the segment's first seconds at once). Play a
     * second first. */
    SeekWith(p, GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_KEY_UNIT, 1.0, k0, GST_CLOCK_TIME_NONE);
    g_usleep(G_USEC_PER_SEC);
    const GstClockTime running = gst_element_get_current_running_time(p->pipeline);
    const gboolean done = SeekWith(p, GST_SEEK_FLAG_KEY_UNIT, 1.0, k1, GST_CLOCK_TIME_NONE);
    g_mutex_lock(&p->lock);
    const GstClockTime first = p->seen[0]->len > 0 ? g_array_index(p->seen[0], Seen, 0).pts : GST_CLOCK_TIME_NONE;
    printf("%s: without FLUSH to %" GST_TIME_FORMAT " after %" GST_TIME_FORMAT " of running time: video from %"
           GST_TIME_FORMAT ", segment start %" GST_TIME_FORMAT " base %" GST_TIME_FORMAT "\n",
           label, GST_TIME_ARGS(k1), GST_TIME_ARGS(running), GST_TIME_ARGS(first), GST_TIME_ARGS(p->segmentStart),
           GST_TIME_ARGS(p->segmentBase));
    Expect(done, label, "without FLUSH", "the seek was refused");
    Expect(first == k1 && p->segmentStart == k1, label, "without FLUSH", "first video buffer and segment start");
    Expect(GST_CLOCK_TIME_IS_VALID(running) && GST_CLOCK_TIME_IS_VALID(p->segmentBase) &&
               p->segmentBase + 100 * GST_MSECOND >= running,
           label, "without FLUSH", "segment base below the running time reached");
    g_mutex_unlock(&p->lock);

    /* SEGMENT with a stop: the segment ends in SEGMENT_DONE, not EOS. */
    const GstClockTime stop = k0 + 500 * GST_MSECOND;
    SeekWith(p, GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_KEY_UNIT | GST_SEEK_FLAG_SEGMENT, 1.0, k0, stop);
    g_mutex_lock(&p->lock);
    Expect((p->segmentFlags & GST_SEGMENT_FLAG_SEGMENT) != 0, label, "SEGMENT", "segment flags lack SEGMENT");
    g_mutex_unlock(&p->lock);
    GstMessage* msg = WaitForMessage(p, GST_MESSAGE_SEGMENT_DONE | GST_MESSAGE_EOS | GST_MESSAGE_ERROR, 10 * GST_SECOND);
    gint64 doneAt = -1;
    if (msg != NULL && GST_MESSAGE_TYPE(msg) == GST_MESSAGE_SEGMENT_DONE) gst_message_parse_segment_done(msg, NULL, &doneAt);
    printf("%s: SEGMENT to %" GST_TIME_FORMAT ": ended in %s at %" GST_TIME_FORMAT "\n", label, GST_TIME_ARGS(stop),
           msg != NULL ? GST_MESSAGE_TYPE_NAME(msg) : "nothing", GST_TIME_ARGS((GstClockTime)doneAt));
    Expect(doneAt == (gint64)stop, label, "SEGMENT", "no SEGMENT_DONE at the stop");
    if (msg != NULL) gst_message_unref(msg);

    /* Reverse playback: refused, with a warning that says so. */
    const gboolean reverse = SeekWith(p, GST_SEEK_FLAG_FLUSH, -1.0, 0, k0);
    msg = WaitForMessage(p, GST_MESSAGE_WARNING, 5 * GST_SECOND);
    printf("%s: rate -1: %s, %s\n", label, reverse ? "accepted" : "refused", msg != NULL ? "with a warning" : "no warning");
    Expect(!reverse && msg != NULL, label, "rate -1", "not refused with a warning");
    if (msg != NULL) gst_message_unref(msg);

    /* A step of one buffer in PAUSED. */
    SeekWith(p, GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_KEY_UNIT, 1.0, k0, GST_CLOCK_TIME_NONE);
    gst_element_set_state(p->pipeline, GST_STATE_PAUSED);
    gst_element_get_state(p->pipeline, NULL, NULL, 5 * GST_SECOND);
    const gboolean stepped = gst_element_send_event(p->pipeline, gst_event_new_step(GST_FORMAT_BUFFERS, 1, 1.0, TRUE, FALSE));
    msg = WaitForMessage(p, GST_MESSAGE_STEP_DONE, 5 * GST_SECOND);
    printf("%s: step of one buffer: %s\n", label, msg != NULL ? "done" : "no STEP_DONE");
    Expect(stepped && msg != NULL, label, "step", "no STEP_DONE");
    if (msg != NULL) gst_message_unref(msg);
    FreePlayer(p);
}

int main(int argc, char** argv) {
    gst_init(&argc, &argv);
    throughQueue = argc >= 3 && strcmp(argv[1], "--push") == 0;
    if (throughQueue) {
        ++argv;
        --argc;
    }
    if (argc < 2) {
        fprintf(stderr, "usage: gst_seek_test [--push] SAMPLES_DIR [NAME...]\n");
        return 2;
    }
    const gchar* bundled[] = {"sample", "ra144"};
    const gchar* const* names = argc > 2 ? (const gchar* const*)argv + 2 : bundled;
    const guint nameCount = argc > 2 ? (guint)(argc - 2) : G_N_ELEMENTS(bundled);
    gchar* dir = g_dir_make_tmp("gst_seek_test-XXXXXX", NULL);
    for (guint i = 0; i < nameCount; ++i) {
        gchar* file = g_strdup_printf("%s/%s.rm", argv[1], names[i]);
        gchar* indexed = g_strdup_printf("%s/%s-indexed.rm", dir, names[i]);
        gchar* label = g_strdup_printf("%s.rm, no index", names[i]);
        SeekFile(file, label);
        g_free(label);
        if (!WriteIndexedCopy(file, indexed)) {
            ++failures;
            printf("FAIL: cannot write an indexed copy of %s\n", file);
        } else {
            label = g_strdup_printf("%s.rm, indexed", names[i]);
            SeekFile(indexed, label);
            g_free(label);
            g_remove(indexed);
        }
        g_free(file);
        g_free(indexed);
    }
    g_rmdir(dir);
    g_free(dir);
    printf("%s: %d failed checks\n", failures == 0 ? "passed" : "FAILED", failures);
    return failures == 0 ? 0 : 1;
}

#include "push_file_operations.h"

#include <algorithm>
#include <cstring>

GST_DEBUG_CATEGORY_STATIC(zurmdemux_push_debug);
#define GST_CAT_DEFAULT zurmdemux_push_debug

namespace zurmdemux {
namespace {

// A read waits this long for its bytes before it asks the library to retry.
constexpr gint64 kWaitSliceUs = 20 * 1000;
// A read this far beyond what has arrived is waited for: in-order data
// reach it soon. Further is a jump (a seek upstream, or a failed read).
constexpr guint64 kNearBytes = 1024 * 1024;
// Upstream may push this far beyond the furthest byte asked for.
constexpr guint64 kReadAheadBytes = 512 * 1024;
// A scanner may read this far beyond the oldest sample still to be read.
constexpr guint64 kScanAheadBytes = 32 * 1024 * 1024;
// What is kept below the oldest sample still to be read: the frames of an
// interleaved audio block are read out of file order within the block.
constexpr guint64 kFloorMarginBytes = 1024 * 1024;
// How long the size callback waits for upstream to start.
constexpr gint64 kSizeWaitUs = 5 * 1000 * 1000;
// The cache never holds more than this.
constexpr guint64 kMaxCacheBytes = 96 * 1024 * 1024;
// A live region from the start of the file that a jump leaves is kept as
// the head when it holds no more than this.
constexpr guint64 kHeadBytes = 4 * 1024 * 1024;
// Before the open's jump to the index leaves the head of the file, the head
// is let run until it holds the first seconds of data the open waits for
// (kHeadSeconds at the file's average bit rate), so that the open's scan
// after the index reads what has come, and only the scan ahead of it needs
// the third request (over a local link it still comes before the first
// picture). Without a bit rate in the file properties, kHeadFallbackBytes.
constexpr guint64 kHeadSeconds = 4;
constexpr guint64 kHeadFallbackBytes = 256 * 1024;
constexpr guint64 kHeadMinimumBytes = 64 * 1024;

}  // namespace

PushSource::PushSource(GstPad* pad, const std::atomic<bool>* stop) : sinkpad(pad), stopping(stop) {
    if (zurmdemux_push_debug == nullptr) {
        GST_DEBUG_CATEGORY_INIT(zurmdemux_push_debug, "zurmdemux-push", 0, "zurmdemux reading pushed bytes");
    }
    g_mutex_init(&lock);
    g_cond_init(&changed);
    live.bytes = gst_adapter_new();
    head.bytes = gst_adapter_new();
}

PushSource::~PushSource() {
    g_object_unref(live.bytes);
    g_object_unref(head.bytes);
    g_cond_clear(&changed);
    g_mutex_clear(&lock);
}

bool PushSource::WaitSlice(gint64 deadline) { return g_cond_wait_until(&changed, &lock, deadline); }

guint64 PushSource::Floor() const {
    bool any = false;
    guint64 floor = G_MAXUINT64;
    for (int slot = 0; slot < 2; ++slot) {
        if (!trackActive[slot]) continue;
        if (!trackRead[slot]) return 0;  // a track that has not read yet may need anything
        any = true;
        floor = std::min(floor, trackAt[slot]);
    }
    return any ? floor : 0;
}

void PushSource::Trim() {
    const guint64 floor = Floor();
    if (floor > kFloorMarginBytes) {
        const guint64 cut = floor - kFloorMarginBytes;
        for (Region* region : {&head, &live}) {
            const guint64 available = gst_adapter_available(region->bytes);
            if (cut <= region->base || available == 0) continue;
            const guint64 n = std::min(cut - region->base, available);
            gst_adapter_flush(region->bytes, gsize(n));
            region->base += n;
        }
    }
    guint64 held = gst_adapter_available(live.bytes) + gst_adapter_available(head.bytes);
    if (held > kMaxCacheBytes && gst_adapter_available(head.bytes) > 0) {
        held -= gst_adapter_available(head.bytes);
        gst_adapter_clear(head.bytes);
    }
    if (held > kMaxCacheBytes) {
        const guint64 n = held - kMaxCacheBytes;
        gst_adapter_flush(live.bytes, gsize(n));
        live.base += n;
    }
}

// The head the open lets come before it jumps away from it. The file
// properties follow the 18-byte file header:
//   18  4  "PROP"
//   22  4  chunk size
//   26  2  object version (0)
//   28  4  maximum bit rate
//   32  4  average bit rate, bits per second
guint64 PushSource::HeadGoal() const {
    uint8_t prop[18];
    if (CopyOut(18, prop, sizeof prop) != sizeof prop || std::memcmp(prop, "PROP", 4) != 0 || prop[8] != 0 ||
        prop[9] != 0) {
        return kHeadFallbackBytes;
    }
    const guint64 bitRate = guint64(prop[14]) << 24 | guint64(prop[15]) << 16 | guint64(prop[16]) << 8 | prop[17];
    return std::clamp<guint64>(bitRate / 8 * kHeadSeconds, kHeadMinimumBytes, kHeadBytes);
}

uint32_t PushSource::CopyOut(guint64 at, uint8_t* buffer, uint32_t count) const {
    uint32_t copied = 0;
    while (copied < count) {
        const guint64 cursor = at + copied;
        const Region* region = head.Holds(cursor) ? &head : live.Holds(cursor) ? &live : nullptr;
        if (region == nullptr) break;
        const guint64 n = std::min<guint64>(region->End() - cursor, count - copied);
        gst_adapter_copy(region->bytes, buffer + copied, gsize(cursor - region->base), gsize(n));
        copied += uint32_t(n);
    }
    return copied;
}

bool PushSource::SeekUpstream(guint64 at) {
    seekInFlight = true;
    seekTarget = at;
    g_mutex_unlock(&lock);
    GST_DEBUG_OBJECT(sinkpad, "seeking upstream to byte %" G_GUINT64_FORMAT, at);
    GstEvent* seek = gst_event_new_seek(1.0, GST_FORMAT_BYTES,
                                        GstSeekFlags(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE),
                                        GST_SEEK_TYPE_SET, gint64(at), GST_SEEK_TYPE_NONE, -1);
    const gboolean done = gst_pad_push_event(sinkpad, seek);
    g_mutex_lock(&lock);
    seekInFlight = false;
    g_cond_broadcast(&changed);
    if (!done) {
        GST_DEBUG_OBJECT(sinkpad, "upstream refused the seek to byte %" G_GUINT64_FORMAT, at);
        seekRefused = true;
        return false;
    }
    // The flush that the seek made (FlushStop) waits for the SEGMENT that
    // says where the bytes go; it may have come already.
    return true;
}

int32_t PushSource::Read(uint32_t offset, uint8_t* buffer, uint32_t count, uint32_t* delivered,
                         int32_t mode) {
    *delivered = 0;
    const gint64 deadline = g_get_monotonic_time() + kWaitSliceUs;
    const guint64 at = offset;
    g_mutex_lock(&lock);
    int32_t result = CALLBACK_RETRY;
    for (;;) {
        if (stopping->load(std::memory_order_relaxed)) {
            result = -1;
            break;
        }
        // A scanner far ahead of the oldest sample still to be read waits
        // for the reading to catch up, unless the reading waits for it.
        const guint64 floor = Floor();
        if (mode == OPEN_MODE_SCANNER && !starved && floor != 0 && at > floor + kScanAheadBytes) {
            if (!WaitSlice(deadline)) break;
            continue;
        }
        const bool settled = !seekInFlight && !awaitingSegment && !flushing;
        if (settled && at >= live.base && at <= live.End() + kNearBytes && at + count > wantedEnd) {
            wantedEnd = at + count;
            g_cond_broadcast(&changed);  // upstream may push on
        }
        const uint32_t got = CopyOut(at, buffer, count);
        const guint64 missing = at + got;
        // Past the end of the data: at the end of what came, or at or past
        // the size upstream told (no request can bring anything there).
        const bool atEnd = (settled && liveEnded && missing >= live.base && missing >= live.End()) ||
                           (knownSize != 0 && missing >= knownSize);
        if (got == count || atEnd) {
            *delivered = got;
            if (mode == OPEN_MODE_READER && readingSlot >= 0 && trackActive[readingSlot]) {
                trackAt[readingSlot] = at;
                trackRead[readingSlot] = true;
            }
            result = 1;
            break;
        }
        if (!settled) {  // a seek's bytes are on their way
            if (!WaitSlice(deadline)) break;
            continue;
        }
        if (!liveEnded && missing >= live.base && missing <= live.End() + kNearBytes) {
            if (!WaitSlice(deadline)) break;
            continue;
        }
        // A jump: only upstream can bring these bytes, by seeking. From the
        // head of the file, once the head holds what the open will want.
        if (mode == OPEN_MODE_READER && live.base == 0 && !liveEnded && SeekableLocked()) {
            const guint64 goal = HeadGoal();
            if (live.End() < goal) {
                if (goal > wantedEnd) {
                    wantedEnd = goal;
                    g_cond_broadcast(&changed);
                }
                if (!WaitSlice(deadline)) break;
                continue;
            }
        }
        // From the byte needed itself: starting a little earlier would save
        // the seek's search a second request when it reads just before the
        // place the index names, but costs every probe of a search without
        // an index that much more (measured over 2 MB/s: seeks with an index
        // 112-120 ms with one request against 105-118 ms with two; without
        // one 362-780 ms against 262-439 ms).
        if (!SeekableLocked() || !SeekUpstream(missing)) {
            GST_DEBUG_OBJECT(sinkpad, "byte %" G_GUINT64_FORMAT " cannot be had: upstream cannot seek", missing);
            result = -1;
            break;
        }
    }
    GST_LOG_OBJECT(sinkpad, "%s read of %u bytes at %u: %d, %u delivered",
                   mode == OPEN_MODE_SCANNER ? "scanner" : "reader", count, offset, result, *delivered);
    g_mutex_unlock(&lock);
    return result;
}

uint32_t PushSource::Size() {
    gint64 bytes = UpstreamSize(sinkpad);
    g_mutex_lock(&lock);
    // The open asks before upstream has started (a pipeline starts its
    // sources last): wait for its first bytes, then ask again.
    const gint64 until = g_get_monotonic_time() + kSizeWaitUs;
    bool waited = false;
    while (bytes < 0 && !segmentSeen && !liveEnded && gst_adapter_available(live.bytes) == 0 &&
           !stopping->load(std::memory_order_relaxed) && g_cond_wait_until(&changed, &lock, until)) {
        waited = true;
    }
    if (waited || (bytes < 0 && segmentSeen)) {
        g_mutex_unlock(&lock);
        bytes = UpstreamSize(sinkpad);
        g_mutex_lock(&lock);
    }
    if (bytes > 0) knownSize = guint64(bytes);
    if (bytes >= 0) {
        g_mutex_unlock(&lock);
        return bytes > gint64(UINT32_MAX) ? UINT32_MAX : uint32_t(bytes);
    }
    const guint64 end = live.End();
    const bool known = liveEnded && !awaitingSegment;
    g_mutex_unlock(&lock);
    return known && end <= UINT32_MAX ? uint32_t(end) : UINT32_MAX;
}

GstFlowReturn PushSource::LastFailure() const {
    g_mutex_lock(&lock);
    const GstFlowReturn flow = lastFailure;
    g_mutex_unlock(&lock);
    return flow;
}

GstFlowReturn PushSource::Push(GstBuffer* buffer) {
    g_mutex_lock(&lock);
    if (stopping->load(std::memory_order_relaxed) || flushing) {
        g_mutex_unlock(&lock);
        gst_buffer_unref(buffer);
        return GST_FLOW_FLUSHING;
    }
    if (awaitingSegment) {
        g_mutex_unlock(&lock);
        gst_buffer_unref(buffer);
        return GST_FLOW_OK;
    }
    gst_adapter_push(live.bytes, buffer);
    g_cond_broadcast(&changed);
    Trim();
    while (!stopping->load(std::memory_order_relaxed) && !flushing && live.End() > wantedEnd + kReadAheadBytes) {
        g_cond_wait(&changed, &lock);
    }
    const bool flush = stopping->load(std::memory_order_relaxed) || flushing;
    g_mutex_unlock(&lock);
    return flush ? GST_FLOW_FLUSHING : GST_FLOW_OK;
}

void PushSource::StartSegment(guint64 start) {
    g_mutex_lock(&lock);
    segmentSeen = true;
    if (awaitingSegment || gst_adapter_available(live.bytes) == 0 || start != live.End()) {
        gst_adapter_clear(live.bytes);
        live.base = start;
        wantedEnd = std::max(wantedEnd, start);
        if (awaitingSegment) wantedEnd = start;
    }
    awaitingSegment = false;
    liveEnded = false;
    g_cond_broadcast(&changed);
    g_mutex_unlock(&lock);
}

void PushSource::EndOfStream() {
    g_mutex_lock(&lock);
    // An end that comes instead of the SEGMENT of a seek (one past the end
    // of the data): nothing lies from the target on.
    if (awaitingSegment) {
        gst_adapter_clear(live.bytes);
        live.base = seekTarget;
        awaitingSegment = false;
    }
    liveEnded = true;
    g_cond_broadcast(&changed);
    g_mutex_unlock(&lock);
}

void PushSource::FlushStart() {
    g_mutex_lock(&lock);
    flushing = true;
    g_cond_broadcast(&changed);
    g_mutex_unlock(&lock);
}

void PushSource::FlushStop() {
    g_mutex_lock(&lock);
    flushing = false;
    // The head of the file stays for the scan to start from; anything else
    // that the flush leaves is given up.
    if (live.base == 0 && gst_adapter_available(live.bytes) <= kHeadBytes &&
        gst_adapter_available(live.bytes) > gst_adapter_available(head.bytes)) {
        std::swap(live.bytes, head.bytes);
        head.base = 0;
    }
    gst_adapter_clear(live.bytes);
    liveEnded = false;
    awaitingSegment = true;
    g_cond_broadcast(&changed);
    g_mutex_unlock(&lock);
}

void PushSource::Wake() {
    g_mutex_lock(&lock);
    g_cond_broadcast(&changed);
    g_mutex_unlock(&lock);
}

bool PushSource::SeekableLocked() {
    if (seekRefused) return false;
    if (httpSeen) return httpRanges;
    g_mutex_unlock(&lock);
    const bool seekable = UpstreamSeekable(sinkpad);
    g_mutex_lock(&lock);
    return seekable && !seekRefused;
}

bool PushSource::Seekable() {
    g_mutex_lock(&lock);
    const bool seekable = SeekableLocked();
    g_mutex_unlock(&lock);
    return seekable;
}

void PushSource::NoteHttpHeaders(const GstStructure* headers) {
    guint status = 0;
    gst_structure_get_uint(headers, "http-status-code", &status);
    bool ranges = status == 206;
    GstStructure* response = nullptr;
    if (gst_structure_get(headers, "response-headers", GST_TYPE_STRUCTURE, &response, nullptr)) {
        const gint n = gst_structure_n_fields(response);
        for (gint i = 0; i < n; ++i) {
            const gchar* field = gst_structure_nth_field_name(response, i);
            if (g_ascii_strcasecmp(field, "Accept-Ranges") != 0) continue;
            const gchar* value = gst_structure_get_string(response, field);
            if (value != nullptr && g_ascii_strncasecmp(value, "bytes", 5) == 0) ranges = true;
        }
        gst_structure_free(response);
    }
    g_mutex_lock(&lock);
    httpSeen = true;
    httpRanges = ranges;
    g_mutex_unlock(&lock);
}

void PushSource::SetReadingTrack(int slot) {
    g_mutex_lock(&lock);
    readingSlot = slot;
    g_mutex_unlock(&lock);
}

void PushSource::ReleaseTrack(int slot) {
    g_mutex_lock(&lock);
    trackActive[slot] = false;
    Trim();
    g_cond_broadcast(&changed);
    g_mutex_unlock(&lock);
}

void PushSource::ResetTracks(int activeSlots) {
    g_mutex_lock(&lock);
    for (int slot = 0; slot < 2; ++slot) {
        trackActive[slot] = slot < activeSlots;
        trackRead[slot] = false;
        trackAt[slot] = 0;
    }
    starved = false;
    g_cond_broadcast(&changed);
    g_mutex_unlock(&lock);
}

void PushSource::SetStarved(bool value) {
    g_mutex_lock(&lock);
    if (starved != value) {
        starved = value;
        g_cond_broadcast(&changed);
    }
    g_mutex_unlock(&lock);
}

}  // namespace zurmdemux

#include "pull_file_operations.h"

#include <algorithm>

#include <cstring>

namespace zurmdemux {
namespace {

constexpr uint32_t kReaderBlockBytes = 256 * 1024;

// How much of a block at `offset` upstream holds already, when it says (a
// download buffer answers a BUFFERING query with the ranges it has); the
// whole block when it lists none (a file). Over a slow link a pull waits for
// all it asks, so a block reaching past what has come would hold back the
// samples before it.
uint32_t BlockBytes(GstPad* sinkpad, uint32_t offset, uint32_t count) {
    GstQuery* query = gst_query_new_buffering(GST_FORMAT_BYTES);
    uint32_t bytes = kReaderBlockBytes;
    // Ranges are listed: a place in none of them has not come yet, and
    // only what is asked for is waited for.
    if (gst_pad_peer_query(sinkpad, query) && gst_query_get_n_buffering_ranges(query) > 0) {
        bytes = count;
        for (guint i = 0; i < gst_query_get_n_buffering_ranges(query); ++i) {
            gint64 start = 0;
            gint64 stop = 0;
            if (!gst_query_parse_nth_buffering_range(query, i, &start, &stop)) continue;
            if (start <= gint64(offset) && gint64(offset) < stop) {
                bytes = uint32_t(std::min<gint64>(stop - offset, kReaderBlockBytes));
                break;
            }
        }
    }
    gst_query_unref(query);
    return std::max(bytes, count);
}

// Whether upstream is a download buffer that has not got `offset` yet (it
// lists the ranges it holds, and none holds it).
bool NotDownloaded(GstPad* sinkpad, uint32_t offset) {
    GstQuery* query = gst_query_new_buffering(GST_FORMAT_BYTES);
    bool missing = false;
    if (gst_pad_peer_query(sinkpad, query) && gst_query_get_n_buffering_ranges(query) > 0) {
        missing = true;
        for (guint i = 0; i < gst_query_get_n_buffering_ranges(query); ++i) {
            gint64 start = 0;
            gint64 stop = 0;
            if (gst_query_parse_nth_buffering_range(query, i, &start, &stop) && start <= gint64(offset) &&
                gint64(offset) < stop) {
                missing = false;
            }
        }
    }
    gst_query_unref(query);
    return missing;
}

// The end of what a download buffer holds: the furthest end of the ranges
// it lists, 0 before the first bytes have come; -1 when upstream is no
// download buffer (a file).
gint64 DownloadedEnd(GstPad* sinkpad) {
    GstQuery* query = gst_query_new_buffering(GST_FORMAT_BYTES);
    gint64 end = -1;
    GstBufferingMode mode = GST_BUFFERING_STREAM;
    if (gst_pad_peer_query(sinkpad, query)) {
        gst_query_parse_buffering_stats(query, &mode, nullptr, nullptr, nullptr);
        if (mode == GST_BUFFERING_DOWNLOAD) end = 0;
        for (guint i = 0; i < gst_query_get_n_buffering_ranges(query); ++i) {
            gint64 start = 0;
            gint64 stop = 0;
            if (gst_query_parse_nth_buffering_range(query, i, &start, &stop)) end = std::max(end, stop);
        }
    }
    gst_query_unref(query);
    return end;
}

// What an HTTP source upstream said of ranges, from the "http-headers"
// event it sends ahead of its data, found on the sink pads upstream (a
// pulled pad receives no events itself): 1 it serves them, 0 it does not,
// -1 no such source was found.
int HttpRanges(GstPad* sinkpad) {
    int answer = -1;
    GstPad* peer = gst_pad_get_peer(sinkpad);
    for (int hop = 0; peer != nullptr && hop < 8 && answer < 0; ++hop) {
        GstObject* parent = gst_pad_get_parent(peer);
        gst_object_unref(peer);
        peer = nullptr;
        // A ghost pad's parent is its bin; a proxy pad inside it leads on.
        GstElement* element = GST_IS_ELEMENT(parent) ? GST_ELEMENT(parent) : nullptr;
        if (element == nullptr) {
            if (parent != nullptr) gst_object_unref(parent);
            break;
        }
        GstPad* upstream = nullptr;
        GstIterator* pads = gst_element_iterate_sink_pads(element);
        GValue item = G_VALUE_INIT;
        if (gst_iterator_next(pads, &item) == GST_ITERATOR_OK) {
            upstream = GST_PAD(g_value_dup_object(&item));
            g_value_reset(&item);
        }
        g_value_unset(&item);
        gst_iterator_free(pads);
        gst_object_unref(parent);
        if (upstream == nullptr) break;
        for (guint i = 0;; ++i) {
            GstEvent* event = gst_pad_get_sticky_event(upstream, GST_EVENT_CUSTOM_DOWNSTREAM_STICKY, i);
            if (event == nullptr) break;
            if (gst_event_has_name(event, "http-headers")) {
                const GstStructure* headers = gst_event_get_structure(event);
                guint status = 0;
                gst_structure_get_uint(headers, "http-status-code", &status);
                answer = status == 206 ? 1 : 0;
                GstStructure* response = nullptr;
                if (answer == 0 &&
                    gst_structure_get(headers, "response-headers", GST_TYPE_STRUCTURE, &response, nullptr)) {
                    for (gint f = 0; f < gst_structure_n_fields(response); ++f) {
                        const gchar* name = gst_structure_nth_field_name(response, f);
                        const gchar* value = gst_structure_get_string(response, name);
                        if (g_ascii_strcasecmp(name, "Accept-Ranges") == 0 && value != nullptr &&
                            g_ascii_strncasecmp(value, "bytes", 5) == 0) {
                            answer = 1;
                        }
                    }
                    gst_structure_free(response);
                }
            }
            gst_event_unref(event);
            if (answer >= 0) break;
        }
        peer = gst_pad_get_peer(upstream);
        gst_object_unref(upstream);
    }
    if (peer != nullptr) gst_object_unref(peer);
    return answer;
}

// A read this far beyond what a download buffer holds, from a server that
// serves no ranges, is for a place the buffer can reach only by a request
// the server refuses (and the refusal fails the pipeline): such a read
// fails instead, as the end of the file fails from a pipe.
constexpr gint64 kReachBytes = 256 * 1024;

// A scanner's read that a download buffer must fetch starts this far
// before: the seek's search reads a little before the place the index
// names, and one request of the buffer then serves both.
constexpr uint32_t kJumpMarginBytes = 64 * 1024;

}  // namespace

PullSource::PullSource(GstPad* pad, uint32_t bytes, const std::atomic<bool>* stop)
    : sinkpad(pad), size(bytes), stopping(stop) {
    g_mutex_init(&pullLock);
}

PullSource::~PullSource() { g_mutex_clear(&pullLock); }

// Behind a download buffer fed by a server that serves no ranges, a pull of
// bytes the buffer does not hold yet makes it ask the server for a range,
// which the server refuses and the source turns into a pipeline error
// ("Server does not support seeking"). How far ahead of the download the
// buffer still waits instead of asking depends on how fast the download
// goes, so no such pull is made at all: a read of bytes the download will
// soon bring asks the library to try again (it pauses before it does, and a
// sample read hands the retry to the element's loop, which waits too), and
// one far beyond fails at once, as the end of the file fails from a pipe.
PullSource::Reach PullSource::DownloadReach(uint32_t offset, uint32_t count) {
    const gint64 downloaded = DownloadedEnd(sinkpad);
    if (downloaded < 0) return Reach::Pull;  // a file, or a source that seeks
    g_mutex_lock(&pullLock);
    const gint64 known = size;
    const gint64 end = std::min<gint64>(gint64(offset) + count, known);
    if (end <= downloaded) {
        g_mutex_unlock(&pullLock);
        return Reach::Pull;
    }
    if (httpRanges < 0) httpRanges = HttpRanges(sinkpad);
    // Until the source has said whether it serves ranges (it says so with
    // its first bytes), bytes not downloaded yet are waited for too.
    const int ranges = httpRanges;
    g_mutex_unlock(&pullLock);
    if (ranges == 1) return Reach::Pull;
    if (ranges == 0 && gint64(offset) > downloaded + kReachBytes) return Reach::Never;
    return stopping->load(std::memory_order_relaxed) ? Reach::Never : Reach::Wait;
}

int32_t PullSource::Read(uint32_t offset, uint8_t* buffer, uint32_t count, uint32_t* delivered,
                         int32_t mode) {
    GstFlowReturn flow = GST_FLOW_OK;
    switch (DownloadReach(offset, count)) {
        case Reach::Pull:
            break;
        case Reach::Wait:
            *delivered = 0;
            return CALLBACK_RETRY;
        case Reach::Never:
            *delivered = 0;
            return -1;
    }
    if (mode == OPEN_MODE_READER && count < kReaderBlockBytes) {
        g_mutex_lock(&pullLock);
        const bool held = offset >= blockStart && offset - blockStart <= blockFill &&
                          count <= blockFill - (offset - blockStart);
        // A block that ended short (the end of the data then) is pulled
        // again: the file may have grown since.
        if (!held) {
            block.resize(kReaderBlockBytes);
            blockStart = offset;
            blockFill = 0;
            g_mutex_unlock(&pullLock);
            uint32_t got = 0;
            // PullAt takes pullLock itself; the block is only touched here,
            // on the reader's handle, which the library uses from one
            // thread at a time (under its own read lock).
            flow = PullAt(offset, block.data(), BlockBytes(sinkpad, offset, count), &got);
            g_mutex_lock(&pullLock);
            blockFill = flow == GST_FLOW_OK ? got : 0;
        }
        if (flow == GST_FLOW_OK) {
            const uint32_t within = offset - blockStart;
            *delivered = std::min(count, blockFill - within);
            std::memcpy(buffer, block.data() + within, *delivered);
        }
        g_mutex_unlock(&pullLock);
    } else {
        if (mode == OPEN_MODE_SCANNER && offset >= kJumpMarginBytes && NotDownloaded(sinkpad, offset)) {
            // One byte from the margin on: the buffer's download starts there.
            uint8_t byte = 0;
            uint32_t got = 0;
            PullAt(offset - kJumpMarginBytes, &byte, 1, &got);
        }
        flow = PullAt(offset, buffer, count, delivered);
    }
    // While upstream flushes, the pad answers FLUSHING: the data are there,
    // just not now. Asking the library to retry keeps a scanner from taking
    // that for the end of the file; the library pauses before it asks again
    // (a sample read hands the retry up to the element's own loop, which
    // waits too). When the element itself is shutting down the pad flushes
    // for good: then the read fails, so that nothing in the library waits
    // for data that will not come.
    if (flow == GST_FLOW_FLUSHING) {
        if (stopping->load(std::memory_order_relaxed)) return -1;
        return CALLBACK_RETRY;
    }
    return flow == GST_FLOW_OK ? 1 : -1;
}

uint32_t PullSource::Size() {
    const gint64 now = UpstreamSize(sinkpad);
    g_mutex_lock(&pullLock);
    if (now >= 0 && now <= gint64(UINT32_MAX)) size = uint32_t(now);
    const uint32_t known = size;
    g_mutex_unlock(&pullLock);
    return known;
}

GstFlowReturn PullSource::PullAt(uint32_t offset, uint8_t* buffer, uint32_t count, uint32_t* delivered) {
    *delivered = 0;
    GstFlowReturn flow = GST_FLOW_OK;
    // A pull may come back shorter than asked; ask again for the rest until
    // the count is met or upstream has nothing more. The lock is not held
    // while pulling: a pull from a download buffer waits for the network,
    // and a scanner waiting there must not hold up the samples behind it.
    bool sizeAsked = false;
    while (*delivered < count) {
        const uint32_t at = offset + *delivered;
        if (at < offset) break;
        g_mutex_lock(&pullLock);
        uint32_t known = size;
        g_mutex_unlock(&pullLock);
        // At the end of what is known, ask upstream once whether the file
        // has grown (a recording still being written).
        if (at >= known && !sizeAsked) {
            sizeAsked = true;
            const gint64 now = UpstreamSize(sinkpad);
            g_mutex_lock(&pullLock);
            if (now > gint64(size) && now <= gint64(UINT32_MAX)) size = uint32_t(now);
            known = size;
            g_mutex_unlock(&pullLock);
        }
        if (at >= known) break;  // the end of the data
        GstBuffer* pulled = nullptr;
        flow = gst_pad_pull_range(sinkpad, at, count - *delivered, &pulled);
        if (flow == GST_FLOW_EOS) {
            flow = GST_FLOW_OK;
            break;
        }
        if (flow != GST_FLOW_OK) {
            g_mutex_lock(&pullLock);
            lastFailure = flow;
            g_mutex_unlock(&pullLock);
            *delivered = 0;  // nothing moves on a failed read
            break;
        }
        const gsize got = gst_buffer_extract(pulled, 0, buffer + *delivered, count - *delivered);
        gst_buffer_unref(pulled);
        if (got == 0) break;
        *delivered += static_cast<uint32_t>(got);
    }
    return flow;
}

GstFlowReturn PullSource::LastFailure() const {
    auto* lock = const_cast<GMutex*>(&pullLock);
    g_mutex_lock(lock);
    const GstFlowReturn flow = lastFailure;
    g_mutex_unlock(lock);
    return flow;
}

}  // namespace zurmdemux

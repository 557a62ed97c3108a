#include "pull_file_operations.h"

namespace zurmdemux {

PullSource::PullSource(GstPad* pad, uint32_t bytes, const std::atomic<bool>* stop)
    : sinkpad(pad), size(bytes), stopping(stop) {
    g_mutex_init(&pullLock);
}

PullSource::~PullSource() { g_mutex_clear(&pullLock); }

int32_t PullSource::Read(uint32_t offset, uint8_t* buffer, uint32_t count, uint32_t* delivered,
                         int32_t /*mode*/) {
    const GstFlowReturn flow = PullAt(offset, buffer, count, delivered);
    // While upstream flushes, the pad answers FLUSHING: the data are there,
    // just not now. Asking the library to retry keeps a scanner from taking
    // that for the end of the file; the library asks again at once, so wait
    // a little first. When the element itself is shutting down the pad
    // flushes for good: then the read fails, so that nothing in the library
    // waits for data that will not come.
    if (flow == GST_FLOW_FLUSHING) {
        if (stopping->load(std::memory_order_relaxed)) return -1;
        g_usleep(1000);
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
    g_mutex_lock(&pullLock);
    // A pull may come back shorter than asked; ask again for the rest until
    // the count is met or upstream has nothing more.
    while (*delivered < count) {
        const uint32_t at = offset + *delivered;
        if (at < offset || at >= size) break;  // the end of the data
        GstBuffer* pulled = nullptr;
        flow = gst_pad_pull_range(sinkpad, at, count - *delivered, &pulled);
        if (flow == GST_FLOW_EOS) {
            flow = GST_FLOW_OK;
            break;
        }
        if (flow != GST_FLOW_OK) {
            lastFailure = flow;
            *delivered = 0;  // nothing moves on a failed read
            break;
        }
        const gsize got = gst_buffer_extract(pulled, 0, buffer + *delivered, count - *delivered);
        gst_buffer_unref(pulled);
        if (got == 0) break;
        *delivered += static_cast<uint32_t>(got);
    }
    g_mutex_unlock(&pullLock);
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

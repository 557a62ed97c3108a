#include "pull_file_operations.h"

#include <cstring>
#include <map>
#include <new>

namespace zurmdemux {
namespace {

constexpr char kNamePrefix[] = "zurmdemux:";

// The registered sources by id. Guarded by registryLock (a static GMutex
// needs no init), which is never held while pulling.
GMutex registryLock;
uint32_t nextId = 1;
std::map<uint32_t, PullSource*>& Registry() {
    static std::map<uint32_t, PullSource*> sources;
    return sources;
}

// One handle the library opened: a source and a cursor of its own.
struct Handle {
    PullSource* source;
    uint32_t position;
};

// Parses "zurmdemux:N" back into N; 0 when the name is not ours.
uint32_t IdFromName(const uint16_t* name) {
    if (name == nullptr) return 0;
    size_t i = 0;
    for (; kNamePrefix[i] != '\0'; ++i) {
        if (name[i] != uint16_t(kNamePrefix[i])) return 0;
    }
    uint64_t id = 0;
    for (; name[i] != 0; ++i) {
        if (name[i] < '0' || name[i] > '9') return 0;
        id = id * 10 + (name[i] - '0');
        if (id > UINT32_MAX) return 0;
    }
    return static_cast<uint32_t>(id);
}

void* Open(const uint16_t* name, int32_t /*mode*/) {
    const uint32_t id = IdFromName(name);
    PullSource* source = nullptr;
    g_mutex_lock(&registryLock);
    auto it = Registry().find(id);
    if (it != Registry().end()) source = it->second;
    g_mutex_unlock(&registryLock);
    if (source == nullptr) return nullptr;
    return new (std::nothrow) Handle{source, 0};
}

int32_t Seek(void* handle, uint32_t position, int32_t origin) {
    auto* h = static_cast<Handle*>(handle);
    if (origin == SEEK_ORIGIN_BEGIN) {
        h->position = position;
    } else if (origin == SEEK_ORIGIN_CURRENT && position <= UINT32_MAX - h->position) {
        h->position += position;
    } else {
        return -1;
    }
    return 0;
}

int32_t Read(void* handle, void* buffer, uint32_t count, uint32_t* delivered) {
    auto* h = static_cast<Handle*>(handle);
    uint32_t got = 0;
    const GstFlowReturn flow = h->source->ReadAt(h->position, static_cast<uint8_t*>(buffer), count, &got);
    // While upstream flushes, the pad answers FLUSHING: the data are there,
    // just not now. Asking the library to retry keeps a scanner from taking
    // that for the end of the file; the library asks again at once, so wait
    // a little first. When the element itself is shutting down the pad
    // flushes for good: then the read fails, so that nothing in the library
    // waits for data that will not come.
    if (flow == GST_FLOW_FLUSHING) {
        if (h->source->Stopping()) return -1;
        g_usleep(1000);
        return CALLBACK_RETRY;
    }
    if (flow != GST_FLOW_OK) return -1;
    h->position += got;
    *delivered = got;
    return got > 0 ? 1 : 0;
}

uint32_t Size(void* handle, void* /*unused*/) { return static_cast<Handle*>(handle)->source->Size(); }

int32_t Close(void* handle) {
    delete static_cast<Handle*>(handle);
    return 0;
}

const FileOperations kOperations = {Open, Seek, Read, nullptr, Size, Close};

}  // namespace

PullSource::PullSource(GstPad* pad, uint32_t bytes, const std::atomic<bool>* stop)
    : sinkpad(pad), size(bytes), stopping(stop) {
    g_mutex_init(&pullLock);
    g_mutex_lock(&registryLock);
    id = nextId++;
    if (nextId == 0) nextId = 1;
    Registry()[id] = this;
    g_mutex_unlock(&registryLock);
    const std::string text = kNamePrefix + std::to_string(id);
    name.assign(text.begin(), text.end());
    name.push_back(0);
}

PullSource::~PullSource() {
    g_mutex_lock(&registryLock);
    Registry().erase(id);
    g_mutex_unlock(&registryLock);
    g_mutex_clear(&pullLock);
}

const FileOperations* PullSource::Operations() { return &kOperations; }

GstFlowReturn PullSource::ReadAt(uint32_t offset, uint8_t* buffer, uint32_t count,
                                 uint32_t* delivered) {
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

gint64 UpstreamSize(GstPad* sinkpad) {
    gint64 bytes = -1;
    if (!gst_pad_peer_query_duration(sinkpad, GST_FORMAT_BYTES, &bytes)) return -1;
    return bytes;
}

}  // namespace zurmdemux

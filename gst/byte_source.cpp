#include "byte_source.h"

#include <map>
#include <new>
#include <string>

namespace zurmdemux {
namespace {

constexpr char kNamePrefix[] = "zurmdemux:";

// The registered sources by id. Guarded by registryLock (a static GMutex
// needs no init), which is never held while reading.
GMutex registryLock;
uint32_t nextId = 1;
std::map<uint32_t, ByteSource*>& Registry() {
    static std::map<uint32_t, ByteSource*> sources;
    return sources;
}

// One handle the library opened: a source and a cursor of its own.
struct Handle {
    ByteSource* source;
    uint32_t position;
    int32_t mode;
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

void* Open(const uint16_t* name, int32_t mode) {
    const uint32_t id = IdFromName(name);
    ByteSource* source = nullptr;
    g_mutex_lock(&registryLock);
    auto it = Registry().find(id);
    if (it != Registry().end()) source = it->second;
    g_mutex_unlock(&registryLock);
    if (source == nullptr) return nullptr;
    return new (std::nothrow) Handle{source, 0, mode};
}

// Moves the cursor only: whether the place can be read is the read's
// question, asked when the bytes are wanted.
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
    const int32_t result = h->source->Read(h->position, static_cast<uint8_t*>(buffer), count, &got, h->mode);
    if (result != 1) return result;
    if (h->mode == OPEN_MODE_READER) h->source->NoteReaderRead(h->position, uint64_t(h->position) + got);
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

ByteSource::ByteSource() {
    g_mutex_lock(&registryLock);
    id = nextId++;
    if (nextId == 0) nextId = 1;
    Registry()[id] = this;
    g_mutex_unlock(&registryLock);
    const std::string text = kNamePrefix + std::to_string(id);
    name.assign(text.begin(), text.end());
    name.push_back(0);
}

ByteSource::~ByteSource() {
    g_mutex_lock(&registryLock);
    Registry().erase(id);
    g_mutex_unlock(&registryLock);
}

const FileOperations* ByteSource::Operations() { return &kOperations; }

gint64 UpstreamSize(GstPad* sinkpad) {
    gint64 bytes = -1;
    if (!gst_pad_peer_query_duration(sinkpad, GST_FORMAT_BYTES, &bytes)) return -1;
    return bytes;
}

bool UpstreamSeekable(GstPad* sinkpad) {
    GstQuery* query = gst_query_new_seeking(GST_FORMAT_BYTES);
    gboolean seekable = FALSE;
    if (gst_pad_peer_query(sinkpad, query)) gst_query_parse_seeking(query, nullptr, &seekable, nullptr, nullptr);
    gst_query_unref(query);
    return seekable != FALSE;
}

}  // namespace zurmdemux

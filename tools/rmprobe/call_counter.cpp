#include "call_counter.h"

#include <atomic>
#include <new>

namespace rmprobe {
namespace {

// Set before the first open, then only read.
const FileOperations* gInner = nullptr;

// Bumped from the library's threads and read by main after the calls it
// measures have returned; they publish nothing else, so relaxed is enough.
struct Counters {
    std::atomic<uint64_t> seeks{0};
    std::atomic<uint64_t> reads{0};
    std::atomic<uint64_t> bytes{0};
};
Counters gCounters[2];  // [0] the reader's handle, [1] the scanners'

struct Handle {
    void* inner;
    Counters* counters;
};

void* OpenFile(const uint16_t* name, int32_t mode) {
    void* inner = gInner->open(name, mode);
    if (inner == nullptr) return nullptr;
    Handle* h = new (std::nothrow) Handle{inner, &gCounters[mode == OPEN_MODE_READER ? 0 : 1]};
    if (h == nullptr && gInner->close != nullptr) gInner->close(inner);
    return h;
}

int32_t SeekFile(void* handle, uint32_t position, int32_t origin) {
    Handle* h = static_cast<Handle*>(handle);
    if (h == nullptr) return -1;
    h->counters->seeks.fetch_add(1, std::memory_order_relaxed);
    return gInner->seek(h->inner, position, origin);
}

int32_t ReadFile(void* handle, void* buffer, uint32_t count, uint32_t* delivered) {
    Handle* h = static_cast<Handle*>(handle);
    if (h == nullptr) return -1;
    h->counters->reads.fetch_add(1, std::memory_order_relaxed);
    const int32_t result = gInner->read(h->inner, buffer, count, delivered);
    if (delivered != nullptr) h->counters->bytes.fetch_add(*delivered, std::memory_order_relaxed);
    return result;
}

uint32_t FileSizeOf(void* handle, void* unused) {
    Handle* h = static_cast<Handle*>(handle);
    if (h == nullptr || gInner->size == nullptr) return 0;
    return gInner->size(h->inner, unused);
}

int32_t CloseFile(void* handle) {
    Handle* h = static_cast<Handle*>(handle);
    if (h == nullptr) return -1;
    const int32_t result = gInner->close != nullptr ? gInner->close(h->inner) : 0;
    delete h;
    return result;
}

const FileOperations kOperations = {OpenFile, SeekFile, ReadFile, nullptr, FileSizeOf, CloseFile};

}  // namespace

const FileOperations* CountingFileOperations(const FileOperations* inner) {
    gInner = inner;
    return &kOperations;
}

CallbackCounts CountedCallbacks(bool scanner) {
    const Counters& c = gCounters[scanner ? 1 : 0];
    CallbackCounts out;
    out.seeks = c.seeks.load(std::memory_order_relaxed);
    out.reads = c.reads.load(std::memory_order_relaxed);
    out.bytesRead = c.bytes.load(std::memory_order_relaxed);
    return out;
}

void ResetCallbackCounts() {
    for (Counters& c : gCounters) {
        c.seeks.store(0, std::memory_order_relaxed);
        c.reads.store(0, std::memory_order_relaxed);
        c.bytes.store(0, std::memory_order_relaxed);
    }
}

}  // namespace rmprobe

#include "call_counter.h"

#include <atomic>
#include <deque>
#include <mutex>
#include <new>

namespace rmprobe {
namespace {

// Set before the first open, then only read.
const FileOperations* gInner = nullptr;

// One per handle ever opened. The counters are bumped from the library's
// threads and read by main, which uses them as figures only: they publish
// nothing else, so relaxed is enough.
struct Slot {
    uint32_t id = 0;
    int32_t mode = 0;
    std::atomic<bool> closed{false};
    std::atomic<uint64_t> seeks{0};
    std::atomic<uint64_t> reads{0};
    std::atomic<uint64_t> bytes{0};
    std::atomic<uint64_t> sizes{0};
};

// A deque keeps every slot where it is as more are added, so a handle may
// keep a pointer to its slot without the lock. The lock guards the deque's
// shape: adding a slot (open, on any thread) and walking it (main).
std::mutex gSlotsLock;
std::deque<Slot> gSlots;

struct Handle {
    void* inner;
    Slot* slot;
};

Slot* NewSlot(int32_t mode) {
    std::lock_guard<std::mutex> guard(gSlotsLock);
    try {
        gSlots.emplace_back();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    Slot& s = gSlots.back();
    s.id = uint32_t(gSlots.size());
    s.mode = mode;
    return &s;
}

void* OpenFile(const uint16_t* name, int32_t mode) {
    void* inner = gInner->open(name, mode);
    if (inner == nullptr) return nullptr;
    Slot* slot = NewSlot(mode);
    Handle* h = slot != nullptr ? new (std::nothrow) Handle{inner, slot} : nullptr;
    if (h == nullptr && gInner->close != nullptr) gInner->close(inner);
    return h;
}

int32_t SeekFile(void* handle, uint32_t position, int32_t origin) {
    Handle* h = static_cast<Handle*>(handle);
    if (h == nullptr) return -1;
    h->slot->seeks.fetch_add(1, std::memory_order_relaxed);
    return gInner->seek(h->inner, position, origin);
}

int32_t ReadFile(void* handle, void* buffer, uint32_t count, uint32_t* delivered) {
    Handle* h = static_cast<Handle*>(handle);
    if (h == nullptr) return -1;
    h->slot->reads.fetch_add(1, std::memory_order_relaxed);
    const int32_t result = gInner->read(h->inner, buffer, count, delivered);
    if (delivered != nullptr) h->slot->bytes.fetch_add(*delivered, std::memory_order_relaxed);
    return result;
}

uint32_t FileSizeOf(void* handle, void* unused) {
    Handle* h = static_cast<Handle*>(handle);
    if (h == nullptr || gInner->size == nullptr) return 0;
    h->slot->sizes.fetch_add(1, std::memory_order_relaxed);
    return gInner->size(h->inner, unused);
}

int32_t CloseFile(void* handle) {
    Handle* h = static_cast<Handle*>(handle);
    if (h == nullptr) return -1;
    const int32_t result = gInner->close != nullptr ? gInner->close(h->inner) : 0;
    h->slot->closed.store(true, std::memory_order_relaxed);
    delete h;
    return result;
}

const FileOperations kOperations = {OpenFile, SeekFile, ReadFile, nullptr, FileSizeOf, CloseFile};

CallbackCounts Read(const Slot& s) {
    CallbackCounts c;
    c.seeks = s.seeks.load(std::memory_order_relaxed);
    c.reads = s.reads.load(std::memory_order_relaxed);
    c.bytesRead = s.bytes.load(std::memory_order_relaxed);
    c.sizes = s.sizes.load(std::memory_order_relaxed);
    return c;
}

}  // namespace

const FileOperations* CountingFileOperations(const FileOperations* inner) {
    gInner = inner;
    return &kOperations;
}

std::vector<HandleCounts> CountsByHandle() {
    std::vector<HandleCounts> out;
    std::lock_guard<std::mutex> guard(gSlotsLock);
    for (const Slot& s : gSlots) {
        HandleCounts h;
        h.id = s.id;
        h.mode = s.mode;
        h.closed = s.closed.load(std::memory_order_relaxed);
        h.counts = Read(s);
        out.push_back(h);
    }
    return out;
}

std::vector<HandleCounts> CountsBetween(const std::vector<HandleCounts>& before,
                                        const std::vector<HandleCounts>& after) {
    std::vector<HandleCounts> out;
    for (HandleCounts h : after) {
        // Ids are the positions in the list plus one, in both snapshots.
        if (h.id >= 1 && h.id <= before.size()) {
            const CallbackCounts& b = before[h.id - 1].counts;
            h.counts.seeks -= b.seeks;
            h.counts.reads -= b.reads;
            h.counts.bytesRead -= b.bytesRead;
            h.counts.sizes -= b.sizes;
        }
        const bool opened = h.id > before.size();
        const CallbackCounts& c = h.counts;
        if (opened || c.seeks != 0 || c.reads != 0 || c.sizes != 0) out.push_back(h);
    }
    return out;
}

CallbackCounts CountedCallbacks(bool scanner) {
    CallbackCounts out;
    std::lock_guard<std::mutex> guard(gSlotsLock);
    for (const Slot& s : gSlots) {
        if ((s.mode != OPEN_MODE_READER) != scanner) continue;
        const CallbackCounts c = Read(s);
        out.seeks += c.seeks;
        out.reads += c.reads;
        out.bytesRead += c.bytesRead;
        out.sizes += c.sizes;
    }
    return out;
}

void ResetCallbackCounts() {
    std::lock_guard<std::mutex> guard(gSlotsLock);
    for (Slot& s : gSlots) {
        s.seeks.store(0, std::memory_order_relaxed);
        s.reads.store(0, std::memory_order_relaxed);
        s.bytes.store(0, std::memory_order_relaxed);
        s.sizes.store(0, std::memory_order_relaxed);
    }
}

}  // namespace rmprobe

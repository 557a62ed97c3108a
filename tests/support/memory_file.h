#pragma once

// A FileOperations host over a byte vector, for tests. It records every
// callback with its arguments and can inject faults: refuse an open, answer
// CALLBACK_RETRY or fail at the k-th seek/read call (once, n times, or for
// ever), and deliver short reads. Several files may be open at once; the
// callbacks find their file by the name it registered.

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "zurealread.h"

namespace zutest {

enum class CallKind { Open, Seek, Read, Size, Close };

struct Call {
    CallKind kind;
    int handle;         // index of the handle (order of opening), -1 for a refused open
    int64_t a;          // open: mode; seek: position; read: count wanted
    int64_t b;          // seek: origin; read: bytes delivered
    int32_t result;     // the callback's answer (open: 1 or 0)
};

// Which callbacks a fault counts and hits.
enum class FaultTarget { SeekOrRead, Seek, Read };

struct FaultPlan {
    uint32_t firstCall = 0;  // 1-based index among counted calls; 0 = no fault
    uint32_t count = 1;      // consecutive counted calls that answer; UINT32_MAX = for ever
    int32_t answer = CALLBACK_RETRY;  // CALLBACK_RETRY or a failure such as -1
    FaultTarget target = FaultTarget::SeekOrRead;
    // Nonzero: the fault comes back every `period` counted calls from
    // firstCall on (`count` faulty calls, then period - count good ones).
    uint32_t period = 0;
    // Nonzero: only calls on handles opened with this mode count (for
    // example OPEN_MODE_READER, so that a scanner's reads leave the pattern
    // alone).
    int32_t handleMode = 0;
};

// A CALLBACK_RETRY after every k reads of the reader's handle that succeed:
// reads k + 1, 2k + 2, ... ask to retry. Seeks are not counted, so the read
// that follows a retried one always succeeds (with seeks counted, a seek
// and read pair could meet the fault on its read every time).
inline FaultPlan RetryAfterEveryKReads(uint32_t k) {
    FaultPlan plan;
    plan.firstCall = k + 1;
    plan.count = 1;
    plan.period = k + 1;
    plan.target = FaultTarget::Read;
    plan.handleMode = OPEN_MODE_READER;
    return plan;
}

class MemoryFile {
public:
    explicit MemoryFile(std::vector<uint8_t> content) : bytes(std::move(content)) {
        std::lock_guard<std::mutex> guard(RegistryMutex());
        static int next = 0;
        const std::string n = "memfile-" + std::to_string(++next);
        for (char c : n) name.push_back(static_cast<uint16_t>(c));
        name.push_back(0);
        Registry()[Key(name.data())] = this;
    }
    ~MemoryFile() {
        std::lock_guard<std::mutex> guard(RegistryMutex());
        Registry().erase(Key(name.data()));
    }
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;

    const uint16_t* Name() const { return name.data(); }
    static const FileOperations* Operations() {
        static const FileOperations ops = {OpenCb, SeekCb, ReadCb, nullptr, SizeCb, CloseCb};
        return &ops;
    }

    // --- faults ---
    void RefuseOpens(bool refuse) { Locked([&] { refuseOpens = refuse; }); }
    // Refuse only the k-th open (1-based), e.g. 2 for the first scanner.
    void RefuseOpenNumber(uint32_t k) { Locked([&] { refuseOpenNumber = k; }); }
    void SetFault(const FaultPlan& plan) { Locked([&] { fault = plan; faultCounter = 0; }); }
    void ClearFault() { SetFault(FaultPlan{}); }
    // Every read delivers at most this many bytes (and still answers success).
    void SetReadLimit(uint32_t maxBytes) { Locked([&] { readLimit = maxBytes; }); }
    // What the size callback answers, instead of the real size.
    void SetReportedSize(uint32_t size) { Locked([&] { reportedSize = size; hasReportedSize = true; }); }

    // --- observation ---
    std::vector<Call> Calls() const {
        std::lock_guard<std::mutex> guard(mutex);
        return calls;
    }
    void ClearCalls() { Locked([&] { calls.clear(); }); }
    size_t CountCalls(CallKind kind) const {
        std::lock_guard<std::mutex> guard(mutex);
        size_t n = 0;
        for (const Call& c : calls) n += c.kind == kind;
        return n;
    }
    int OpenHandles() const {
        std::lock_guard<std::mutex> guard(mutex);
        int n = 0;
        for (const auto& h : handles) n += h->open;
        return n;
    }
    int DoubleCloses() const {
        std::lock_guard<std::mutex> guard(mutex);
        return doubleCloses;
    }
    // Counted seek/read calls so far (what FaultPlan::firstCall indexes).
    uint32_t CountedCalls() const {
        std::lock_guard<std::mutex> guard(mutex);
        return faultCounter;
    }
    const std::vector<uint8_t>& Bytes() const { return bytes; }

private:
    struct Handle {
        MemoryFile* file;
        int index;
        int32_t mode;
        uint64_t pos = 0;
        bool open = true;
    };

    template <typename F>
    void Locked(F f) {
        std::lock_guard<std::mutex> guard(mutex);
        f();
    }

    static std::u16string Key(const uint16_t* n) {
        std::u16string k;
        while (*n) k.push_back(static_cast<char16_t>(*n++));
        return k;
    }
    static std::mutex& RegistryMutex() {
        static std::mutex m;
        return m;
    }
    static std::map<std::u16string, MemoryFile*>& Registry() {
        static std::map<std::u16string, MemoryFile*> r;
        return r;
    }

    // Decides a counted call's fault answer, or 0 for none. Caller holds mutex.
    int32_t FaultFor(CallKind kind, int32_t handleMode) {
        const bool counted = fault.target == FaultTarget::SeekOrRead ||
                             (fault.target == FaultTarget::Seek && kind == CallKind::Seek) ||
                             (fault.target == FaultTarget::Read && kind == CallKind::Read);
        if (!counted || (fault.handleMode != 0 && handleMode != fault.handleMode)) return 0;
        const uint32_t k = ++faultCounter;
        if (fault.firstCall == 0 || k < fault.firstCall) return 0;
        const uint32_t into = fault.period != 0 ? (k - fault.firstCall) % fault.period
                                                : k - fault.firstCall;
        if (fault.count != UINT32_MAX && into >= fault.count) return 0;
        return fault.answer;
    }

    static void* OpenCb(const uint16_t* n, int32_t mode) {
        MemoryFile* file = nullptr;
        if (n != nullptr) {
            std::lock_guard<std::mutex> guard(RegistryMutex());
            auto it = Registry().find(Key(n));
            if (it != Registry().end()) file = it->second;
        }
        if (file == nullptr) return nullptr;
        std::lock_guard<std::mutex> guard(file->mutex);
        ++file->openCount;
        if (file->refuseOpens || file->openCount == file->refuseOpenNumber) {
            file->calls.push_back({CallKind::Open, -1, mode, 0, 0});
            return nullptr;
        }
        file->handles.push_back(std::make_unique<Handle>(
            Handle{file, static_cast<int>(file->handles.size()), mode}));
        Handle* h = file->handles.back().get();
        file->calls.push_back({CallKind::Open, h->index, mode, 0, 1});
        return h;
    }

    static int32_t SeekCb(void* handle, uint32_t position, int32_t origin) {
        auto* h = static_cast<Handle*>(handle);
        MemoryFile* f = h->file;
        std::lock_guard<std::mutex> guard(f->mutex);
        int32_t result = f->FaultFor(CallKind::Seek, h->mode);
        if (result == 0) {
            if (!h->open) {
                result = -1;
            } else if (origin == SEEK_ORIGIN_BEGIN) {
                h->pos = position;
            } else if (origin == SEEK_ORIGIN_CURRENT) {
                h->pos += position;
            } else {
                result = -1;
            }
        }
        f->calls.push_back({CallKind::Seek, h->index, position, origin, result});
        return result;
    }

    static int32_t ReadCb(void* handle, void* buffer, uint32_t count, uint32_t* delivered) {
        auto* h = static_cast<Handle*>(handle);
        MemoryFile* f = h->file;
        std::lock_guard<std::mutex> guard(f->mutex);
        int32_t result = f->FaultFor(CallKind::Read, h->mode);
        uint32_t got = 0;
        if (result == 0) {
            if (!h->open) {
                result = -1;
            } else {
                const uint64_t size = f->bytes.size();
                const uint64_t left = h->pos < size ? size - h->pos : 0;
                uint64_t n = count < left ? count : left;
                if (f->readLimit != 0 && n > f->readLimit) n = f->readLimit;
                if (n > 0) std::memcpy(buffer, f->bytes.data() + h->pos, static_cast<size_t>(n));
                h->pos += n;
                got = static_cast<uint32_t>(n);
                result = got > 0 ? 1 : 0;
            }
        }
        *delivered = got;
        f->calls.push_back({CallKind::Read, h->index, count, got, result});
        return result;
    }

    static uint32_t SizeCb(void* handle, void*) {
        auto* h = static_cast<Handle*>(handle);
        MemoryFile* f = h->file;
        std::lock_guard<std::mutex> guard(f->mutex);
        const uint32_t size =
            f->hasReportedSize ? f->reportedSize : static_cast<uint32_t>(f->bytes.size());
        f->calls.push_back({CallKind::Size, h->index, 0, 0, static_cast<int32_t>(size)});
        return size;
    }

    static int32_t CloseCb(void* handle) {
        auto* h = static_cast<Handle*>(handle);
        MemoryFile* f = h->file;
        std::lock_guard<std::mutex> guard(f->mutex);
        if (!h->open) ++f->doubleCloses;
        h->open = false;
        f->calls.push_back({CallKind::Close, h->index, 0, 0, 0});
        return 0;
    }

    std::vector<uint8_t> bytes;
    std::vector<uint16_t> name;
    mutable std::mutex mutex;
    std::vector<std::unique_ptr<Handle>> handles;
    std::vector<Call> calls;
    bool refuseOpens = false;
    uint32_t refuseOpenNumber = 0;
    uint32_t openCount = 0;
    FaultPlan fault;
    uint32_t faultCounter = 0;
    uint32_t readLimit = 0;
    uint32_t reportedSize = 0;
    bool hasReportedSize = false;
    int doubleCloses = 0;
};

}  // namespace zutest

#pragma once

// A FileOperations host over MemoryFile that holds the scanners back, for
// tests that need a scan to stand still at a chosen point.

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "support/memory_file.h"
#include "zurealread.h"

namespace zutest {

// FileOperations over MemoryFile callbacks with a gate on the scanners'
// handles (opened with OPEN_MODE_SCANNER): while the gate is closed their
// reads wait (or answer CALLBACK_RETRY, for ever, in retry mode). The
// reader's own handle (OPEN_MODE_READER) can be made to fail or retry the
// next n reads. One host per test; it must outlive the files opened on it.
class GatedHost {
public:
    GatedHost() {
        Current() = this;
        ops = *MemoryFile::Operations();
        inner = MemoryFile::Operations();
        ops.open = &OpenCb;
        ops.read = &ReadCb;
    }
    ~GatedHost() { Current() = nullptr; }

    const FileOperations* Operations() const { return &ops; }

    void CloseGate(bool retryForEver = false) { CloseGateAfter(0, retryForEver); }
    // The gate closes for scanner reads after the first n of them.
    void CloseGateAfter(int n, bool retryForEver) {
        std::lock_guard<std::mutex> g(mutex);
        open = false;
        retry = retryForEver;
        passes = n;
    }
    void OpenGate() {
        {
            std::lock_guard<std::mutex> g(mutex);
            open = true;
        }
        changed.notify_all();
    }
    // Scanner reads that met the closed gate.
    int Blocked() const {
        std::lock_guard<std::mutex> g(mutex);
        return blocked;
    }
    // Those of them made on one thread: a seek's reads on the scanner's
    // handle run on the thread that seeks.
    int BlockedOn(std::thread::id thread) const {
        std::lock_guard<std::mutex> g(mutex);
        const auto found = blockedOn.find(thread);
        return found == blockedOn.end() ? 0 : found->second;
    }
    // The next n reads on the reader's handle answer `answer`.
    void FailReaderReads(int n, int32_t answer) {
        std::lock_guard<std::mutex> g(mutex);
        readerFaults = n;
        readerAnswer = answer;
    }

private:
    static GatedHost*& Current() {
        static GatedHost* host = nullptr;
        return host;
    }
    static void* OpenCb(const uint16_t* name, int32_t mode) {
        GatedHost* h = Current();
        void* handle = h->inner->open(name, mode);
        std::lock_guard<std::mutex> g(h->mutex);
        if (handle != nullptr) h->modes[handle] = mode;
        return handle;
    }
    static int32_t ReadCb(void* handle, void* buffer, uint32_t count, uint32_t* delivered) {
        GatedHost* h = Current();
        {
            std::unique_lock<std::mutex> g(h->mutex);
            const int32_t mode = h->modes[handle];
            if (mode == OPEN_MODE_SCANNER && !h->open && h->passes > 0) {
                --h->passes;
            } else if (mode == OPEN_MODE_SCANNER && !h->open) {
                ++h->blocked;
                ++h->blockedOn[std::this_thread::get_id()];
                if (h->retry) {
                    *delivered = 0;
                    return CALLBACK_RETRY;
                }
                h->changed.wait(g, [h] { return h->open; });
            }
            if (mode == OPEN_MODE_READER && h->readerFaults > 0) {
                --h->readerFaults;
                *delivered = 0;
                return h->readerAnswer;
            }
        }
        return h->inner->read(handle, buffer, count, delivered);
    }

    FileOperations ops;
    const FileOperations* inner;
    mutable std::mutex mutex;
    std::condition_variable changed;
    std::map<void*, int32_t> modes;
    bool open = true;
    bool retry = false;
    int blocked = 0;
    std::map<std::thread::id, int> blockedOn;
    int passes = 0;
    int readerFaults = 0;
    int32_t readerAnswer = 0;
};

}  // namespace zutest

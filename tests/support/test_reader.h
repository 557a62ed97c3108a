#pragma once

// A reader for driving tracks directly, without a header parser or scanner:
// its ReadAt serves a MemoryFile (with that file's faults), and the throttle
// wait is under the test's control.

#include <atomic>
#include <functional>

#include "reader/real_file_reader.h"
#include "support/memory_file.h"

namespace zutest {

class TestReader : public zurealread::RealFileReader {
public:
    explicit TestReader(MemoryFile& file) {
        opened = ReaderBase::Open(file.Name(), MemoryFile::Operations()) == ERR_NONE;
    }

    // Counts the waits; answers waitAnswer after running onWait (if set).
    bool WaitForRoom(zurealread::RealTrack*) noexcept override {
        ++waits;
        if (onWait) onWait();
        return waitAnswer.load();
    }

    void SetSeekTarget(uint32_t ms) { seekTarget.store(ms); }

    bool opened = false;
    std::atomic<int> waits{0};
    std::atomic<bool> waitAnswer{false};
    std::function<void()> onWait;
};

}  // namespace zutest

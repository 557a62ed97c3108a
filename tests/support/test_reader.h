#pragma once

// A reader for driving tracks directly, without a header parser or scanner:
// its ReadAt serves a MemoryFile (with that file's faults), and the throttle
// wait of a track seated at it (Seat) is under the test's control.

#include <atomic>
#include <functional>

#include "reader/real_file_reader.h"
#include "support/memory_file.h"
#include "tracks/queue_throttle.h"

namespace zutest {

class TestReader : public zurealread::RealFileReader {
public:
    explicit TestReader(MemoryFile& file) : throttle(*this) {
        opened = ReaderBase::Open(file.Name(), MemoryFile::Operations()) == ERR_NONE;
    }

    // The track's queue waits at this reader's throttle from now on.
    void Seat(zurealread::RealTrack* track, int seat = 0) { throttle.Seat(seat, track); }

    void SetSeekTarget(uint32_t ms) { seekTarget.store(ms); }

    bool opened = false;
    // Each wait is counted; it answers waitAnswer after running onWait (if
    // set).
    std::atomic<int> waits{0};
    std::atomic<bool> waitAnswer{false};
    std::function<void()> onWait;

private:
    class Throttle : public zurealread::QueueThrottle {
    public:
        explicit Throttle(TestReader& r) : QueueThrottle(nullptr), reader(r) {}
        bool WaitForRoom(int) noexcept override {
            ++reader.waits;
            if (reader.onWait) reader.onWait();
            return reader.waitAnswer.load();
        }

    private:
        TestReader& reader;
    };
    Throttle throttle;
};

}  // namespace zutest

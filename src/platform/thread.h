#pragma once

#include <cstdint>

namespace zurealread::platform {

// One joinable thread running below the caller's priority where the system
// allows it. Start may be called again after Join.
class Thread {
public:
    using Entry = void (*)(void* argument);

    Thread() noexcept;
    ~Thread();  // joins a thread that is still running
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // False when the thread cannot be created (or one is already running).
    bool Start(Entry entry, void* argument) noexcept;
    // Waits without time limit for the thread to end. No effect without one.
    void Join() noexcept;
    bool Running() const noexcept { return running; }

private:
    alignas(16) unsigned char storage[32];
    bool running = false;
};

// Sleeps the calling thread.
void SleepMs(uint32_t ms) noexcept;

// An auto-reset event: Set wakes one wait (or the next one, if nobody
// waits); WaitMs returns true when woken, false on time-out.
class Event {
public:
    Event() noexcept;
    ~Event();
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    void Set() noexcept;
    void Clear() noexcept;
    bool WaitMs(uint32_t ms) noexcept;

private:
    alignas(16) unsigned char storage[160];
};

}  // namespace zurealread::platform

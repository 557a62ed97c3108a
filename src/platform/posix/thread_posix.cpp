// Standard-library backend of the thread, sleep and event, for POSIX
// systems. Lowering the priority is best effort: Linux threads of the
// default policy share one static priority, so the thread asks for a higher
// nice value of its own instead, which the scheduler honours per thread.
#include "platform/thread.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#if defined(__linux__)
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace zurealread::platform {
namespace {

std::thread& Native(unsigned char* storage) {
    return *std::launder(reinterpret_cast<std::thread*>(storage));
}

void LowerOwnPriority() {
#if defined(__linux__)
    // Below normal, as a background scanner should be; failure is harmless.
    const auto tid = static_cast<id_t>(::syscall(SYS_gettid));
    (void)::setpriority(PRIO_PROCESS, tid, 4);
#endif
}

struct EventState {
    std::mutex mutex;
    std::condition_variable wake;
    bool signalled = false;
};

EventState& State(unsigned char* storage) {
    return *std::launder(reinterpret_cast<EventState*>(storage));
}

}  // namespace

static_assert(sizeof(std::thread) <= 32, "thread storage too small");
static_assert(sizeof(EventState) <= 160, "event storage too small");

Thread::Thread() noexcept { new (storage) std::thread(); }

Thread::~Thread() {
    Join();
    Native(storage).~thread();
}

bool Thread::Start(Entry entry, void* argument) noexcept {
    if (running) return false;
    try {
        Native(storage) = std::thread([entry, argument] {
            LowerOwnPriority();
            entry(argument);
        });
    } catch (const std::system_error&) {
        return false;
    } catch (const std::bad_alloc&) {
        return false;
    }
    running = true;
    return true;
}

void Thread::Join() noexcept {
    if (!running) return;
    std::thread& t = Native(storage);
    if (t.joinable()) {
        try {
            t.join();
        } catch (const std::system_error&) {
            // Joining ourselves or a detached thread: our own misuse. The
            // thread object is left as it is.
        }
    }
    running = false;
}

void SleepMs(uint32_t ms) noexcept { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

void YieldThread() noexcept { std::this_thread::yield(); }

Event::Event() noexcept { new (storage) EventState(); }
Event::~Event() { State(storage).~EventState(); }

void Event::Set() noexcept {
    EventState& s = State(storage);
    {
        std::lock_guard<std::mutex> guard(s.mutex);
        s.signalled = true;
    }
    s.wake.notify_one();
}

void Event::Clear() noexcept {
    EventState& s = State(storage);
    std::lock_guard<std::mutex> guard(s.mutex);
    s.signalled = false;
}

bool Event::WaitMs(uint32_t ms) noexcept {
    EventState& s = State(storage);
    std::unique_lock<std::mutex> guard(s.mutex);
    const bool woken =
        s.wake.wait_for(guard, std::chrono::milliseconds(ms), [&s] { return s.signalled; });
    s.signalled = false;
    return woken;
}

}  // namespace zurealread::platform

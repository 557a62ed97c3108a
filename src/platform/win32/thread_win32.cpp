// Win32 backend of the thread, sleep and event. A scanner thread is created
// suspended, lowered to THREAD_PRIORITY_BELOW_NORMAL and only then resumed,
// so that none of its work runs at the caller's priority.
#include "platform/thread.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <new>

namespace zurealread::platform {
namespace {

// Lives in the Thread's storage, whose address does not change while the
// thread runs (Thread can be neither copied nor moved), so the new thread
// reads its entry and argument from here.
struct ThreadState {
    HANDLE handle = nullptr;
    Thread::Entry entry = nullptr;
    void* argument = nullptr;
};

ThreadState& State(unsigned char* storage) {
    return *std::launder(reinterpret_cast<ThreadState*>(storage));
}

DWORD WINAPI Trampoline(LPVOID parameter) {
    const ThreadState& state = *static_cast<const ThreadState*>(parameter);
    state.entry(state.argument);
    return 0;
}

// The event's handle; null when the system could not create one, in which
// case every wait times out at once and Set does nothing.
HANDLE& EventHandle(unsigned char* storage) {
    return *std::launder(reinterpret_cast<HANDLE*>(storage));
}

}  // namespace

static_assert(sizeof(ThreadState) <= 32, "thread storage too small");
static_assert(alignof(ThreadState) <= 16, "thread storage under-aligned");
static_assert(sizeof(HANDLE) <= 160, "event storage too small");

Thread::Thread() noexcept { new (storage) ThreadState(); }

Thread::~Thread() {
    Join();
    State(storage).~ThreadState();
}

bool Thread::Start(Entry entry, void* argument) noexcept {
    if (running) return false;
    ThreadState& state = State(storage);
    state.entry = entry;
    state.argument = argument;
    // Default stack size (0); the thread starts only after its priority is
    // set. CreateThread's write of the entry and argument happens before the
    // thread exists, so the new thread sees them without further ordering.
    HANDLE handle = CreateThread(nullptr, 0, Trampoline, &state, CREATE_SUSPENDED, nullptr);
    if (handle == nullptr) return false;
    // Failure to lower the priority is harmless: the thread then runs at the
    // caller's level.
    (void)SetThreadPriority(handle, THREAD_PRIORITY_BELOW_NORMAL);
    if (ResumeThread(handle) == static_cast<DWORD>(-1)) {
        // A thread that never ran holds nothing: end it and report failure.
        (void)TerminateThread(handle, 0);
        CloseHandle(handle);
        return false;
    }
    state.handle = handle;
    running = true;
    return true;
}

void Thread::Join() noexcept {
    if (!running) return;
    ThreadState& state = State(storage);
    // Joining from the thread itself would wait forever; it is our own
    // misuse, so the handle is let go instead and the thread ends by itself.
    if (GetThreadId(state.handle) != GetCurrentThreadId()) {
        (void)WaitForSingleObject(state.handle, INFINITE);
    }
    CloseHandle(state.handle);
    state.handle = nullptr;
    running = false;
}

void SleepMs(uint32_t ms) noexcept { Sleep(ms); }

void YieldThread() noexcept { SwitchToThread(); }

// Auto-reset, initially clear: a Set releases exactly one wait, and the
// event resets itself as that wait returns.
Event::Event() noexcept {
    new (storage) HANDLE(CreateEventW(nullptr, FALSE, FALSE, nullptr));
}

Event::~Event() {
    HANDLE& handle = EventHandle(storage);
    if (handle != nullptr) CloseHandle(handle);
}

void Event::Set() noexcept {
    HANDLE handle = EventHandle(storage);
    if (handle != nullptr) (void)SetEvent(handle);
}

void Event::Clear() noexcept {
    HANDLE handle = EventHandle(storage);
    if (handle != nullptr) (void)ResetEvent(handle);
}

bool Event::WaitMs(uint32_t ms) noexcept {
    HANDLE handle = EventHandle(storage);
    if (handle == nullptr) return false;
    return WaitForSingleObject(handle, ms) == WAIT_OBJECT_0;
}

}  // namespace zurealread::platform

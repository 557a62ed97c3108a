#pragma once

#include <atomic>
#include <cstdint>

namespace zurealread::platform {

// A mutual-exclusion lock that is not recursive: the thread that holds it
// must not Enter it again (that waits for ever), and its TryEnter answers
// false as any other thread's does. Code that runs both with and without a
// lock held comes in two variants, the one that runs under the lock named
// ...Locked (docs/threads.md lists them).
class Lock {
public:
    Lock() noexcept;
    ~Lock();
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

    void Enter() noexcept;
    bool TryEnter() noexcept;
    void Leave() noexcept;

private:
    // The backend's lock object lives here, so that no other room needs the
    // backend's headers. Each backend checks that its object fits.
    alignas(16) unsigned char storage[64];
};

// Gives the rest of the calling thread's time slice to another thread.
void YieldThread() noexcept;

// A lock for a few pointer operations: taking it free is one atomic
// exchange, where Lock costs a system mutex. A waiter spins briefly, then
// yields. Not recursive; hold it only across code that cannot block.
class SpinLock {
public:
    SpinLock() noexcept = default;
    SpinLock(const SpinLock&) = delete;
    SpinLock& operator=(const SpinLock&) = delete;

    void Enter() noexcept {
        // acquire: what the previous holder wrote before Leave is visible.
        for (uint32_t spins = 0; held.exchange(true, std::memory_order_acquire); ++spins) {
            while (held.load(std::memory_order_relaxed)) {
                if (++spins >= kSpinsBeforeYield) {
                    YieldThread();
                    spins = 0;
                }
            }
        }
    }
    // release: pairs with the acquire of the next Enter.
    void Leave() noexcept { held.store(false, std::memory_order_release); }

private:
    static constexpr uint32_t kSpinsBeforeYield = 64;
    std::atomic<bool> held{false};
};

// Holds a lock (Lock or SpinLock) for one scope.
template <typename L>
class BasicLockGuard {
public:
    explicit BasicLockGuard(L& l) noexcept : lock(l) { lock.Enter(); }
    ~BasicLockGuard() { lock.Leave(); }
    BasicLockGuard(const BasicLockGuard&) = delete;
    BasicLockGuard& operator=(const BasicLockGuard&) = delete;

private:
    L& lock;
};
using LockGuard = BasicLockGuard<Lock>;
using SpinLockGuard = BasicLockGuard<SpinLock>;

// Takes a lock only if it is free; Owns() tells whether it was taken.
class TryLockGuard {
public:
    explicit TryLockGuard(Lock& l) noexcept : lock(l), owns(l.TryEnter()) {}
    ~TryLockGuard() {
        if (owns) lock.Leave();
    }
    TryLockGuard(const TryLockGuard&) = delete;
    TryLockGuard& operator=(const TryLockGuard&) = delete;
    bool Owns() const { return owns; }

private:
    Lock& lock;
    bool owns;
};

}  // namespace zurealread::platform

#pragma once

#include <cstdint>

namespace zurealread::platform {

// A recursive mutual-exclusion lock. The same thread may enter it again; it
// must leave it as often as it entered.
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

// Holds a lock for one scope.
class LockGuard {
public:
    explicit LockGuard(Lock& l) noexcept : lock(l) { lock.Enter(); }
    ~LockGuard() { lock.Leave(); }
    LockGuard(const LockGuard&) = delete;
    LockGuard& operator=(const LockGuard&) = delete;

private:
    Lock& lock;
};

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

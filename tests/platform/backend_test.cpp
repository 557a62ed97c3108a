// What platform_test.cpp leaves to the backend: the lock under real
// contention, and the scanner thread's lowered priority where the system
// lets us read it back (the Win32 backend; on POSIX lowering it is best
// effort).
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/lock.h"
#include "platform/thread.h"

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#endif

namespace {

using zurealread::platform::Lock;
using zurealread::platform::LockGuard;
using zurealread::platform::Thread;

TEST(PlatformLock, SerialisesUpdatesFromTwoThreads) {
    constexpr int kRounds = 20000;
    Lock lock;
    long counter = 0;  // guarded by lock only
    auto work = [&] {
        for (int i = 0; i < kRounds; ++i) {
            LockGuard guard(lock);
            counter = counter + 1;
        }
    };
    std::thread a(work);
    std::thread b(work);
    a.join();
    b.join();
    EXPECT_EQ(2L * kRounds, counter);
}

TEST(PlatformThread, RunsBelowNormalPriority) {
#if defined(_WIN32)
    // Written by the thread, read after Join, which orders the two.
    int priority = THREAD_PRIORITY_ERROR_RETURN;
    Thread thread;
    ASSERT_TRUE(thread.Start(
        [](void* p) { *static_cast<int*>(p) = GetThreadPriority(GetCurrentThread()); },
        &priority));
    thread.Join();
    EXPECT_EQ(THREAD_PRIORITY_BELOW_NORMAL, priority);
#else
    GTEST_SKIP() << "lowering the priority is best effort on this system";
#endif
}

}  // namespace

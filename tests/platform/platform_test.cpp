#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/lock.h"
#include "platform/thread.h"

namespace {

using zurealread::platform::Event;
using zurealread::platform::Lock;
using zurealread::platform::LockGuard;
using zurealread::platform::Thread;
using zurealread::platform::TryLockGuard;

bool TakenByOthers(Lock& lock) {
    bool got = false;
    std::thread other([&] {
        TryLockGuard guard(lock);
        got = guard.Owns();
    });
    other.join();
    return !got;
}

// Not recursive: while held, TryEnter fails for the holder as for anyone
// else; once left, it is free again.
TEST(PlatformLock, ExcludesEveryOtherEntryUntilLeft) {
    Lock lock;
    EXPECT_FALSE(TakenByOthers(lock));
    {
        LockGuard held(lock);
        EXPECT_FALSE(lock.TryEnter()) << "the holder entered again";
        EXPECT_TRUE(TakenByOthers(lock));
    }
    EXPECT_FALSE(TakenByOthers(lock));
    ASSERT_TRUE(lock.TryEnter());
    EXPECT_TRUE(TakenByOthers(lock));
    lock.Leave();
    EXPECT_FALSE(TakenByOthers(lock));
}

TEST(PlatformThread, RunsJoinsAndStartsAgain) {
    std::atomic<int> runs{0};
    auto entry = [](void* p) { static_cast<std::atomic<int>*>(p)->fetch_add(1); };
    Thread thread;
    EXPECT_FALSE(thread.Running());
    thread.Join();  // nothing to wait for
    ASSERT_TRUE(thread.Start(entry, &runs));
    EXPECT_TRUE(thread.Running());
    EXPECT_FALSE(thread.Start(entry, &runs));  // one at a time
    thread.Join();
    EXPECT_FALSE(thread.Running());
    EXPECT_EQ(1, runs.load());
    ASSERT_TRUE(thread.Start(entry, &runs));
    thread.Join();
    EXPECT_EQ(2, runs.load());
}

TEST(PlatformThread, DestructionWaitsForTheThread) {
    std::atomic<bool> done{false};
    {
        Thread thread;
        ASSERT_TRUE(thread.Start(
            [](void* p) {
                zurealread::platform::SleepMs(20);
                static_cast<std::atomic<bool>*>(p)->store(true);
            },
            &done));
    }
    EXPECT_TRUE(done.load());
}

TEST(PlatformEvent, AutoResetsAfterOneWait) {
    Event event;
    EXPECT_FALSE(event.WaitMs(0));
    event.Set();
    EXPECT_TRUE(event.WaitMs(0));  // a Set before the wait is kept for it
    EXPECT_FALSE(event.WaitMs(0));
    event.Set();
    event.Clear();
    EXPECT_FALSE(event.WaitMs(0));

    std::thread setter([&] { event.Set(); });
    EXPECT_TRUE(event.WaitMs(60000));  // woken by the other thread, not the time-out
    setter.join();
}

}  // namespace

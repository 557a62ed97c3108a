#include "io/block_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <thread>
#include <vector>

namespace {

using zurealread::BlockPool;
using zurealread::kPoolBlockEntries;

// An allocator that counts, and refuses the allocation numbered failAt
// (1-based, 0 = never) or every allocation from it on.
struct CountingHeap {
    int allocations = 0;
    int frees = 0;
    int failAt = 0;
    bool failFromThenOn = false;
    std::vector<size_t> sizes;
};
CountingHeap gHeap;

void* CountingAllocate(size_t bytes) {
    const int n = gHeap.allocations + 1;
    if (gHeap.failAt != 0 && (n == gHeap.failAt || (gHeap.failFromThenOn && n > gHeap.failAt))) {
        return nullptr;
    }
    gHeap.allocations = n;
    gHeap.sizes.push_back(bytes);
    return std::malloc(bytes);
}
void CountingFree(void* memory) {
    ++gHeap.frees;
    std::free(memory);
}

class PoolTest : public ::testing::Test {
protected:
    void SetUp() override { gHeap = CountingHeap{}; }
};

struct Entry {
    void* link;  // the pool's, while the entry is free
    uint32_t words[3];
};
constexpr uint32_t kEntryBytes = sizeof(Entry);

TEST_F(PoolTest, GivenBackLastIsTakenFirst) {
    BlockPool pool(CountingAllocate, CountingFree);
    void* a = pool.Take(kEntryBytes);
    void* b = pool.Take(kEntryBytes);
    ASSERT_NE(nullptr, a);
    ASSERT_NE(nullptr, b);
    pool.Give(a, kEntryBytes);
    pool.Give(b, kEntryBytes);
    EXPECT_EQ(b, pool.Take(kEntryBytes));
    EXPECT_EQ(a, pool.Take(kEntryBytes));
}

TEST_F(PoolTest, GrowsOneBlockOf1024EntriesAtATime) {
    BlockPool pool(CountingAllocate, CountingFree);
    EXPECT_EQ(0u, pool.BlockCount());
    std::vector<unsigned char*> taken;
    taken.push_back(static_cast<unsigned char*>(pool.Take(kEntryBytes)));
    ASSERT_NE(nullptr, taken[0]);
    EXPECT_EQ(1u, pool.BlockCount());
    // One block of 1024 entries and its list node, nothing else.
    ASSERT_EQ(2, gHeap.allocations);
    EXPECT_EQ(size_t(kEntryBytes) * kPoolBlockEntries, gHeap.sizes[0]);

    for (uint32_t i = 1; i < kPoolBlockEntries; ++i) {
        taken.push_back(static_cast<unsigned char*>(pool.Take(kEntryBytes)));
    }
    EXPECT_EQ(1u, pool.BlockCount());
    EXPECT_EQ(2, gHeap.allocations);
    // The first block is handed out in address order, entries back to back.
    for (uint32_t i = 0; i < kPoolBlockEntries; ++i) {
        ASSERT_EQ(taken[0] + size_t(i) * kEntryBytes, taken[i]) << "entry " << i;
    }

    void* next = pool.Take(kEntryBytes);
    ASSERT_NE(nullptr, next);
    EXPECT_EQ(2u, pool.BlockCount());
    EXPECT_EQ(4, gHeap.allocations);
    EXPECT_TRUE(next < static_cast<void*>(taken[0]) ||
                next >= static_cast<void*>(taken[0] + size_t(kEntryBytes) * kPoolBlockEntries));

    // Entries given back are reused; the pool does not grow again.
    for (unsigned char* e : taken) pool.Give(e, kEntryBytes);
    for (uint32_t i = 0; i < kPoolBlockEntries; ++i) ASSERT_NE(nullptr, pool.Take(kEntryBytes));
    EXPECT_EQ(2u, pool.BlockCount());
}

TEST_F(PoolTest, FailedAllocationLeavesThePoolUnchanged) {
    struct Case {
        const char* name;
        int failAt;  // counted from the allocations of the growth that fails
    } const kCases[] = {
        {"block refused", 1},
        {"list node refused", 2},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        gHeap = CountingHeap{};
        BlockPool pool(CountingAllocate, CountingFree);
        // A full first block, so that the failing growth is the second.
        std::vector<void*> held;
        for (uint32_t i = 0; i < kPoolBlockEntries; ++i) held.push_back(pool.Take(kEntryBytes));
        ASSERT_EQ(2, gHeap.allocations);

        gHeap.failAt = 2 + c.failAt;
        EXPECT_EQ(nullptr, pool.Take(kEntryBytes));
        EXPECT_EQ(1u, pool.BlockCount());
        // A refused node gives its block back at once.
        EXPECT_EQ(gHeap.allocations - 2, gHeap.frees);

        // Still empty: the next successful Take grows a block and returns
        // its first entry, and what was held is untouched.
        gHeap.failAt = 0;
        auto* fresh = static_cast<unsigned char*>(pool.Take(kEntryBytes));
        ASSERT_NE(nullptr, fresh);
        EXPECT_EQ(2u, pool.BlockCount());
        EXPECT_EQ(static_cast<void*>(fresh + kEntryBytes), pool.Take(kEntryBytes));
        pool.Give(held[5], kEntryBytes);
        EXPECT_EQ(held[5], pool.Take(kEntryBytes));
    }
}

TEST_F(PoolTest, FailedFirstGrowthReturnsNullUntilMemoryComes) {
    BlockPool pool(CountingAllocate, CountingFree);
    gHeap.failAt = 1;
    gHeap.failFromThenOn = true;
    EXPECT_EQ(nullptr, pool.Take(kEntryBytes));
    EXPECT_EQ(nullptr, pool.Take(kEntryBytes));
    EXPECT_EQ(0u, pool.BlockCount());
    EXPECT_EQ(0, gHeap.frees);
    gHeap.failAt = 0;
    EXPECT_NE(nullptr, pool.Take(kEntryBytes));
    EXPECT_EQ(1u, pool.BlockCount());
}

TEST_F(PoolTest, DestructionFreesEveryBlockWithEntriesStillTaken) {
    {
        BlockPool pool(CountingAllocate, CountingFree);
        for (uint32_t i = 0; i < 3 * kPoolBlockEntries; ++i) ASSERT_NE(nullptr, pool.Take(kEntryBytes));
        pool.Give(pool.Take(kEntryBytes), kEntryBytes);
        EXPECT_EQ(4u, pool.BlockCount());
    }
    EXPECT_EQ(8, gHeap.allocations);
    EXPECT_EQ(8, gHeap.frees);
}

TEST_F(PoolTest, OddSizesStayPointerAligned) {
    BlockPool pool(CountingAllocate, CountingFree);
    const uint32_t odd = sizeof(void*) + 3;
    auto a = reinterpret_cast<uintptr_t>(pool.Take(odd));
    auto b = reinterpret_cast<uintptr_t>(pool.Take(odd));
    EXPECT_EQ(0u, a % alignof(void*));
    EXPECT_EQ(0u, b % alignof(void*));
    EXPECT_GE(b - a, odd);
}

// Several threads take and give back on one pool. Each stamps the entries it
// holds with its own id and a serial, and checks the stamps just before it
// gives them back: an entry handed to two holders at once gets overwritten.
TEST(PoolConcurrency, NoEntryIsHeldTwiceAtOnce) {
    constexpr int kThreads = 8;
    constexpr int kRounds = 2000;
    constexpr uint32_t kMaxHeld = 300;  // per thread; 8 x 300 needs three blocks
    BlockPool pool;
    std::atomic<int> clobbered{0};
    std::atomic<int> refused{0};
    std::atomic<uint32_t> peakHeld{0};
    std::atomic<uint32_t> heldNow{0};

    // Every thread first takes kFirstHeld entries and waits for the others
    // to hold theirs, so that more than a block is out at once however the
    // threads are scheduled (a slow host may otherwise run them one by one).
    constexpr uint32_t kFirstHeld = 200;  // 8 x 200 is more than a block
    std::atomic<int> holding{0};
    auto worker = [&](uint32_t id) {
        std::vector<Entry*> held;
        uint32_t state = id * 2654435761u + 1;
        for (int round = -1; round < kRounds; ++round) {
            state = state * 1664525u + 1013904223u;
            const uint32_t want = round < 0 ? kFirstHeld : 1 + (state >> 8) % kMaxHeld;
            while (held.size() < want) {
                // Counted before the Take and uncounted after the Give, so
                // that heldNow never falls below the entries really out.
                const uint32_t now = heldNow.fetch_add(1) + 1;
                uint32_t peak = peakHeld.load();
                while (now > peak && !peakHeld.compare_exchange_weak(peak, now)) {
                }
                auto* e = static_cast<Entry*>(pool.Take(kEntryBytes));
                if (e == nullptr) {
                    heldNow.fetch_sub(1);
                    ++refused;
                    break;
                }
                e->words[0] = id;
                e->words[1] = static_cast<uint32_t>(held.size());
                e->words[2] = static_cast<uint32_t>(round);
                held.push_back(e);
            }
            if (round < 0) {
                holding.fetch_add(1);
                while (holding.load() < kThreads) std::this_thread::yield();
                continue;
            }
            // Give back from a point chosen at random, so that the free
            // list is a mix of every thread's entries.
            const size_t keep = (state >> 20) % (held.size() + 1);
            while (held.size() > keep) {
                Entry* e = held.back();
                held.pop_back();
                if (e->words[0] != id || e->words[1] != held.size()) ++clobbered;
                pool.Give(e, kEntryBytes);
                heldNow.fetch_sub(1);
            }
        }
        for (Entry* e : held) {
            if (e->words[0] != id) ++clobbered;
            pool.Give(e, kEntryBytes);
        }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) threads.emplace_back(worker, static_cast<uint32_t>(t + 1));
    for (std::thread& t : threads) t.join();

    EXPECT_EQ(0, clobbered.load());
    EXPECT_EQ(0, refused.load());
    // The pool grew only when every entry was out, so to no more whole
    // blocks than the peak needed; and every entry is back exactly once:
    // taking them all needs no new block and finds no entry twice.
    const uint32_t blocks = pool.BlockCount();
    EXPECT_GE(blocks, 2u);
    EXPECT_LE(blocks, (peakHeld.load() + kPoolBlockEntries - 1) / kPoolBlockEntries);
    std::set<void*> all;
    for (uint32_t i = 0; i < blocks * kPoolBlockEntries; ++i) {
        ASSERT_TRUE(all.insert(pool.Take(kEntryBytes)).second) << "entry handed out twice";
    }
    EXPECT_EQ(blocks, pool.BlockCount());
}

}  // namespace

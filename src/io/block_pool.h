#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/lock.h"

namespace zurealread {

constexpr uint32_t kPoolBlockEntries = 1024;

// Hands out entries of one fixed size, carved from blocks of 1024 entries, so
// that taking and giving back an entry is a pointer operation under a short
// lock and the heap is touched once per 1024 entries. Blocks are kept until
// the pool is destroyed; a pool only grows, to the largest number of entries
// ever in use at once. Safe for concurrent Take and Give from many threads.
class BlockPool {
public:
    using AllocateFn = void* (*)(size_t bytes);
    using FreeFn = void (*)(void* memory);

    BlockPool() noexcept;
    // Tests inject an allocator that can fail.
    BlockPool(AllocateFn allocate, FreeFn release) noexcept;
    ~BlockPool();
    BlockPool(const BlockPool&) = delete;
    BlockPool& operator=(const BlockPool&) = delete;

    // An entry of entrySize bytes (at least a pointer wide, the same for every
    // caller of one pool), aligned for pointers and 32-bit words (a record
    // that needs more must not come from a pool). Null when a new block or
    // its list node cannot be allocated; the pool is then unchanged. The
    // contents are undefined: the taker initialises every field.
    void* Take(uint32_t entrySize) noexcept;
    // Gives back an entry taken from this pool, at most once; null is
    // ignored. The last given is the next taken.
    void Give(void* entry, uint32_t entrySize) noexcept;

    // Number of blocks allocated so far, for tests and the benchmark.
    uint32_t BlockCount() const noexcept;

private:
    struct BlockNode {
        void* block;
        BlockNode* next;
    };
    struct FreeEntry {
        FreeEntry* next;
    };

    // Everything below is guarded by `lock`, which is held only for the
    // pointer operations of one call (and a block allocation in Take). It is
    // the innermost lock of the library: nothing is called while it is held
    // but the allocator.
    AllocateFn allocate;
    FreeFn release;
    BlockNode* blockListHead = nullptr;
    BlockNode* blockListTail = nullptr;
    FreeEntry* freeList = nullptr;
    uint32_t blockCount = 0;
    // Held for a few pointer operations per call (and across the allocation
    // of a new block, once per 1024 entries).
    mutable platform::SpinLock lock;
};

// The three pools shared by every reader, built when the library is loaded
// and destroyed in reverse order when it is unloaded.
BlockPool& AudioPacketPool() noexcept;
BlockPool& VideoFragmentPool() noexcept;
BlockPool& VideoFramePool() noexcept;

}  // namespace zurealread

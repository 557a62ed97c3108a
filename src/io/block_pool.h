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
    // caller of one pool), or null when a new block cannot be allocated. Its
    // contents are undefined.
    void* Take(uint32_t entrySize) noexcept;
    // Gives back an entry taken from this pool. The last given is the next taken.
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

    AllocateFn allocate;
    FreeFn release;
    BlockNode* blockListHead = nullptr;
    BlockNode* blockListTail = nullptr;
    FreeEntry* freeList = nullptr;
    uint32_t blockCount = 0;
    mutable platform::Lock lock;
};

// The three pools shared by every reader, built when the library is loaded
// and destroyed in reverse order when it is unloaded.
BlockPool& AudioPacketPool() noexcept;
BlockPool& VideoFragmentPool() noexcept;
BlockPool& VideoFramePool() noexcept;

}  // namespace zurealread

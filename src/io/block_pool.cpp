#include "io/block_pool.h"

#include <cassert>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace zurealread {
namespace {

void* HeapAllocate(size_t bytes) { return ::operator new(bytes, std::nothrow); }
void HeapFree(void* memory) { ::operator delete(memory); }

}  // namespace

BlockPool::BlockPool() noexcept : BlockPool(HeapAllocate, HeapFree) {}

BlockPool::BlockPool(AllocateFn allocateFn, FreeFn releaseFn) noexcept
    : allocate(allocateFn), release(releaseFn) {}

BlockPool::~BlockPool() {
    BlockNode* node = blockListHead;
    while (node != nullptr) {
        BlockNode* next = node->next;
        release(node->block);
        release(node);
        node = next;
    }
}

void* BlockPool::Take(uint32_t entrySize) noexcept {
    // A free entry holds its link in its first word, and a block of 1024
    // entries must be a size the allocator can be asked for. Pool users pass
    // the sizeof of their record, so a failure here is our own fault.
    constexpr size_t kAlign = alignof(void*);
    constexpr size_t kMaxEntryBytes = SIZE_MAX / kPoolBlockEntries - kAlign;
    bool usable = entrySize >= sizeof(FreeEntry);
    if constexpr (kMaxEntryBytes < UINT32_MAX) {  // only where size_t is 32 bits
        usable = usable && entrySize <= kMaxEntryBytes;
    }
    if (!usable) {
        assert(false && "pool entry size out of range");
        return nullptr;
    }
    // Entries are packed back to back; each is rounded up to a whole number
    // of pointers, so that every link (and every pointer or 32-bit field of
    // the record) is aligned.
    const size_t stride = (size_t(entrySize) + kAlign - 1) & ~(kAlign - 1);

    platform::SpinLockGuard guard(lock);
    if (freeList != nullptr) {
        FreeEntry* entry = freeList;
        freeList = entry->next;
        return entry;
    }
    // The lock stays held across the allocation: another taker would only
    // allocate a second block for the same shortage.
    auto* block = static_cast<unsigned char*>(allocate(stride * kPoolBlockEntries));
    if (block == nullptr) return nullptr;
    auto* node = static_cast<BlockNode*>(allocate(sizeof(BlockNode)));
    if (node == nullptr) {
        release(block);
        return nullptr;
    }
    node->block = block;
    node->next = nullptr;
    if (blockListTail != nullptr) {
        blockListTail->next = node;
    } else {
        blockListHead = node;
    }
    blockListTail = node;
    ++blockCount;
    // Entry 0 goes to the caller; entries 1 .. 1023 form the free list in
    // address order.
    for (uint32_t i = 1; i < kPoolBlockEntries; ++i) {
        auto* entry = reinterpret_cast<FreeEntry*>(block + stride * i);
        entry->next = i + 1 < kPoolBlockEntries
                          ? reinterpret_cast<FreeEntry*>(block + stride * (i + 1))
                          : nullptr;
    }
    freeList = reinterpret_cast<FreeEntry*>(block + stride);
    return block;
}

// LIFO: the entry given back last is taken next, while it is still warm in
// the cache. The size is not needed: the entry's first word becomes its link.
void BlockPool::Give(void* entry, uint32_t /*entrySize*/) noexcept {
    if (entry == nullptr) return;
    platform::SpinLockGuard guard(lock);
    auto* e = static_cast<FreeEntry*>(entry);
    e->next = freeList;
    freeList = e;
}

uint32_t BlockPool::BlockCount() const noexcept {
    platform::SpinLockGuard guard(lock);
    return blockCount;
}

// Defined together, so that they are constructed in this order when the
// library loads and destroyed in the reverse order when it unloads.
namespace {
BlockPool audioPacketPool;
BlockPool videoFragmentPool;
BlockPool videoFramePool;
}  // namespace

BlockPool& AudioPacketPool() noexcept { return audioPacketPool; }
BlockPool& VideoFragmentPool() noexcept { return videoFragmentPool; }
BlockPool& VideoFramePool() noexcept { return videoFramePool; }

}  // namespace zurealread

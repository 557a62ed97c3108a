// Take/Give on one BlockPool, from one thread and from several at once: the
// cost the tracks pay per queued packet, fragment and frame, and how the
// pool's single lock holds up when a scanner and callers share it.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <new>
#include <vector>

#include "io/block_pool.h"

namespace {

using zurealread::BlockPool;

// The size of a queue entry: a link and a few 32-bit fields.
struct Entry {
    void* link;
    uint32_t words[4];
};
constexpr uint32_t kEntryBytes = sizeof(Entry);

// Shared by every thread of a run, and warmed once, so that the timed loop
// never allocates a block.
BlockPool& SharedPool() {
    static BlockPool pool;
    static const bool warmed = [] {
        std::vector<void*> held;
        for (int i = 0; i < 4 * 1024; ++i) held.push_back(pool.Take(kEntryBytes));
        for (void* e : held) pool.Give(e, kEntryBytes);
        return true;
    }();
    (void)warmed;
    return pool;
}

// One Take and one Give per iteration.
void PoolTakeGive(benchmark::State& state) {
    BlockPool& pool = SharedPool();
    for (auto _ : state) {
        void* e = pool.Take(kEntryBytes);
        benchmark::DoNotOptimize(e);
        pool.Give(e, kEntryBytes);
    }
    state.SetItemsProcessed(state.iterations());
    state.SetLabel("pairs");
}
BENCHMARK(PoolTakeGive)->Threads(1)->Threads(2)->Threads(4)->Threads(8)->UseRealTime();

// A queue's pattern: take a run of entries, then give them all back.
void PoolBurst(benchmark::State& state) {
    BlockPool& pool = SharedPool();
    const auto run = static_cast<size_t>(state.range(0));
    std::vector<void*> held(run);
    for (auto _ : state) {
        for (size_t i = 0; i < run; ++i) held[i] = pool.Take(kEntryBytes);
        benchmark::DoNotOptimize(held.data());
        for (size_t i = 0; i < run; ++i) pool.Give(held[i], kEntryBytes);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(run));
    state.SetLabel("pairs");
}
BENCHMARK(PoolBurst)->Arg(64)->Threads(1)->Threads(4)->UseRealTime();

// For scale: the same pair through the heap.
void HeapNewDelete(benchmark::State& state) {
    for (auto _ : state) {
        void* e = ::operator new(kEntryBytes, std::nothrow);
        benchmark::DoNotOptimize(e);
        ::operator delete(e);
    }
    state.SetItemsProcessed(state.iterations());
    state.SetLabel("pairs");
}
BENCHMARK(HeapNewDelete)->Threads(1)->Threads(4)->UseRealTime();

}  // namespace

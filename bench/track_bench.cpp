// Queue walks and the time index: NextKeyFrame over a long video queue
// (through the public API, on a file scanned to its end), and
// LookupOffset on a large index.
#include <benchmark/benchmark.h>

#include <random>
#include <thread>

#include "bench_support.h"
#include "reader/real_file_reader.h"
#include "tracks/real_video_track.h"

namespace {

using zutest::AudioForm;
using zutest::VideoForm;

// Forward and backward from frames spread over a queue of 250 s of video
// (6 250 frames, a key frame every 50).
void NextKeyFrame(benchmark::State& state) {
    zutest::FileRecipe recipe = zubench::Recipe();
    recipe.durationMs = 250000;
    recipe.video = VideoForm::Whole;
    recipe.audio = AudioForm::None;
    recipe.frameBytes = 100;
    const zutest::BuiltFile built = zutest::BuildFile(recipe);
    const auto frames = static_cast<uint32_t>(built.video.size());
    zubench::MemoryHost host(built.bytes);
    zuRealReadFile* file = nullptr;
    zuRealReadTrack* track = nullptr;
    if (zuRealReadFileOpen(&file, host.Name(), zubench::MemoryHost::Operations()) != ERR_NONE ||
        zuRealReadTrackOpen(&track, file, 0) != ERR_NONE) {
        state.SkipWithError("the open failed");
        return;
    }
    // The whole file queued: asking after the last frame answers -1 (none,
    // the scan has ended) instead of -2.
    while (zuRealReadTrackGetNextKeyFrame(file, track, frames - 1, 1) == -2) {
        std::this_thread::yield();
    }
    const int32_t direction = static_cast<int32_t>(state.range(0));
    uint32_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(zuRealReadTrackGetNextKeyFrame(file, track, i, direction));
        i = (i + 997) % frames;
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
    state.SetLabel("calls");
    zuRealReadFileClose(file);
}
BENCHMARK(NextKeyFrame)->Arg(1)->Arg(-1);

// LookupOffset on an index of `entries` entries 40 ms apart, at random times.
void TimeIndexLookup(benchmark::State& state) {
    const auto entries = static_cast<uint32_t>(state.range(0));
    const zutest::Bytes rv = zutest::RvTypeSpecific();
    zurealread::RealVideoTrack track(0, entries * 40, rv.data(), uint32_t(rv.size()), nullptr);
    if (!track.SetIndexSize(entries)) {
        state.SkipWithError("no index");
        return;
    }
    for (uint32_t i = 0; i < entries; ++i) *track.IndexEntryAt(i) = {i * 40, 1000 + i * 1500};
    std::mt19937 random(7);
    std::uniform_int_distribution<uint32_t> time(0, entries * 40);
    uint32_t times[1024];
    for (uint32_t& t : times) t = time(random);
    uint32_t k = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(track.LookupOffset(times[k++ & 1023]));
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
    state.SetLabel("lookups");
}
BENCHMARK(TimeIndexLookup)->Arg(1800)->Arg(90000);

}  // namespace

// The throttle must never make a reader wait for nothing: a full demux of a
// ten-minute file (twice the queue's 300 s span, so the scanner is held
// whenever the consumer is slower) with a consumer that does no work per
// sample, and with one that spends a fixed time per sample. Besides the
// wall time it reports, per run, the consumer's own work ("work_ms"), the
// time it spent waiting for a sample the scanner had not queued yet
// ("starved_ms"), and how often that happened ("retries"). A throttle that
// woke late would show as starved time for the slow consumer (its queue
// runs dry while the scanner sleeps) and as wall time well beyond
// max(work, scan) for either.
#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>
#include <vector>

#include "bench_support.h"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void FullDemux(benchmark::State& state) {
    const auto workNs = std::chrono::nanoseconds(state.range(0));
    zutest::FileRecipe recipe = zubench::Recipe();
    recipe.durationMs = 600000;
    recipe.frameBytes = 400;
    const zutest::BuiltFile built = zutest::BuildFile(recipe);
    zubench::MemoryHost host(built.bytes);
    std::vector<uint8_t> buffer(64 * 1024);
    double workMs = 0;
    double starvedMs = 0;
    int64_t retries = 0;
    int64_t samples = 0;
    for (auto _ : state) {
        zuRealReadFile* file = nullptr;
        zuRealReadTrack* tracks[2] = {nullptr, nullptr};
        if (zuRealReadFileOpen(&file, host.Name(), zubench::MemoryHost::Operations()) != ERR_NONE ||
            zuRealReadTrackOpen(&tracks[0], file, 0) != ERR_NONE ||
            zuRealReadTrackOpen(&tracks[1], file, 1) != ERR_NONE) {
            state.SkipWithError("the open failed");
            break;
        }
        // Both tracks from one thread, the earlier sample first, as a
        // player's demux loop does.
        uint32_t next[2] = {0, 0};
        bool ended[2] = {false, false};
        while (!ended[0] || !ended[1]) {
            int best = -1;
            uint32_t bestTs = 0;
            bool waiting = false;
            for (int t = 0; t < 2; ++t) {
                if (ended[t]) continue;
                SampleRecord r{};
                r.index = next[t];
                const uint32_t code = zuRealReadTrackGetSampleByIndex(file, tracks[t], &r);
                if (code == ERR_END_OF_STREAM) {
                    ended[t] = true;
                } else if (code == ERR_RETRY) {
                    waiting = true;
                } else if (code == ERR_NONE && (best < 0 || r.timestamp < bestTs)) {
                    best = t;
                    bestTs = r.timestamp;
                } else if (code != ERR_NONE) {
                    state.SkipWithError("a size query failed");
                    ended[0] = ended[1] = true;
                }
            }
            if (best < 0) {
                if (!waiting) continue;
                const auto start = Clock::now();
                std::this_thread::sleep_for(std::chrono::microseconds(100));
                starvedMs += Ms(Clock::now() - start);
                ++retries;
                continue;
            }
            SampleRecord r{};
            r.index = next[best];
            r.buffer = buffer.data();
            uint32_t code;
            while ((code = zuRealReadTrackGetSampleByIndex(file, tracks[best], &r)) == ERR_RETRY) {
            }
            if (code != ERR_NONE) {
                state.SkipWithError("a fetch failed");
                break;
            }
            ++next[best];
            ++samples;
            if (workNs.count() > 0) {
                // The consumer's own work: a busy wait, so that no sleep's
                // granularity enters the figure.
                const auto start = Clock::now();
                while (Clock::now() - start < workNs) {
                }
                workMs += Ms(Clock::now() - start);
            }
        }
        zuRealReadFileClose(file);
    }
    const double runs = double(state.iterations());
    state.counters["work_ms"] = workMs / runs;
    state.counters["starved_ms"] = starvedMs / runs;
    state.counters["retries"] = double(retries) / runs;
    state.SetItemsProcessed(samples);
    state.SetLabel("samples");
}
// No work per sample (the consumer outruns the scan), and 20 us a sample
// (0.9 s for the file's 45 000 samples: much slower than the scan, still
// far faster than real time).
BENCHMARK(FullDemux)->Arg(0)->Arg(20000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

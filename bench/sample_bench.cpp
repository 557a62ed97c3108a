// Fetching every sample of one track through the public API, as a player
// does (a size query, then the fetch into a buffer of that size), by index
// and by time, on a fully opened file whose scanner runs on its thread.
// Opening and closing are outside the timed part.
#include <benchmark/benchmark.h>

#include <thread>
#include <vector>

#include "bench_support.h"

namespace {

using zutest::AudioForm;
using zutest::VideoForm;

struct Opened {
    explicit Opened(const zubench::MemoryHost& host) {
        ok = zuRealReadFileOpen(&file, host.Name(), zubench::MemoryHost::Operations()) == ERR_NONE &&
             zuRealReadTrackOpen(&track, file, 0) == ERR_NONE;
    }
    ~Opened() {
        if (file != nullptr) zuRealReadFileClose(file);
    }
    zuRealReadFile* file = nullptr;
    zuRealReadTrack* track = nullptr;
    bool ok = false;
};

// Every sample once; the number of samples and payload bytes fetched.
template <bool kByTime>
bool FetchAll(const Opened& o, bool video, std::vector<uint8_t>& buffer, uint64_t* samples, uint64_t* bytes) {
    uint32_t next = 0;  // index, or the time wanted
    for (;;) {
        SampleRecord r{};
        uint32_t code;
        for (;;) {
            r = SampleRecord{};
            if (kByTime) r.timestamp = next; else r.index = next;
            code = kByTime ? zuRealReadTrackGetSampleByTime(o.file, o.track, &r)
                           : zuRealReadTrackGetSampleByIndex(o.file, o.track, &r);
            if (code != ERR_RETRY) break;
            std::this_thread::yield();
        }
        if (code == ERR_END_OF_STREAM || (kByTime && code == ERR_FAILED)) return true;
        if (code != ERR_NONE) return false;
        const uint32_t size = r.size & ~ZUREALREAD_KEY_FRAME_BIT;
        if (buffer.size() < size) buffer.resize(size);
        r.buffer = buffer.data();
        if (kByTime) r.timestamp = next; else r.index = next;
        do {
            code = kByTime ? zuRealReadTrackGetSampleByTime(o.file, o.track, &r)
                           : zuRealReadTrackGetSampleByIndex(o.file, o.track, &r);
        } while (code == ERR_RETRY);
        if (code != ERR_NONE) return false;
        ++*samples;
        *bytes += size;
        if (kByTime) {
            // The found sample's own time is in the header the fetch wrote;
            // the record keeps the time that was asked for.
            uint32_t found = 0;
            if (video) {
                VideoSampleHeader h;
                std::memcpy(&h, buffer.data(), sizeof h);
                found = h.timestamp;
            } else {
                AudioSampleHeader h;
                std::memcpy(&h, buffer.data(), sizeof h);
                found = h.timestamp;
            }
            if (found < next) return false;
            next = found + 1;
        } else {
            ++next;
        }
    }
}

template <bool kByTime>
void Fetch(benchmark::State& state, VideoForm video, AudioForm audio) {
    zutest::FileRecipe recipe = zubench::Recipe();
    recipe.durationMs = 120000;
    recipe.video = video;
    recipe.audio = audio;
    const zutest::BuiltFile built = zutest::BuildFile(recipe);
    zubench::MemoryHost host(built.bytes);
    std::vector<uint8_t> buffer;
    uint64_t samples = 0;
    uint64_t bytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        {
            Opened o(host);
            if (!o.ok) {
                state.SkipWithError("the open failed");
                break;
            }
            state.ResumeTiming();
            if (!FetchAll<kByTime>(o, video != VideoForm::None, buffer, &samples, &bytes)) state.SkipWithError("a fetch failed");
            state.PauseTiming();
        }
        state.ResumeTiming();
    }
    state.SetItemsProcessed(int64_t(samples));
    state.SetBytesProcessed(int64_t(bytes));
    state.SetLabel("samples");
}

void ByIndex(benchmark::State& state, VideoForm video, AudioForm audio) { Fetch<false>(state, video, audio); }
void ByTime(benchmark::State& state, VideoForm video, AudioForm audio) { Fetch<true>(state, video, audio); }

BENCHMARK_CAPTURE(ByIndex, audio_single_packet, VideoForm::None, AudioForm::Units)->UseRealTime();
BENCHMARK_CAPTURE(ByIndex, audio_interleaved, VideoForm::None, AudioForm::Interleaved)->UseRealTime();
BENCHMARK_CAPTURE(ByIndex, video_one_fragment, VideoForm::Whole, AudioForm::None)->UseRealTime();
BENCHMARK_CAPTURE(ByIndex, video_three_fragments, VideoForm::ThreeFragments, AudioForm::None)->UseRealTime();
BENCHMARK_CAPTURE(ByTime, audio_single_packet, VideoForm::None, AudioForm::Units)->UseRealTime();
BENCHMARK_CAPTURE(ByTime, audio_interleaved, VideoForm::None, AudioForm::Interleaved)->UseRealTime();
BENCHMARK_CAPTURE(ByTime, video_one_fragment, VideoForm::Whole, AudioForm::None)->UseRealTime();
BENCHMARK_CAPTURE(ByTime, video_three_fragments, VideoForm::ThreeFragments, AudioForm::None)->UseRealTime();

}  // namespace

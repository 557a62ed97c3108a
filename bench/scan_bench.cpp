// The data scanner alone: packets per second through ReadPacket into the
// tracks' queues, for both packet versions and every payload form. The
// scanner runs no thread, so its throttle never waits; the tracks are reset
// after every pass over the file.
#include <benchmark/benchmark.h>

#include <memory>

#include "bench_support.h"
#include "container/data_scanner.h"
#include "reader/real_file_reader.h"
#include "tracks/real_audio_track.h"
#include "tracks/real_video_track.h"

namespace {

using namespace zurealread;
using zutest::AudioForm;
using zutest::VideoForm;

// Builds the recipe's file in memory, sets up one track per requested stream, then times draining
// the data section with ReadPacket. Each pass is checked against the packet count the file builder
// reported, so a scan that stops early fails the run instead of looking fast.
void Scan(benchmark::State& state, uint16_t version, VideoForm video, AudioForm audio) {
    zutest::FileRecipe recipe = zubench::Recipe();
    // Doubles the shared recipe's 60000 ms; with audio units at one packet per 40 ms that makes
    // 120000 / 40 = 3000 audio packets a pass.
    recipe.durationMs = 120000;
    recipe.versions = version == 1 ? zutest::PacketVersions::V1 : zutest::PacketVersions::V0;
    recipe.video = video;
    recipe.audio = audio;
    const zutest::BuiltFile built = zutest::BuildFile(recipe);
    zubench::MemoryHost host(built.bytes);
    RealFileReader reader;
    // Filled from the front, video before audio: an audio-only run has its track in slot 0 and
    // count 1. The reader is declared earlier, so it outlives the tracks that were given its
    // address.
    std::unique_ptr<RealTrack> tracks[2];
    int32_t count = 0;
    const zutest::Bytes rv = zutest::RvTypeSpecific();
    const zutest::Bytes ra = zutest::AudioTypeSpecific(recipe);
    if (video != VideoForm::None) {
        tracks[count++].reset(new RealVideoTrack(zutest::kVideoStream, recipe.durationMs, rv.data(),
                                                 uint32_t(rv.size()), &reader));
    }
    if (audio != AudioForm::None) {
        tracks[count++].reset(new RealAudioTrack(zutest::kAudioStream, recipe.durationMs, ra.data(),
                                                 uint32_t(ra.size()), &reader));
    }
    DataScanner scanner;
    if (!scanner.Init(host.Name(), zubench::MemoryHost::Operations(), tracks, count, built.dataOffset)) {
        state.SkipWithError("the scanner cannot start");
        return;
    }
    for (auto _ : state) {
        uint32_t packets = 0;
        while (scanner.ReadPacket()) ++packets;
        // Checking and rewinding are kept out of the measured time.
        state.PauseTiming();
        if (packets != built.packets) state.SkipWithError("not every packet was read");
        scanner.MarkEndOfData(true);
        for (int32_t i = 0; i < count; ++i) tracks[i]->Reset();
        // Without the rewind the next pass would begin where this one stopped and miss the
        // expected count.
        scanner.RestartAtFirstPacket();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * built.packets);
    // Counts from dataOffset to the end of the file, so the headers before the packets add nothing
    // to the byte rate.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(built.bytes.size() - built.dataOffset));
    state.SetLabel("packets");
}

// The values after the name are passed to Scan as version, video form and audio form.
BENCHMARK_CAPTURE(Scan, v0_video_whole, 0, VideoForm::Whole, AudioForm::None);
BENCHMARK_CAPTURE(Scan, v1_video_whole, 1, VideoForm::Whole, AudioForm::None);
BENCHMARK_CAPTURE(Scan, v0_video_three_fragments, 0, VideoForm::ThreeFragments, AudioForm::None);
BENCHMARK_CAPTURE(Scan, v1_video_three_fragments, 1, VideoForm::ThreeFragments, AudioForm::None);
BENCHMARK_CAPTURE(Scan, v0_video_two_per_packet, 0, VideoForm::TwoPerPacket, AudioForm::None);
BENCHMARK_CAPTURE(Scan, v0_audio_units, 0, VideoForm::None, AudioForm::Units);
BENCHMARK_CAPTURE(Scan, v1_audio_units, 1, VideoForm::None, AudioForm::Units);
BENCHMARK_CAPTURE(Scan, v0_audio_interleaved, 0, VideoForm::None, AudioForm::Interleaved);
BENCHMARK_CAPTURE(Scan, v0_video_and_audio_units, 0, VideoForm::Whole, AudioForm::Units);

}  // namespace

// The header parse (zuRealReadFileOpenFP, no scanner): a file with many
// streams and a large index, the cost an open pays before any packet.
#include <benchmark/benchmark.h>

#include "bench_support.h"

namespace {

using namespace zutest;

// 32 MDPR chunks (an audio and a video stream the reader keeps, 30 it
// passes over), a few packets, and an index of `entries` records for each
// kept stream.
Bytes ManyStreamsFile(uint32_t entries) {
    RmWriter w;
    w.FileHeader().Prop(PropWithDuration(3600000));
    w.Mdpr(MdprOf(0, kMimeRealVideo, RvTypeSpecific(), 3600000));
    w.Mdpr(MdprOf(1, kMimeRealAudio, Ra5TypeSpecific(CookParams(6)), 3600000));
    for (uint16_t i = 2; i < 32; ++i) w.Mdpr(MdprOf(i, "application/x-pn-imagemap", Pattern(64), 3600000));
    w.BeginData();
    w.Packet(PacketOf(0, 0, 0x02), VideoWholeFrame(Pattern(500)));
    w.Packet(PacketOf(1, 0, 0x02), WholePayload(Pattern(60)));
    w.EndData();
    for (uint16_t stream = 0; stream < 2; ++stream) {
        std::vector<std::pair<uint32_t, uint32_t>> index;
        index.reserve(entries);
        for (uint32_t i = 0; i < entries; ++i) index.push_back({i * 40, w.Packets()[stream].offset});
        w.Indx(IndexOf(stream, index));
    }
    return w.Build();
}

void HeaderParse(benchmark::State& state) {
    const auto entries = static_cast<uint32_t>(state.range(0));
    zubench::MemoryHost host(ManyStreamsFile(entries));
    for (auto _ : state) {
        zuRealReadFile* file = nullptr;
        if (zuRealReadFileOpenFP(&file, host.Name(), zubench::MemoryHost::Operations()) != ERR_NONE) {
            state.SkipWithError("the open failed");
            break;
        }
        zuRealReadFileClose(file);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(host.Content().size()));
    state.SetItemsProcessed(int64_t(state.iterations()) * 2 * entries);
    state.SetLabel("index entries");
}
BENCHMARK(HeaderParse)->Arg(100)->Arg(100000);

}  // namespace

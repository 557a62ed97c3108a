// BufferedStream: the big-endian reads the header parser and the scanner
// make field by field from the window, and the skips that pass payloads.
#include <benchmark/benchmark.h>

#include "bench_support.h"
#include "io/buffered_stream.h"

namespace {

using zurealread::BufferedStream;
using zurealread::kStreamWindowBytes;

constexpr uint32_t kBytes = 1 << 20;

struct OpenStream {
    OpenStream() : host(zutest::Pattern(kBytes)) {
        handle = zubench::MemoryHost::Operations()->open(host.Name(), OPEN_MODE_SCANNER);
        stream.Init(handle, zubench::MemoryHost::Operations(), 0, kStreamWindowBytes);
    }
    ~OpenStream() {
        stream.Release();
        zubench::MemoryHost::Operations()->close(handle);
    }
    zubench::MemoryHost host;
    void* handle = nullptr;
    BufferedStream stream;
};

// The whole megabyte in fields of one width (the window refills 32 times).
template <typename T, bool (BufferedStream::*Read)(T&) noexcept>
void StreamRead(benchmark::State& state) {
    OpenStream s;
    uint64_t sum = 0;
    for (auto _ : state) {
        s.stream.Seek(0);
        T value = 0;
        for (uint32_t i = 0; i < kBytes / sizeof(T); ++i) {
            (s.stream.*Read)(value);
            sum += value;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kBytes);
    state.SetItemsProcessed(int64_t(state.iterations()) * (kBytes / sizeof(T)));
}
BENCHMARK_TEMPLATE(StreamRead, uint8_t, &BufferedStream::ReadU8);
BENCHMARK_TEMPLATE(StreamRead, uint16_t, &BufferedStream::ReadU16);
BENCHMARK_TEMPLATE(StreamRead, uint32_t, &BufferedStream::ReadU32);

// The scanner's walk: a 12-byte header read field by field, then a skip of
// the payload (the argument: payload bytes).
void StreamHeaderAndSkip(benchmark::State& state) {
    OpenStream s;
    const auto payload = static_cast<uint32_t>(state.range(0));
    const uint32_t packet = 12 + payload;
    const uint32_t packets = kBytes / packet;
    for (auto _ : state) {
        s.stream.Seek(0);
        uint16_t a = 0, b = 0, c = 0;
        uint32_t t = 0;
        uint8_t g = 0, f = 0;
        for (uint32_t i = 0; i < packets; ++i) {
            s.stream.ReadU16(a);
            s.stream.ReadU16(b);
            s.stream.ReadU16(c);
            s.stream.ReadU32(t);
            s.stream.ReadU8(g);
            s.stream.ReadU8(f);
            s.stream.Skip(payload);
        }
        benchmark::DoNotOptimize(t);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * packets * packet);
    state.SetItemsProcessed(int64_t(state.iterations()) * packets);
}
BENCHMARK(StreamHeaderAndSkip)->Arg(400)->Arg(1500)->Arg(100000);

}  // namespace

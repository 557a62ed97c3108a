// Fuzz target: the header parsers. zuRealReadFileOpenFP, and the variant
// parser through a headers-only open of its reader kind (its full open
// starts scanner threads, which the scan target covers), then everything a
// headers-only file answers.
#include <memory>
#include <new>
#include <vector>

#include "fuzz_host.h"
#include "fuzz_targets.h"
#include "reader/real_file_reader.h"
#include "support/memory_file.h"

namespace zufuzz {
namespace {

// What a headers-only file answers: its parameters and tracks, and for
// every sample request the documented "nothing will ever come".
void ExerciseHeadersOnly(zuRealReadFile* file) {
    QueryFile(file);
    // No scan ever runs: nothing to report.
    DamageReport report{1, 1, 1, 1};
    ZUFUZZ_CHECK(zuRealReadFileGetParameter(file, PARAM_DAMAGE_REPORT, &report) == ERR_NONE);
    ZUFUZZ_CHECK(report.resyncs == 0 && report.bytesSkipped == 0 && report.endedInsidePacket == 0 &&
                 report.lastTimestampMs == 0);
    uint32_t count = 0;
    ZUFUZZ_CHECK(zuRealReadFileGetParameter(file, PARAM_TRACK_COUNT, &count) == ERR_NONE);
    for (int32_t i = 0; i < static_cast<int32_t>(count); ++i) {
        zuRealReadTrack* track = nullptr;
        // Every slot below the count holds a track.
        ZUFUZZ_CHECK(zuRealReadTrackOpen(&track, file, i) == ERR_NONE);
        ZUFUZZ_CHECK(track != nullptr);
        QueryTrack(track);
        const bool video = IsVideoTrack(track);
        SampleRecord sample{nullptr, 0, 0, 0, 0};
        ZUFUZZ_CHECK(zuRealReadTrackGetSampleByIndex(file, track, &sample) == ERR_END_OF_STREAM);
        ZUFUZZ_CHECK(zuRealReadTrackGetSampleByTime(file, track, &sample) == ERR_FAILED);
        const int32_t key = zuRealReadTrackGetNextKeyFrame(file, track, 0, 1);
        ZUFUZZ_CHECK(video ? key == -1 : key == 0);
        ZUFUZZ_CHECK(zuRealReadTrackSetParameter(file, track, PARAM_TIME_MARK, 0) == ERR_NONE);
        ZUFUZZ_CHECK(zuRealReadTrackSetParameter(file, track, PARAM_DISABLE_TRACK, 1) == ERR_NONE);
    }
    zuRealReadTrack* none = nullptr;
    ZUFUZZ_CHECK(zuRealReadTrackOpen(&none, file, static_cast<int32_t>(count)) == ERR_UNAVAILABLE);
    const int64_t position = 0;
    ZUFUZZ_CHECK(zuRealReadFileSetParameter(file, PARAM_SEEK_POSITION,
                                            reinterpret_cast<uintptr_t>(&position)) == ERR_FAILED);
    SampleRecord frame{nullptr, 0, 0, 0, 0};
    ZUFUZZ_CHECK(zuRealReadTrackGetNextFramePrvw(file, nullptr, &frame) == ERR_INVALID_ARG);
}

void CheckOpenCode(uint32_t code) {
    // A memory file always opens, so neither ERR_INVALID_ARG nor
    // ERR_UNAVAILABLE is expected: the headers parse or they fail.
    ZUFUZZ_CHECK(code == ERR_NONE || code == ERR_FAILED);
}

}  // namespace

void HeadersSession(zutest::MemoryFile& memory) {
    const FileOperations* ops = zutest::MemoryFile::Operations();

    zuRealReadFile* file = nullptr;
    const uint32_t code = zuRealReadFileOpenFP(&file, memory.Name(), ops);
    CheckOpenCode(code);
    if (code == ERR_NONE) {
        ExerciseHeadersOnly(file);
        ZUFUZZ_CHECK(zuRealReadFileClose(file) == ERR_NONE);
    }
    ZUFUZZ_CHECK(memory.OpenHandles() == 0);

    // The variant rules: parsing ends at the DATA chunk, no index is read.
    std::unique_ptr<zurealread::RealFileReader> variant(
        new (std::nothrow) zurealread::RealFileReader(zurealread::HeaderRules::UpToData));
    if (variant) {
        const uint32_t variantCode = variant->OpenHeadersOnly(memory.Name(), ops);
        CheckOpenCode(variantCode);
        if (variantCode == ERR_NONE) {
            ExerciseHeadersOnly(reinterpret_cast<zuRealReadFile*>(variant.get()));
        }
        variant.reset();
    }
    ZUFUZZ_CHECK(memory.OpenHandles() == 0);
    ZUFUZZ_CHECK(memory.DoubleCloses() == 0);
}

int HeadersTarget(const uint8_t* data, size_t size) {
    zutest::MemoryFile memory(std::vector<uint8_t>(data, data + size));
    HeadersSession(memory);
    return 0;
}

}  // namespace zufuzz

#ifdef ZUREALREAD_FUZZ_ENTRY_HEADERS
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return zufuzz::HeadersTarget(data, size);
}
#endif

// Fuzz target: the preview open, then NextFrame until the end of the data
// (bounded), a seek, and the frames after it, all on the caller's thread.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "fuzz_host.h"
#include "fuzz_targets.h"
#include "support/memory_file.h"

namespace zufuzz {
namespace {

constexpr uint32_t kMaxFrames = 4096;
constexpr uint32_t kRetries = 20000;
constexpr uint32_t kFramesAfterSeek = 16;
// Bytes past the reported size that must stay as they were.
constexpr uint32_t kGuardBytes = 64;
constexpr uint8_t kGuard = 0xA5;

// A preview frame has no size query (a null buffer skips the frame), so the
// caller passes a buffer it knows to be large enough: every byte of a frame
// comes from the file, and each segment entry stands for a fragment of at
// least one byte of packet, so a sample never needs more than this.
uint32_t PreviewCapacity(uint32_t fileSize) {
    return static_cast<uint32_t>(sizeof(VideoSampleHeader) + sizeof(AudioSampleHeader)) +
           fileSize * static_cast<uint32_t>(1 + sizeof(VideoSegmentEntry)) + 0x10000u;
}

// NextFrame until the end of the data or `limit` frames.
void Pull(zuRealReadFile* file, bool video, std::vector<uint8_t>& buffer, uint32_t fileSize,
          uint32_t limit, RetryBudget& budget) {
    const auto capacity = static_cast<uint32_t>(buffer.size() - kGuardBytes);
    for (uint32_t n = 0; n < limit;) {
        SampleRecord frame{buffer.data(), 0, 0, 0, 0};
        const uint32_t code = zuRealReadTrackGetNextFramePrvw(file, nullptr, &frame);
        ZUFUZZ_CHECK(code == ERR_NONE || code == ERR_END_OF_STREAM || code == ERR_RETRY);
        // Whatever the answer, nothing is written past the size reported (a
        // frame whose read fails may leave part of itself in the buffer).
        const uint32_t bytes = video ? frame.size & ~ZUREALREAD_KEY_FRAME_BIT : frame.size;
        ZUFUZZ_CHECK(bytes <= capacity);
        for (uint32_t i = bytes; i < bytes + kGuardBytes; ++i) {
            ZUFUZZ_CHECK(buffer[i] == kGuard);
        }
        if (code == ERR_NONE) CheckSample(video, buffer.data(), bytes, fileSize);
        std::fill(buffer.begin(), buffer.begin() + bytes, kGuard);
        if (code == ERR_RETRY) {
            if (!budget.Spend()) return;
            continue;
        }
        if (code != ERR_NONE) return;
        ++n;
    }
}

}  // namespace

void PreviewSession(zutest::MemoryFile& memory) {
    const auto fileSize = static_cast<uint32_t>(memory.Bytes().size());
    zuRealReadFile* file = nullptr;
    const uint32_t code = zuRealReadFileOpenPrvw(&file, memory.Name(), zutest::MemoryFile::Operations());
    ZUFUZZ_CHECK(code == ERR_NONE || code == ERR_FAILED);
    if (code == ERR_NONE) {
        QueryFile(file);
        uint32_t count = 0;
        ZUFUZZ_CHECK(zuRealReadFileGetParameter(file, PARAM_TRACK_COUNT, &count) == ERR_NONE);
        ZUFUZZ_CHECK(count == 1);  // preview keeps exactly one track
        zuRealReadTrack* track = nullptr;
        ZUFUZZ_CHECK(zuRealReadTrackOpen(&track, file, 0) == ERR_NONE);
        zuRealReadTrack* second = nullptr;
        ZUFUZZ_CHECK(zuRealReadTrackOpen(&second, file, 1) == ERR_UNAVAILABLE);
        QueryTrack(track);
        const bool video = IsVideoTrack(track);

        std::vector<uint8_t> buffer(PreviewCapacity(fileSize) + kGuardBytes, kGuard);
        RetryBudget budget(kRetries);
        Pull(file, video, buffer, fileSize, kMaxFrames, budget);

        // A null buffer reports the size and skips the frame.
        SampleRecord skip{nullptr, 0, 0, 0, 0};
        const uint32_t skipped = zuRealReadTrackGetNextFramePrvw(file, nullptr, &skip);
        ZUFUZZ_CHECK(skipped == ERR_NONE || skipped == ERR_END_OF_STREAM || skipped == ERR_RETRY);

        // A preview seek repositions and returns at once; the frames follow.
        const int64_t position = 0;
        ZUFUZZ_CHECK(zuRealReadFileSetParameter(file, PARAM_SEEK_POSITION,
                                                reinterpret_cast<uintptr_t>(&position)) == ERR_NONE);
        Pull(file, video, buffer, fileSize, kFramesAfterSeek, budget);
        ZUFUZZ_CHECK(zuRealReadFileClose(file) == ERR_NONE);
    }
    ZUFUZZ_CHECK(memory.OpenHandles() == 0);
    ZUFUZZ_CHECK(memory.DoubleCloses() == 0);
}

int PreviewTarget(const uint8_t* data, size_t size) {
    zutest::MemoryFile memory(std::vector<uint8_t>(data, data + size));
    PreviewSession(memory);
    return 0;
}

}  // namespace zufuzz

#ifdef ZUREALREAD_FUZZ_ENTRY_PREVIEW
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return zufuzz::PreviewTarget(data, size);
}
#endif

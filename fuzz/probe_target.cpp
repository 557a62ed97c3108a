// Fuzz target: the frame-type probe on raw bytes. The first byte is the
// length of the codec data that follow it (cut to what is there); the rest
// is the frame. Each part lies in a buffer of its own exact size, so a read
// past either end is seen.
#include <cstdint>
#include <vector>

#include "fuzz_host.h"
#include "fuzz_targets.h"
#include "tracks/frame_type_probe.h"

namespace zufuzz {

int ProbeTarget(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const size_t codecLength = data[0] < size - 1 ? data[0] : size - 1;
    const std::vector<uint8_t> codec(data + 1, data + 1 + codecLength);
    const std::vector<uint8_t> frame(data + 1 + codecLength, data + size);
    const auto frameLength = static_cast<uint32_t>(frame.size());
    // Empty vectors may hand out null; the probe must take that with length 0.
    const uint8_t* codecBytes = codec.empty() ? nullptr : codec.data();
    const uint8_t* frameBytes = frame.empty() ? nullptr : frame.data();

    const int32_t type = zurealread::ProbeFrameType(codecBytes, static_cast<uint32_t>(codec.size()),
                                                    frameBytes, frameLength);
    ZUFUZZ_CHECK(type >= -1 && type <= 2);
    if (codec.size() < 8) ZUFUZZ_CHECK(type == -1);

    using zurealread::PictureLayout;
    for (PictureLayout layout :
         {PictureLayout::SliceTypeHigh, PictureLayout::SliceTypeLow, PictureLayout::StartCode}) {
        for (bool acceptShort : {false, true}) {
            const int32_t r = zurealread::Probe(layout, acceptShort, frameBytes, frameLength);
            ZUFUZZ_CHECK(r >= -1 && r <= 2);
        }
    }

    // Codes back to back until one runs past the end: each ends inside the
    // frame and moves forward, so the walk ends within the frame's bits.
    uint32_t bitPos = 0;
    const uint64_t frameBits = static_cast<uint64_t>(frameLength) * 8;
    for (uint64_t codes = 0; codes <= frameBits; ++codes) {
        const uint32_t before = bitPos;
        const zurealread::PictureCode code = zurealread::ReadCode(frameBytes, frameLength, bitPos);
        if (code.lengthBits == 0) break;
        ZUFUZZ_CHECK(code.lengthBits % 2 == 1);
        ZUFUZZ_CHECK(bitPos == before + code.lengthBits);
        ZUFUZZ_CHECK(bitPos <= frameBits);
        const uint32_t infoBits = code.lengthBits / 2;
        if (infoBits < 32) ZUFUZZ_CHECK((code.value >> infoBits) == 0);
    }
    return 0;
}

}  // namespace zufuzz

#ifdef ZUREALREAD_FUZZ_ENTRY_PROBE
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return zufuzz::ProbeTarget(data, size);
}
#endif

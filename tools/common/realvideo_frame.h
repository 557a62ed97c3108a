// The library's video sample turned into the frame layout that the common
// RealVideo decoders take as one packet. The library delivers
//
//   VideoSampleHeader | segmentCount VideoSegmentEntry records | frame bytes
//
// with native-endian numbers and pointers into the caller's buffer. The
// decoders want no pointers and a fixed byte order:
//
//   0        1  segment count less one (so at most 256 segments)
//   1       8n  per segment: 32-bit little-endian 1 (the segment is
//               present), then its 32-bit little-endian offset within the
//               frame bytes
//   1+8n        the frame bytes, the segments back to back
//
// Header-only and public-header only, shared by rmdecode and the GStreamer
// element.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "zurealread.h"

namespace zurealread_client {

// The byte count of the decoder frame for a sample of `size` bytes, or 0
// when the sample is not a whole video sample (too short for its own table
// and bytes, no segment, or more segments than one byte can count).
inline size_t RealVideoFrameSize(const uint8_t* sample, size_t size) {
    if (sample == nullptr || size < sizeof(VideoSampleHeader)) return 0;
    VideoSampleHeader h;
    std::memcpy(&h, sample, sizeof h);
    if (h.segmentCount == 0 || h.segmentCount > 256) return 0;
    const size_t tableBytes = size_t(h.segmentCount) * sizeof(VideoSegmentEntry);
    const size_t left = size - sizeof h;
    // As subtractions, so that a lying length cannot wrap the sum.
    if (tableBytes > left || h.dataLength > left - tableBytes) return 0;
    return 1 + 8 * size_t(h.segmentCount) + h.dataLength;
}

// Writes the decoder frame of the sample into `out`, which holds at least
// RealVideoFrameSize(sample, size) bytes. False, nothing written, when that
// size is 0.
inline bool WriteRealVideoFrame(const uint8_t* sample, size_t size, uint8_t* out) {
    if (RealVideoFrameSize(sample, size) == 0) return false;
    VideoSampleHeader h;
    std::memcpy(&h, sample, sizeof h);
    out[0] = static_cast<uint8_t>(h.segmentCount - 1);
    for (uint32_t i = 0; i < h.segmentCount; ++i) {
        VideoSegmentEntry e;
        std::memcpy(&e, sample + sizeof h + i * sizeof e, sizeof e);
        uint8_t* p = out + 1 + 8 * size_t(i);
        for (int b = 0; b < 4; ++b) {
            p[b] = static_cast<uint8_t>(e.valid >> (8 * b));
            p[4 + b] = static_cast<uint8_t>(e.offset >> (8 * b));
        }
    }
    const size_t tableBytes = size_t(h.segmentCount) * sizeof(VideoSegmentEntry);
    std::memcpy(out + 1 + 8 * size_t(h.segmentCount), sample + sizeof h + tableBytes, h.dataLength);
    return true;
}

// The same into a vector, resized to the frame. False, `out` left empty,
// for a sample that is not whole.
inline bool ToRealVideoFrame(const uint8_t* sample, size_t size, std::vector<uint8_t>& out) {
    const size_t frameBytes = RealVideoFrameSize(sample, size);
    out.clear();
    if (frameBytes == 0) return false;
    out.resize(frameBytes);
    return WriteRealVideoFrame(sample, size, out.data());
}

}  // namespace zurealread_client

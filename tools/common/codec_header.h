// A track's codec header, as a decoder is configured from it: the record
// (AudioCodecHeader or VideoCodecHeader) and the codec data after it, asked
// for size first and then into a buffer of exactly that size.
#pragma once

#include <cstdint>
#include <vector>

#include "zurealread.h"

namespace zurealread_client {

// The record's bytes; empty when the track answers none (no usable header,
// or a size of 0).
inline std::vector<uint8_t> CodecHeaderBytes(zuRealReadTrack* track) {
    CodecHeaderRequest request = {nullptr, 0};
    if (zuRealReadTrackGetParameter(nullptr, track, PARAM_CODEC_HEADER, &request) != ERR_NONE ||
        request.size == 0) {
        return {};
    }
    std::vector<uint8_t> bytes(request.size);
    request.buffer = bytes.data();
    if (zuRealReadTrackGetParameter(nullptr, track, PARAM_CODEC_HEADER, &request) != ERR_NONE) {
        return {};
    }
    return bytes;
}

}  // namespace zurealread_client

// PLACEHOLDER: the frame-type probe is built by its own change.
#include "tracks/frame_type_probe.h"

namespace zurealread {

PictureCode ReadCode(const uint8_t*, uint32_t, uint32_t&) noexcept { return {0, 0}; }
int32_t Probe(PictureLayout, bool, const uint8_t*, uint32_t) noexcept { return -1; }
int32_t ProbeFrameType(const uint8_t*, uint32_t, const uint8_t*, uint32_t) noexcept { return -1; }

}  // namespace zurealread

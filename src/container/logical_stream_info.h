#pragma once

#include <cstdint>
#include <memory>

namespace zurealread {

constexpr uint32_t kNoStream = 0xFFFFFFFF;

// A multirate (logical) stream met while parsing the headers: the physical
// streams it lists, the DATA chunk of each, and the type-specific data of the
// physical stream its rules select, captured when that stream's MDPR is met.
// A record whose tables did not fit its data keeps no streams and selects
// none, so no track comes from it; it still occupies its kind's slot.
struct LogicalStreamInfo {
    explicit LogicalStreamInfo(bool video) : isVideo(video) {}

    bool isVideo;
    uint16_t physicalCount = 0;
    std::unique_ptr<uint16_t[]> streamNumbers;
    std::unique_ptr<uint32_t[]> dataOffsets;  // parallel to streamNumbers
    uint16_t ruleCount = 0;
    std::unique_ptr<uint16_t[]> ruleMap;  // the physical stream of each rule
    // The last entry of the rule map, or kNoStream while the map is empty.
    uint32_t selectedStream = kNoStream;
    uint32_t durationMs = 0;
    // The selected stream's type-specific data; null until captured, and
    // for a capture of 0 bytes (which makes no track).
    uint32_t capturedLength = 0;
    std::unique_ptr<uint8_t[]> capturedData;
};

}  // namespace zurealread

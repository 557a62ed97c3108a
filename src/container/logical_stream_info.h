#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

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
    // The selected stream's average bit rate, from its MDPR.
    uint32_t capturedBitRate = 0;
};

// A physical stream's MDPR met before the logical stream that may list it:
// what the logical stream takes from it once it is met (a multirate file may
// write its physical streams first).
struct PhysicalStreamNote {
    bool isVideo;
    uint16_t stream;
    uint32_t durationMs;
    uint32_t dataOffset;  // absolute offset of its type-specific data
    uint32_t length;      // t, known to lie within the file
    uint32_t averageBitRate;
};

// The notes in file order. Grows from file data, so a failed allocation is
// an answer (false), never an exception. One note per MDPR chunk, and each
// chunk takes at least 46 bytes of the file, so the list stays well below
// the file's size.
class PhysicalStreamNotes {
public:
    bool Add(const PhysicalStreamNote& note) noexcept {
        if (count == capacity) {
            const uint32_t grown = capacity == 0 ? 8 : capacity * 2;
            if (grown <= capacity) return false;
            std::unique_ptr<PhysicalStreamNote[]> bigger(new (std::nothrow) PhysicalStreamNote[grown]);
            if (!bigger) return false;
            if (count != 0) std::memcpy(bigger.get(), notes.get(), count * sizeof(PhysicalStreamNote));
            notes = std::move(bigger);
            capacity = grown;
        }
        notes[count++] = note;
        return true;
    }
    uint32_t Count() const { return count; }
    const PhysicalStreamNote& At(uint32_t i) const { return notes[i]; }
    // Forgets the notes from the n-th on (those of a stream header found
    // damaged after it was read).
    void Truncate(uint32_t n) noexcept {
        if (n < count) count = n;
    }
    void Clear() noexcept {
        notes.reset();
        count = 0;
        capacity = 0;
    }

private:
    std::unique_ptr<PhysicalStreamNote[]> notes;
    uint32_t count = 0;
    uint32_t capacity = 0;
};

}  // namespace zurealread

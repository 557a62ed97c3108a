#pragma once

#include <cstdint>
#include <memory>

namespace zurealread {

// Where a scan may begin to land on a key frame: what the scanner learns on
// its way through a DATA chunk, so that a later seek into ground already
// scanned starts near its target without reading the file again. An entry
// pairs the timestamp of a key frame (of audio, for a file without video)
// with an offset at or before its first packet from which a scan also meets
// the audio that plays with it.
//
// Entries are kept in offset order and at least `spacingMs` apart; when the
// table is full every other entry goes and the spacing doubles, so the map
// stays within kMaxEntries * 8 bytes (256 KB) however long the file. An
// entry is a hint, never trusted alone: the seek checks what it finds there.
class KeyFrameMap {
public:
    struct Entry {
        uint32_t timestampMs;
        uint32_t offset;
    };

    static constexpr uint32_t kMaxEntries = 32768;
    static constexpr uint32_t kInitialSpacingMs = 500;
    // How far a key frame's time may fall behind the one before it in the
    // file and still count as in order.
    static constexpr uint32_t kOrderToleranceMs = 1000;

    // Records a key frame. Appending in offset order is the common case; an
    // entry met after a jump back is inserted in place. The scan calls this
    // per key frame (per packet for audio alone): the entry that follows the
    // last one too closely is passed over inline.
    void Note(uint32_t timestampMs, uint32_t offset) noexcept {
        if (count > 0) {
            const Entry& last = entries[count - 1];
            if (offset > last.offset && timestampMs >= last.timestampMs &&
                timestampMs - last.timestampMs < spacingMs) {
                return;
            }
        }
        Insert(timestampMs, offset);
    }
    // The entry with the latest timestamp at or before timeMs, or null; and
    // the entry after it (null when there is none).
    const Entry* Before(uint32_t timeMs, const Entry** after) const noexcept;
    void Clear() noexcept {
        count = 0;
        spacingMs = kInitialSpacingMs;
        ordered = true;
    }
    // False once an entry was met whose time does not rise with its offset
    // (timestamps that restart or run backwards): the map is then no guide.
    bool Ordered() const noexcept { return ordered; }

    uint32_t Count() const noexcept { return count; }
    uint32_t SpacingMs() const noexcept { return spacingMs; }

private:
    void Insert(uint32_t timestampMs, uint32_t offset) noexcept;
    bool Grow() noexcept;
    void Thin() noexcept;

    std::unique_ptr<Entry[]> entries;
    uint32_t capacity = 0;
    uint32_t count = 0;
    uint32_t spacingMs = kInitialSpacingMs;
    bool ordered = true;
};

}  // namespace zurealread

#include "container/key_frame_map.h"

#include <cstring>
#include <new>

namespace zurealread {

// The table starts small and doubles: a short file never pays for the
// largest table.
bool KeyFrameMap::Grow() noexcept {
    const uint32_t wanted = capacity == 0 ? 256 : capacity * 2;
    if (wanted > kMaxEntries) return false;
    std::unique_ptr<Entry[]> bigger(new (std::nothrow) Entry[wanted]);
    if (!bigger) return false;
    if (count > 0) std::memcpy(bigger.get(), entries.get(), sizeof(Entry) * count);
    entries = std::move(bigger);
    capacity = wanted;
    return true;
}

void KeyFrameMap::Thin() noexcept {
    uint32_t kept = 0;
    for (uint32_t i = 0; i < count; i += 2) entries[kept++] = entries[i];
    count = kept;
    spacingMs *= 2;
}

void KeyFrameMap::Insert(uint32_t timestampMs, uint32_t offset) noexcept {
    // Where it belongs: after the last entry at or before its offset.
    uint32_t at = count;
    if (count > 0 && entries[count - 1].offset >= offset) {
        uint32_t lo = 0;
        uint32_t hi = count;
        while (lo < hi) {
            const uint32_t mid = lo + (hi - lo) / 2;
            if (entries[mid].offset < offset) {
                lo = mid + 1;
            } else {
                hi = mid;
            }
        }
        at = lo;
        if (at < count && entries[at].offset == offset) return;  // known already
    }
    if ((at > 0 && entries[at - 1].timestampMs > timestampMs &&
         entries[at - 1].timestampMs - timestampMs > kOrderToleranceMs) ||
        (at < count && timestampMs > entries[at].timestampMs &&
         timestampMs - entries[at].timestampMs > kOrderToleranceMs)) {
        ordered = false;
    }
    // Too close in time to a neighbour: the neighbour serves as well.
    if (at > 0 && timestampMs - entries[at - 1].timestampMs < spacingMs &&
        timestampMs >= entries[at - 1].timestampMs) {
        return;
    }
    if (at < count && entries[at].timestampMs - timestampMs < spacingMs &&
        entries[at].timestampMs >= timestampMs) {
        return;
    }
    if (count == capacity && !Grow()) {
        Thin();
        Insert(timestampMs, offset);
        return;
    }
    if (at < count) std::memmove(&entries[at + 1], &entries[at], sizeof(Entry) * (count - at));
    entries[at] = {timestampMs, offset};
    ++count;
}

// The timestamps rise with the offsets in every file a seek trusts the map
// for, so the search by time runs over the offset order.
const KeyFrameMap::Entry* KeyFrameMap::Before(uint32_t timeMs, const Entry** after) const noexcept {
    uint32_t lo = 0;
    uint32_t hi = count;
    while (lo < hi) {
        const uint32_t mid = lo + (hi - lo) / 2;
        if (entries[mid].timestampMs <= timeMs) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    if (after != nullptr) *after = lo < count ? &entries[lo] : nullptr;
    return lo > 0 ? &entries[lo - 1] : nullptr;
}

}  // namespace zurealread

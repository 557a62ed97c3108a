/*
 * Keeps the state common to the audio and video tracks and gives default answers to requests that
 * a derived track overrides. The time index is sized first, filled through the entry pointers,
 * perhaps shortened, and then only read by lookups and parameter queries.
 */
#include "tracks/real_track.h"

#include <new>

#include "tracks/caller_buffer.h"

namespace zurealread {

// Widened to 64 bits before multiplying: a 32-bit product would wrap for durations above 429496
// ms, about seven minutes.
RealTrack::RealTrack(bool video, uint8_t stream, uint32_t durationMs, FileBytes* bytes) noexcept
    : MediaTrack(video, stream, uint64_t(durationMs) * kTicksPerMs), source(bytes) {}

RealTrack::~RealTrack() = default;

uint32_t RealTrack::SetParameter(uint32_t id, uintptr_t /*value*/) noexcept {
    if (id != PARAM_DISABLE_TRACK) return ERR_WRONG_PARAM_ID;
    // One-way: the value is ignored, and nothing here clears the flag again.
    disabled.store(true, std::memory_order_relaxed);
    return ERR_NONE;
}

uint32_t RealTrack::GetParameter(uint32_t, void*) noexcept { return ERR_WRONG_PARAM_ID; }
// Reports success but leaves the record untouched.
uint32_t RealTrack::GetInfo(TrackInfoRecord*) noexcept { return ERR_NONE; }
uint32_t RealTrack::GetSampleByIndex(SampleRecord*) noexcept { return ERR_FAILED; }
uint32_t RealTrack::GetSampleByTime(SampleRecord*) noexcept { return ERR_FAILED; }
int32_t RealTrack::IsKeyFrame(uint32_t) noexcept { return 0; }
int32_t RealTrack::NextKeyFrame(uint32_t, int32_t) noexcept { return 0; }

bool RealTrack::SetIndexSize(uint32_t count) noexcept {
    // The old index goes first, so every failure below leaves the track with none.
    timeIndex.reset();
    timeIndexCount = 0;
    // count * 8 must fit in 32 bits, as it does on the 32-bit target.
    if (count >= 0x20000000u) return false;
    if (count == 0) return true;
    // The entries start uninitialised, so each must be filled or cut off by TruncateIndex before a
    // lookup reads it.
    timeIndex.reset(new (std::nothrow) TimeIndexEntry[count]);
    if (!timeIndex) return false;
    timeIndexCount = count;
    return true;
}

TimeIndexEntry* RealTrack::IndexEntryAt(uint32_t i) noexcept {
    return i < timeIndexCount ? &timeIndex[i] : nullptr;
}

uint32_t RealTrack::LookupOffset(uint32_t timeMs) const noexcept {
    if (!timeIndex || timeIndexCount == 0) return kNoTimestamp;
    uint32_t remembered = timeIndex[0].offset;
    for (uint32_t i = 0; i < timeIndexCount; ++i) {
        const TimeIndexEntry& e = timeIndex[i];
        // Relies on ascending timestamps. With entries 0, 1000 and 2000, a request for 1500 stops
        // at 2000 and returns the offset remembered from 1000.
        if (e.timestampMs >= timeMs) return e.timestampMs == timeMs ? e.offset : remembered;
        remembered = e.offset;
    }
    return remembered;
}

void RealTrack::FinishScan(bool /*commit*/) noexcept {
    endOfData.store(true, std::memory_order_release);
}

uint32_t RealTrack::GetIndexEntry(void* out) const noexcept {
    if (out == nullptr) return ERR_INVALID_ARG;
    auto* record = static_cast<IndexEntryRecord*>(out);
    // Written before the range check, so a caller with an index out of range still learns the
    // count.
    record->count = timeIndexCount;
    if (record->index >= timeIndexCount) return ERR_FAILED;
    const TimeIndexEntry& e = timeIndex[record->index];
    record->timestampMs = e.timestampMs;
    record->offset = e.offset;
    return ERR_NONE;
}

uint32_t RealTrack::GetHeaderChoice(void* out) const noexcept {
    if (out == nullptr) return ERR_INVALID_ARG;
    PutWord(out, 0, headerCount);
    PutWord(out, 1, headerIndex);
    PutWord(out, 2, headerRule);
    return ERR_NONE;
}

uint32_t RealTrack::GetBitRate(void* out) const noexcept {
    if (out == nullptr) return ERR_INVALID_ARG;
    PutWord(out, 0, averageBitRate);
    return ERR_NONE;
}

void RealTrack::TruncateIndex(uint32_t count) noexcept {
    // Only ever shortens: a larger count would expose entries that were never allocated.
    if (count < timeIndexCount) timeIndexCount = count;
}

}  // namespace zurealread

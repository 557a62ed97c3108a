#pragma once

#include <cstdint>

#include "zurealread.h"

namespace zurealread {

// The abstract track behind a track handle: the exported track functions
// call nothing else. Identity and duration are fixed at construction.
class MediaTrack {
public:
    virtual ~MediaTrack() = default;
    MediaTrack(const MediaTrack&) = delete;
    MediaTrack& operator=(const MediaTrack&) = delete;

    virtual uint32_t SetParameter(uint32_t id, uintptr_t value) noexcept = 0;
    virtual uint32_t GetParameter(uint32_t id, void* out) noexcept = 0;
    virtual uint32_t GetInfo(TrackInfoRecord* record) noexcept = 0;
    virtual uint32_t GetSampleByIndex(SampleRecord* sample) noexcept = 0;
    virtual uint32_t GetSampleByTime(SampleRecord* sample) noexcept = 0;
    virtual int32_t IsKeyFrame(uint32_t index) noexcept = 0;
    virtual int32_t NextKeyFrame(uint32_t index, int32_t direction) noexcept = 0;

    const bool isVideo;
    // The low byte of the MDPR stream number whose packets feed the track.
    const uint8_t streamNumber;
    // The stream's duration in units of 100 ns.
    const uint64_t durationTicks;

protected:
    MediaTrack(bool video, uint8_t stream, uint64_t ticks) noexcept
        : isVideo(video), streamNumber(stream), durationTicks(ticks) {}
};

}  // namespace zurealread

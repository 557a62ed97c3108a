// PLACEHOLDER: the RealAudio track is built by its own change.
#include "tracks/real_audio_track.h"

namespace zurealread {

RealAudioTrack::RealAudioTrack(uint8_t stream, uint32_t durationMs, const uint8_t*, uint32_t,
                               RealFileReader* owner) noexcept
    : RealTrack(false, stream, durationMs, owner) {}
RealAudioTrack::~RealAudioTrack() = default;
uint32_t RealAudioTrack::SetParameter(uint32_t id, uintptr_t v) noexcept { return RealTrack::SetParameter(id, v); }
uint32_t RealAudioTrack::GetParameter(uint32_t, void*) noexcept { return ERR_WRONG_PARAM_ID; }
uint32_t RealAudioTrack::GetInfo(TrackInfoRecord*) noexcept { return ERR_INVALID_ARG; }
uint32_t RealAudioTrack::GetSampleByIndex(SampleRecord*) noexcept { return ERR_END_OF_STREAM; }
uint32_t RealAudioTrack::GetSampleByTime(SampleRecord*) noexcept { return ERR_FAILED; }
uint32_t RealAudioTrack::NextSample(SampleRecord*) noexcept { return kNothingQueued; }
void RealAudioTrack::Reset() noexcept {}
bool RealAudioTrack::TailTimestamp(uint32_t*) const noexcept { return false; }
void RealAudioTrack::AddPacket(uint32_t, uint32_t, uint32_t, uint8_t) noexcept {}
bool RealAudioTrack::UsesAudioUnits() const noexcept { return false; }

}  // namespace zurealread

// PLACEHOLDER: the RealVideo track is built by its own change.
#include "tracks/real_video_track.h"

namespace zurealread {

RealVideoTrack::RealVideoTrack(uint8_t stream, uint32_t durationMs, const uint8_t*, uint32_t,
                               RealFileReader* owner) noexcept
    : RealTrack(true, stream, durationMs, owner) {}
RealVideoTrack::~RealVideoTrack() = default;
uint32_t RealVideoTrack::SetParameter(uint32_t id, uintptr_t v) noexcept { return RealTrack::SetParameter(id, v); }
uint32_t RealVideoTrack::GetParameter(uint32_t, void*) noexcept { return ERR_WRONG_PARAM_ID; }
uint32_t RealVideoTrack::GetInfo(TrackInfoRecord*) noexcept { return ERR_INVALID_ARG; }
uint32_t RealVideoTrack::GetSampleByIndex(SampleRecord*) noexcept { return ERR_END_OF_STREAM; }
uint32_t RealVideoTrack::GetSampleByTime(SampleRecord*) noexcept { return ERR_FAILED; }
int32_t RealVideoTrack::IsKeyFrame(uint32_t) noexcept { return 0; }
int32_t RealVideoTrack::NextKeyFrame(uint32_t, int32_t) noexcept { return -1; }
uint32_t RealVideoTrack::NextSample(SampleRecord*) noexcept { return kNothingQueued; }
void RealVideoTrack::Reset() noexcept {}
bool RealVideoTrack::TailTimestamp(uint32_t*) const noexcept { return false; }
void RealVideoTrack::FinishScan(bool commit) noexcept { RealTrack::FinishScan(commit); }
int32_t RealVideoTrack::FrameType(const VideoSampleHeader*) const noexcept { return 2; }
void RealVideoTrack::AddFragment(uint32_t, uint8_t, uint16_t, uint32_t, uint32_t) noexcept {}

}  // namespace zurealread

#include "container/real_audio_frames.h"

#include "tracks/real_audio_track.h"

namespace zurealread {
namespace {

constexpr uint64_t kMsPerMinute = 60000;
constexpr uint8_t kKeyPacket = 0x80;

}  // namespace

uint32_t RealAudioRows::Count() const noexcept {
    const uint32_t bytes = dataEnd - dataStart;
    return bytes / rowBytes + (bytes % rowBytes != 0 ? 1 : 0);
}

uint32_t RealAudioRows::Size(uint32_t row) const noexcept {
    const uint32_t offset = Offset(row);
    return dataEnd - offset < rowBytes ? dataEnd - offset : rowBytes;
}

// Worked in 64 bits: a row offset times 60 000 reaches 2^48.
uint32_t RealAudioRows::TimeMs(uint32_t row) const noexcept {
    const uint64_t ms = uint64_t(row) * rowBytes * kMsPerMinute / bytesPerMinute;
    return ms < kNoTimestamp ? static_cast<uint32_t>(ms) : kNoTimestamp - 1;
}

// The last row stamped no later than timeMs: TimeMs(r) <= t holds for
// r x F x 60 000 < (t + 1) x bytesPerMinute, so r is that product less one,
// divided by F x 60 000 ((t + 1) x bytesPerMinute stays below 2^64).
uint32_t RealAudioRows::BlockAt(uint32_t timeMs) const noexcept {
    const uint32_t count = Count();
    if (count == 0) return 0;
    const uint64_t limit = (uint64_t(timeMs) + 1) * bytesPerMinute - 1;
    const uint64_t row = limit / (uint64_t(rowBytes) * kMsPerMinute);
    const uint32_t last = row < count ? static_cast<uint32_t>(row) : count - 1;
    return last - last % blockRows;
}

RealAudioFrameScanner::RealAudioFrameScanner(RealAudioTrack* fed, const RealAudioRows& layout) noexcept
    : track(fed), rows(layout) {
    throttle.Seat(0, fed);
}

RealAudioFrameScanner::~RealAudioFrameScanner() { Stop(); }

void RealAudioFrameScanner::PositionAt(uint32_t timeMs) noexcept { nextRow = rows.BlockAt(timeMs); }

bool RealAudioFrameScanner::QueueRow() noexcept {
    if (nextRow >= rows.Count() || track->Disabled()) return false;
    const uint32_t row = nextRow++;
    const uint32_t ms = rows.TimeMs(row);
    track->AddPacket(ms, rows.Offset(row), rows.Size(row), row % rows.blockRows == 0 ? kKeyPacket : 0);
    track->lastTimestamp.store(ms, std::memory_order_relaxed);
    if (ms > furthestMs.load(std::memory_order_relaxed)) furthestMs.store(ms, std::memory_order_relaxed);
    if (nextRow == rows.Count()) queuedLastRow.store(true, std::memory_order_relaxed);
    return true;
}

void RealAudioFrameScanner::FeedUntil(uint32_t goalMs) noexcept {
    for (;;) {
        uint32_t tail = 0;
        if (track->FeedTailTimestamp(&tail) && tail >= goalMs) return;
        if (!QueueRow()) break;
    }
    track->FinishScan(true);
}

bool RealAudioFrameScanner::Start() noexcept {
    Stop();
    stopFlag.store(false, std::memory_order_relaxed);
    throttle.ThreadStarting();
    if (!thread.Start(&RealAudioFrameScanner::FeedLoop, this)) {
        throttle.ThreadJoined();
        return false;
    }
    return true;
}

void RealAudioFrameScanner::Stop() noexcept {
    if (!thread.Running()) return;
    stopFlag.store(true, std::memory_order_relaxed);
    throttle.Wake();  // a throttle pass in progress ends now
    thread.Join();
    throttle.ThreadJoined();
}

void RealAudioFrameScanner::FeedLoop(void* self) noexcept { static_cast<RealAudioFrameScanner*>(self)->Feed(); }

// As a data scanner's thread does: at the end of the rows the track has
// its end of data; a stop ends the scan too, and the reset that follows
// every stop clears it.
void RealAudioFrameScanner::Feed() noexcept {
    bool ended = false;
    while (!stopFlag.load(std::memory_order_relaxed)) {
        if (!QueueRow()) {
            ended = true;
            break;
        }
    }
    track->FinishScan(ended);
}

Status RealAudioFrameScanner::PullSample(SampleRecord* sample) noexcept {
    for (;;) {
        const Status result = track->NextSample(sample);
        if (result != Status::NotYet) return result;
        if (QueueRow()) continue;
        if (track->endOfData.load(std::memory_order_relaxed)) return Status::End;
        track->FinishScan(true);
    }
}

// Once the last row is queued: whether the data end inside it.
void RealAudioFrameScanner::AddDamage(DamageReport* report) const noexcept {
    if (queuedLastRow.load(std::memory_order_relaxed) && rows.EndsInsideRow()) report->endedInsidePacket = 1;
    const uint32_t ms = furthestMs.load(std::memory_order_relaxed);
    if (ms > report->lastTimestampMs) report->lastTimestampMs = ms;
}

}  // namespace zurealread

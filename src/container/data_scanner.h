#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "io/buffered_stream.h"
#include "platform/thread.h"
#include "tracks/real_track.h"

namespace zurealread {

// Walks one DATA chunk packet by packet and tells the tracks it serves where
// each audio packet, audio unit or video fragment lies. It copies no payload:
// the tracks queue positions and read the bytes later through the reader's
// own handle. The scanner has its own handle and stream, so it reads ahead
// while callers fetch samples.
//
// Normally the scan runs on a thread of its own (Start/Stop); a preview
// reader drives it one packet at a time on the caller's thread instead.
class DataScanner {
public:
    DataScanner() noexcept;
    ~DataScanner();
    DataScanner(const DataScanner&) = delete;
    DataScanner& operator=(const DataScanner&) = delete;

    // Opens its own handle (OPEN_MODE_SCANNER) and stands at the first packet
    // of the DATA chunk at dataOffset. `tracks` points at the first of
    // `trackCount` consecutive reader track slots that it serves.
    bool Init(const uint16_t* name, const FileOperations* ops, std::unique_ptr<RealTrack>* tracks,
              int32_t trackCount, uint32_t dataOffset) noexcept;
    // Stops a running scan; then, unless stopOnly, scans on a new thread.
    // False when the thread cannot be created.
    bool Start(bool stopOnly) noexcept;
    // Asks the thread to end and joins it. No effect without a thread.
    void Stop() noexcept;
    void Close() noexcept;

    // Repositions through the leading track's time index (the video track's
    // when two are served). False, without moving, when there is no index.
    bool SeekTo(uint32_t timeMs) noexcept;
    // Repositions at the first packet of the DATA chunk.
    bool RestartAtFirstPacket() noexcept;

    // Reads one packet and hands its contents to a served track; false at
    // the end of the data, on a header that is not a packet, or on a failed
    // read.
    bool ReadPacket() noexcept;
    // Preview: asks the track for its next sample, reading packets for as
    // long as none is queued. ERR_NONE, ERR_RETRY or ERR_END_OF_STREAM.
    uint32_t ScanUntilSample(RealTrack* track, SampleRecord* sample) noexcept;

    bool ServesTrack(const RealTrack* track) const noexcept;
    // The scan's last step: each served track commits or drops its pending
    // frame and gets endOfData.
    void MarkEndOfData(bool commit) noexcept;

    bool HasThread() const noexcept { return thread.Running(); }
    bool StopRequested() const noexcept { return stopFlag.load(std::memory_order_relaxed); }
    // The throttle's wait: at most ms, ended early by WakeWaiter or Stop.
    void WaitForWake(uint32_t ms) noexcept { wake.WaitMs(ms); }
    void WakeWaiter() noexcept { wake.Set(); }
    // True once a scan has ended by itself (end of data or bad data).
    bool ScanEnded() const noexcept { return scanEnded.load(std::memory_order_acquire); }
    // The timestamp of the last packet read, kNoTimestamp before the first.
    uint32_t ReachedTimestamp() const noexcept {
        return reachedTimestamp.load(std::memory_order_relaxed);
    }

private:
    static void ScanLoop(void* self) noexcept;

    platform::Thread thread;
    // Written by the controlling thread, read by the scanner thread between
    // packets and in its retry loops: a lone flag, relaxed is enough (the
    // join in Stop orders everything else).
    std::atomic<bool> stopFlag{false};
    std::atomic<bool> scanEnded{false};
    std::atomic<uint32_t> reachedTimestamp{kNoTimestamp};
    platform::Event wake;
    BufferedStream stream;
    const FileOperations* fileOperations = nullptr;
    void* handle = nullptr;
    std::unique_ptr<RealTrack>* tracks = nullptr;
    int32_t trackCount = 0;
    uint32_t firstPacketOffset = 0;
};

}  // namespace zurealread

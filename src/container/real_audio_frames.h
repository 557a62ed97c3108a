#pragma once

#include <atomic>
#include <cstdint>

#include "io/status.h"
#include "platform/thread.h"
#include "tracks/queue_throttle.h"
#include "zurealread.h"

namespace zurealread {

class RealAudioTrack;

// The audio data of a RealAudio file without the RealMedia container: rows
// of F bytes (the header's frame size) back to back from dataStart to the
// end of the file, h rows a super-block. No packet headers frame them, so
// nothing in the data says when a row plays: row k begins k x F bytes into
// the data, which play at the header's bytes per minute. A last row the
// data end inside is kept as far as it goes.
struct RealAudioRows {
    uint32_t dataStart = 0;
    uint32_t dataEnd = 0;
    uint32_t rowBytes = 1;        // F, at least 1
    uint32_t blockRows = 1;       // h, at least 1; 1 for a stream of single packets
    uint32_t bytesPerMinute = 1;  // at least 1

    uint32_t Count() const noexcept;
    uint32_t Offset(uint32_t row) const noexcept { return dataStart + row * rowBytes; }
    uint32_t Size(uint32_t row) const noexcept;
    // When row `row` begins to play, in ms from the start of the data;
    // below kNoTimestamp however long the file plays.
    uint32_t TimeMs(uint32_t row) const noexcept;
    // The first row of the super-block playing at timeMs: the last one for
    // a time past the end, 0 for a file without rows.
    uint32_t BlockAt(uint32_t timeMs) const noexcept;
    bool EndsInsideRow() const noexcept { return (dataEnd - dataStart) % rowBytes != 0; }
};

// Feeds a bare RealAudio file's rows to its audio track: for each row the
// entry a data scanner would queue for a packet (AddPacket with the row's
// offset, size and time; a super-block's first row is its key packet).
// Nothing is read from the file, so there is no stream and no handle.
//
// Like a data scanner it runs on a thread of its own after the open and
// after each seek, and the track's queue waits at its throttle, as a data
// scanner's tracks do at the scanner's; a preview pulls rows on the
// caller's thread.
//
// The controlling thread (open, seek, close, preview) owns every plain
// member while no thread runs (docs/threads.md).
class RealAudioFrameScanner {
public:
    RealAudioFrameScanner(RealAudioTrack* track, const RealAudioRows& rows) noexcept;
    ~RealAudioFrameScanner();
    RealAudioFrameScanner(const RealAudioFrameScanner&) = delete;
    RealAudioFrameScanner& operator=(const RealAudioFrameScanner&) = delete;

    // Controlling thread, no thread running, the track just reset (or never
    // fed): the next row queued is the first of the super-block playing at
    // timeMs.
    void PositionAt(uint32_t timeMs) noexcept;
    // Controlling thread, no thread running: queues rows until the newest
    // is stamped at or past goalMs, or the rows end (the track then has its
    // end of data). The open and the seek return with that much queued.
    void FeedUntil(uint32_t goalMs) noexcept;
    // Queues the remaining rows on a new thread. False when it cannot be
    // created.
    bool Start() noexcept;
    // Asks the thread to end and joins it. No effect without a thread.
    void Stop() noexcept;

    // Preview: the track's next sample, queueing rows for as long as none
    // is queued. What the track's NextSample answers, or End once the rows
    // have ended with nothing queued.
    Status PullSample(SampleRecord* sample) noexcept;

    // What the data end holds of damage: a last row cut short.
    void AddDamage(DamageReport* report) const noexcept;
    // The track's throttle and the waits it cost; for tests.
    const QueueThrottle& Throttle() const noexcept { return throttle; }

private:
    static void FeedLoop(void* self) noexcept;
    void Feed() noexcept;
    // Queues the next row; false when there is none (or the track takes
    // none, being disabled).
    bool QueueRow() noexcept;

    RealAudioTrack* const track;
    const RealAudioRows rows;
    // The feeding side's: the next row to queue.
    uint32_t nextRow = 0;
    platform::Thread thread;
    // Written by the controlling thread, read by the feeding thread between
    // rows and in the throttle: a lone flag, the join orders the rest.
    std::atomic<bool> stopFlag{false};
    // Written by the feeding side, read by any thread (the damage report):
    // lone values, relaxed.
    std::atomic<uint32_t> furthestMs{0};
    std::atomic<bool> queuedLastRow{false};
    // The track's queue waits here; it reads stopFlag.
    QueueThrottle throttle{&stopFlag};
};

}  // namespace zurealread

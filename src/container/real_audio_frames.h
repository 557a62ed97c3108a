#pragma once

#include <atomic>
#include <cstdint>

#include "io/status.h"
#include "platform/thread.h"
#include "zurealread.h"

namespace zurealread {

class RealAudioTrack;
class RealTrack;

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
// after each seek, and waits for the caller to consume once the track's
// queue spans kQueueSpanMs (the reader's WaitForRoom calls
// WaitForConsumption); a preview pulls rows on the caller's thread.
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

    bool Serves(const RealTrack* track) const noexcept;
    // The throttle's pass, on the feeding thread: false (append now) without
    // a thread, on a stop, for a row inside a super-block, and while a
    // request by time waits for a row not queued yet (queueing costs nothing
    // here, and only later rows can answer it); otherwise waits up to
    // kThrottlePassMs, less once the caller has consumed a batch or all
    // there is, and answers true.
    bool WaitForConsumption(const RealTrack* track) noexcept;
    // Caller thread: an entry has been consumed; drained when it was the
    // newest queued.
    void NoteConsumed(const RealTrack* track, bool drained) noexcept;
    // What the data end holds of damage: a last row cut short.
    void AddDamage(DamageReport* report) const noexcept;
    // Throttle passes that waited the whole kThrottlePassMs without being
    // woken: the cost a caller that keeps up should never pay. For tests.
    uint32_t FullThrottleWaits() const noexcept { return fullThrottleWaits.load(std::memory_order_relaxed); }

private:
    static void FeedLoop(void* self) noexcept;
    void Feed() noexcept;
    // Queues the next row; false when there is none (or the track takes
    // none, being disabled).
    bool QueueRow() noexcept;

    RealAudioTrack* const track;
    const RealAudioRows rows;
    // The feeding side's: the next row to queue, and whether the row being
    // appended begins a super-block.
    uint32_t nextRow = 0;
    bool appendingBlockStart = true;
    // The feeding thread's: the next throttle pass's wait (see
    // WaitForConsumption).
    uint32_t passWaitMs = 1;
    platform::Thread thread;
    // Written by the controlling thread, read by the feeding thread between
    // rows and in the throttle: a lone flag, the join orders the rest.
    std::atomic<bool> stopFlag{false};
    // Written by the controlling thread around the thread's life, read by
    // the throttle on the feeding thread; the thread's start orders it.
    std::atomic<bool> threadActive{false};
    // Written by the feeding side, read by any thread (the damage report):
    // lone values, relaxed.
    std::atomic<uint32_t> furthestMs{0};
    std::atomic<bool> queuedLastRow{false};
    // Samples consumed from the track, counted by caller threads (under the
    // track's lock) to wake the thread once a batch: a lone counter whose
    // count orders nothing, relaxed. The Event orders what the wait sees.
    std::atomic<uint32_t> consumed{0};
    std::atomic<uint32_t> fullThrottleWaits{0};
    platform::Event wake;
};

}  // namespace zurealread

#pragma once

#include <atomic>
#include <cstdint>

#include "platform/thread.h"

namespace zurealread {

class RealTrack;

// The longest single pass of the throttle's wait.
constexpr uint32_t kThrottlePassMs = 100;
// Samples consumed that end a throttle pass early: a queue of five minutes
// holds thousands of samples, so a batch this size is seconds of media, and
// the consumer never runs dry while the feeding thread waits for it.
constexpr uint32_t kThrottleWakeBatch = 128;

// Where the feeding thread of one scan (a data scanner's, or a RealAudio
// file's row feeder) waits while a queue it appends to spans more than
// kQueueSpanMs, and where caller threads tell it that they have consumed.
// One per feeder; each track it feeds takes a seat (0 or 1), and the
// track's queue reaches the throttle through its QueueRoom.
//
// A pass of the wait ends early once the caller has consumed a batch of
// kThrottleWakeBatch samples from the queue, or the newest queued, or when
// the feeder is told to stop. Between passes the queue gives back what was
// consumed (EntryQueue::Append). There is no wait at all (the entry goes in
// at once) without a feeding thread, once a stop is asked, for a disabled
// track, while the caller has been given all of another track this feeder
// fills or waits by time for a sample of it not queued yet (what it waits
// for lies behind this queue's entries in the file), and once a whole pass
// went by with nothing consumed while a request by time waits for a sample
// of this track not queued yet (only further entries can answer it).
//
// docs/threads.md says which thread calls what.
class QueueThrottle {
public:
    static constexpr int kSeats = 2;

    // `stop`: the feeder's stop flag, read by the waits.
    explicit QueueThrottle(const std::atomic<bool>* stop) noexcept : stopFlag(stop) {}
    virtual ~QueueThrottle() = default;
    QueueThrottle(const QueueThrottle&) = delete;
    QueueThrottle& operator=(const QueueThrottle&) = delete;

    // Controlling thread, while no feeding thread runs: `track` (null: none)
    // takes seat `seat`, and its queue waits here from now on.
    void Seat(int seat, RealTrack* track) noexcept;
    // While *wanted is set, a wait sets *event first, so that the reader's
    // first-data wait sees at once that a queue has filled. Set once, before
    // any feeding thread starts.
    void SetProgressSignal(platform::Event* event, const std::atomic<bool>* wanted) noexcept {
        progressEvent = event;
        progressWanted = wanted;
    }

    // Controlling thread, right before the feeding thread starts: what the
    // previous one left is forgotten; and after its join.
    void ThreadStarting() noexcept;
    void ThreadJoined() noexcept { threadActive.store(false, std::memory_order_relaxed); }
    // Ends a pass now (a stop; a seek that let go of the track locks the
    // give-back needs).
    void Wake() noexcept { wake.Set(); }

    // Feeding thread, from EntryQueue::Append while the queue in `seat`
    // spans more than kQueueSpanMs: true after a pass (append once more is
    // given back), false when the entry must go in without waiting.
    // Virtual so that tests can drive the waits of a track without a thread.
    virtual bool WaitForRoom(int seat) noexcept;
    // Feeding thread: holds still in passes for as long as *flag stays set
    // and no stop is asked; Wake ends a pass. (The pause after an open's or
    // a seek's first data, until the reader has seen them.)
    void HoldWhile(const std::atomic<bool>& flag) noexcept;

    // Caller thread, under the track's lock: `samples` samples of the queue
    // in `seat` were consumed; drained when the newest queued entry was
    // among them (the caller waits for the feeder now, so a waiting feeder
    // must not wait out its batch). The hand-shake with WaitForRoom: this
    // side adds to the count and then loads waitingSeat; the feeder stores
    // waitingSeat and then loads the count; both sequentially consistent, so
    // that either the feeder sees the batch complete or the consumer that
    // completes it wakes the feeder.
    void NoteConsumed(int seat, uint32_t samples, bool drained) noexcept {
        const uint32_t before = consumedCount[seat].fetch_add(samples, std::memory_order_seq_cst);
        if (waitingSeat.load(std::memory_order_seq_cst) != seat) return;
        // wakeAt is stored before waitingSeat, which we have seen: relaxed.
        const uint32_t target = wakeAt[seat].load(std::memory_order_relaxed);
        if (drained || (static_cast<int32_t>(before - target) < 0 &&
                        static_cast<int32_t>(before + samples - target) >= 0)) {
            wake.Set();
        }
    }

    // Set once a queue has filled and the feeder waited for room; cleared
    // when a feeding thread starts. Read by the reader's first-data wait.
    bool Throttled() const noexcept { return throttled.load(std::memory_order_relaxed); }
    // Passes that waited the whole kThrottlePassMs without being woken: the
    // cost a caller that keeps up should never pay. For tests.
    uint32_t FullThrottleWaits() const noexcept { return fullWaits.load(std::memory_order_relaxed); }

private:
    bool AnotherSeatStarves(int seat) const noexcept;
    bool Stopping() const noexcept { return stopFlag != nullptr && stopFlag->load(std::memory_order_relaxed); }

    const std::atomic<bool>* const stopFlag;
    // Set while no feeding thread runs; read by the feeding thread.
    RealTrack* seats[kSeats] = {nullptr, nullptr};
    platform::Event* progressEvent = nullptr;
    const std::atomic<bool>* progressWanted = nullptr;
    platform::Event wake;
    // Written by the controlling thread around the thread's life, read by
    // the waits on the feeding thread; the thread's start orders it.
    std::atomic<bool> threadActive{false};
    // Written by the feeding thread, read by the reader's first-data wait: a
    // lone flag, relaxed.
    std::atomic<bool> throttled{false};
    // The hand-shake (see NoteConsumed): samples consumed per seat, the
    // count a waiting feeder wants to be woken at, and the seat it waits
    // for (-1: none).
    std::atomic<uint32_t> consumedCount[kSeats] = {{0}, {0}};
    std::atomic<uint32_t> wakeAt[kSeats] = {{0}, {0}};
    std::atomic<int> waitingSeat{-1};
    // Feeding side, written by its thread, read by tests: relaxed.
    std::atomic<uint32_t> fullWaits{0};
    // Feeding thread only: the next pass's wait, which starts short after a
    // batch (the consumer that completed it may still hold the track lock
    // the give-back only try-locks) and doubles up to kThrottlePassMs; the
    // consumed count when the last pass ended; and the seats that take
    // entries without waiting for as long as their consumed count stays at
    // appendingAt.
    uint32_t passWaitMs = 1;
    uint32_t countSeen[kSeats] = {0, 0};
    bool appendingAnyway[kSeats] = {false, false};
    uint32_t appendingAt[kSeats] = {0, 0};
};

// A queue's place at its feeder's throttle: what EntryQueue::Append waits
// on, and what a fetch tells of what it consumed. Empty (no throttle) for a
// track no feeder fills, which then never waits.
struct QueueRoom {
    QueueThrottle* throttle = nullptr;
    int seat = 0;

    bool WaitForRoom() const noexcept { return throttle != nullptr && throttle->WaitForRoom(seat); }
    void NoteConsumed(uint32_t samples, bool drained) const noexcept {
        if (throttle != nullptr) throttle->NoteConsumed(seat, samples, drained);
    }
};

}  // namespace zurealread

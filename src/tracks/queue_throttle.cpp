#include "tracks/queue_throttle.h"

#include "tracks/real_track.h"

namespace zurealread {

void QueueThrottle::Seat(int seat, RealTrack* track) noexcept {
    if (seat < 0 || seat >= kSeats) return;
    seats[seat] = track;
    if (track != nullptr) track->room = QueueRoom{this, seat};
}

void QueueThrottle::ThreadStarting() noexcept {
    throttled.store(false, std::memory_order_relaxed);
    waitingSeat.store(-1, std::memory_order_relaxed);
    for (int i = 0; i < kSeats; ++i) {
        countSeen[i] = consumedCount[i].load(std::memory_order_relaxed);
        appendingAnyway[i] = false;
    }
    wake.Clear();
    passWaitMs = 1;
    threadActive.store(true, std::memory_order_relaxed);
}

// The caller has been given all of another track this feeder fills, or
// waits by time for a sample of it not queued yet: what it waits for lies
// further on in the file, behind this queue's entries (audio written minutes
// ahead of the video, a seek's landing key frame not reached yet). Waiting
// for this queue to be consumed would wait for ever; it goes on growing
// instead, as far as the interleave makes it.
bool QueueThrottle::AnotherSeatStarves(int seat) const noexcept {
    for (int i = 0; i < kSeats; ++i) {
        RealTrack* t = seats[i];
        if (i == seat || t == nullptr || t->Disabled() || t->endOfData.load(std::memory_order_relaxed)) continue;
        if (t->AwaitingByTime() || t->CallerHasAll()) return true;
    }
    return false;
}

bool QueueThrottle::WaitForRoom(int seat) noexcept {
    if (seat < 0 || seat >= kSeats || seats[seat] == nullptr) return false;
    const RealTrack* track = seats[seat];
    // Nobody consumes a disabled track: waiting for its queue to drain would
    // hold the feeder, and every other track it fills, for ever.
    if (track->Disabled() || AnotherSeatStarves(seat)) return false;
    throttled.store(true, std::memory_order_relaxed);
    if (progressWanted != nullptr && progressWanted->load(std::memory_order_relaxed)) progressEvent->Set();
    // A feeder without a thread (preview) appends on the caller's thread,
    // the only one that could consume: waiting there would wait for ever.
    if (!threadActive.load(std::memory_order_relaxed) || Stopping()) return false;
    if (appendingAnyway[seat]) {
        if (track->AwaitingByTime() &&
            consumedCount[seat].load(std::memory_order_relaxed) == appendingAt[seat]) {
            return false;
        }
        appendingAnyway[seat] = false;
    }
    const uint32_t before = countSeen[seat];
    const uint32_t target = before + kThrottleWakeBatch;
    wakeAt[seat].store(target, std::memory_order_seq_cst);
    waitingSeat.store(seat, std::memory_order_seq_cst);
    bool batch = static_cast<int32_t>(consumedCount[seat].load(std::memory_order_seq_cst) - target) >= 0;
    bool fullPass = false;
    if (!batch && !Stopping()) {
        const bool woken = wake.WaitMs(passWaitMs);
        if (!woken && passWaitMs >= kThrottlePassMs) {
            fullWaits.fetch_add(1, std::memory_order_relaxed);
            fullPass = true;
        }
        batch = woken;
    }
    waitingSeat.store(-1, std::memory_order_relaxed);
    // What was consumed up to now is given back after this pass; a pass that
    // ended by a batch comes back soon, in case the consumer's track lock
    // kept the give-back from running.
    countSeen[seat] = consumedCount[seat].load(std::memory_order_relaxed);
    if (batch) {
        passWaitMs = 1;
    } else {
        passWaitMs = passWaitMs * 2 < kThrottlePassMs ? passWaitMs * 2 : kThrottlePassMs;
    }
    if (fullPass && countSeen[seat] == before && track->AwaitingByTime()) {
        appendingAnyway[seat] = true;
        appendingAt[seat] = countSeen[seat];
        return false;
    }
    return true;
}

void QueueThrottle::HoldWhile(const std::atomic<bool>& flag) noexcept {
    while (flag.load(std::memory_order_relaxed) && !Stopping()) wake.WaitMs(kThrottlePassMs);
}

}  // namespace zurealread

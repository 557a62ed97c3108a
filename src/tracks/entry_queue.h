#pragma once

#include <atomic>
#include <cstdint>

#include "tracks/queue_throttle.h"
#include "tracks/real_track.h"

namespace zurealread {

// A track's queue of pool entries (audio packets or units, video frames): a
// singly linked list that the feeding thread (a scanner thread, or the
// caller's in preview) appends to, and that caller threads walk under the
// track's lock. An Entry has `std::atomic<Entry*> next`, and
// TimestampOf(const Entry&) gives its time in ms.
//
// The memory orderings, chosen once for both tracks:
//  - Append writes every field of an entry first, then links it into its
//    predecessor's `next` and stores `tail`, both with release; walkers load
//    `head`, `next` and `tail` with acquire, so every entry they reach is
//    complete.
//  - `head` moves only on the feeding thread: when it starts an empty queue
//    (release, for the walkers above) and when it gives entries back, which
//    it does only while it holds the track lock (try-locked on a scanner
//    thread), so no walker can be on a given-back entry. Reset and the
//    destructor drop the queue once nothing feeds.
//  - The feeding thread's own loads of `head`, `tail` and `next` are relaxed:
//    it is the only thread that stores them while it feeds.
template <typename Entry>
class EntryQueue {
public:
    EntryQueue() noexcept = default;
    EntryQueue(const EntryQueue&) = delete;
    EntryQueue& operator=(const EntryQueue&) = delete;

    // Caller threads, under the track lock.
    Entry* Head() const noexcept { return head.load(std::memory_order_acquire); }
    Entry* Tail() const noexcept { return tail.load(std::memory_order_acquire); }

    // Feeding thread: the newest entry, or null.
    Entry* FeedTail() const noexcept { return tail.load(std::memory_order_relaxed); }
    Entry* FeedHead() const noexcept { return head.load(std::memory_order_relaxed); }

    // Feeding thread: appends a complete entry. While the queue would span
    // more than kQueueSpanMs with it, `giveBack()` gives back what the
    // caller has consumed and `room.WaitForRoom()` waits at the feeder's
    // throttle for the caller to consume (false: stop waiting and append).
    // giveBack answers true once the caller has consumed every sample it can
    // be given: waiting could then never make room (the next sample the
    // caller wants is this one, or needs it), so a step of any size between
    // two timestamps goes in at once instead of holding scanner and caller
    // waiting for each other. An entry that continues a sample the caller
    // cannot take before it is whole (!mayWait: a super-block's later rows)
    // never waits either. The span is a signed difference: a timestamp that
    // steps back never throttles.
    template <typename GiveBack>
    void Append(Entry* entry, const QueueRoom& room, bool mayWait, GiveBack giveBack) noexcept {
        entry->next.store(nullptr, std::memory_order_relaxed);
        Entry* last = tail.load(std::memory_order_relaxed);
        if (last == nullptr || head.load(std::memory_order_relaxed) == nullptr) {
            head.store(entry, std::memory_order_release);
            tail.store(entry, std::memory_order_release);
            return;
        }
        const uint32_t ms = TimestampOf(*entry);
        // The caller may have consumed all there is already: then there is
        // nothing to wait for.
        while (static_cast<int32_t>(ms - TimestampOf(*head.load(std::memory_order_relaxed))) >
               static_cast<int32_t>(kQueueSpanMs)) {
            if (giveBack() || !mayWait || !room.WaitForRoom()) break;
        }
        last->next.store(entry, std::memory_order_release);
        tail.store(entry, std::memory_order_release);
    }

    // Feeding thread, under the track lock: gives head entries back to their
    // pool through `give` for as long as `more(entry)` answers true, never
    // the tail (which Append may be linking to) unless `mayTakeTail` (a
    // preview pull, which appends on the same thread). Returns how many.
    template <typename More, typename Give>
    uint32_t GiveBack(More more, Give give, bool mayTakeTail = false) noexcept {
        Entry* e = head.load(std::memory_order_relaxed);
        const Entry* last = tail.load(std::memory_order_relaxed);
        uint32_t given = 0;
        while (e != nullptr && (mayTakeTail || e != last) && more(*e)) {
            Entry* next = e->next.load(std::memory_order_relaxed);
            give(e);
            e = next;
            ++given;
        }
        if (given > 0) {
            head.store(e, std::memory_order_release);
            if (e == nullptr) tail.store(nullptr, std::memory_order_release);
        }
        return given;
    }

    // Nothing feeds (a reset, or the track's destruction): every entry goes.
    template <typename Give>
    void Drop(Give give) noexcept {
        Entry* e = head.load(std::memory_order_relaxed);
        while (e != nullptr) {
            Entry* next = e->next.load(std::memory_order_relaxed);
            give(e);
            e = next;
        }
        head.store(nullptr, std::memory_order_release);
        tail.store(nullptr, std::memory_order_release);
    }

private:
    std::atomic<Entry*> head{nullptr};
    std::atomic<Entry*> tail{nullptr};
};

}  // namespace zurealread

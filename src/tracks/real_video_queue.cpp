// The RealVideo track's scanner side: fragments grouped into frames, runs
// of frames stamped alike spread out, frames queued through the throttle
// and given back once the caller has consumed them. The header is parsed in
// real_video_header.cpp, the caller's fetches are in real_video_track.cpp.
#include "tracks/real_video_track.h"

#include <cassert>
#include <new>
#include <utility>

#include "io/block_pool.h"

namespace zurealread {

void RealVideoTrack::AddFragment(uint32_t timestampMs, uint8_t flags, uint16_t packetCount,
                                 uint32_t offset, uint32_t size, bool hasHead, uint32_t head) noexcept {
    if (Disabled()) return;
    // lastTimestamp is the previous packet's: fragments of packets that carry
    // the same timestamp form one frame. Without a pending frame there is
    // nothing to join (right after a reset a packet stamped 0xFFFFFFFF
    // would otherwise equal the "none" value).
    if ((pendingFrame != nullptr || pendingDropped) &&
        timestampMs == lastTimestamp.load(std::memory_order_relaxed)) {
        if (pendingFrame != nullptr) AppendFragment(pendingFrame, offset, size);
        return;
    }

    VideoFrameEntry* finished = pendingFrame;
    pendingFrame = nullptr;
    fragmentTail = nullptr;
    pendingDropped = false;
    CommitFrame(finished);

    void* memory = VideoFramePool().Take(sizeof(VideoFrameEntry));
    if (memory == nullptr) {
        // The fragments of this frame are dropped, not made into frames of
        // their own from a middle piece.
        pendingDropped = true;
        return;
    }
    auto* frame = new (memory) VideoFrameEntry();
    frame->timestampMs.store(timestampMs, std::memory_order_relaxed);
    frame->flags = flags;
    frame->bidirectional = false;
    frame->packetCount = packetCount;
    frame->fragmentCount = 0;
    frame->presentationMs = timestampMs;
    frame->firstFragment = nullptr;
    frame->next.store(nullptr, std::memory_order_relaxed);
    if (hasHead) TimeFromPictureHead(frame, head);
    pendingFrame = frame;
    if (interpolateTimestamps) Interpolate(frame, timestampMs);
    AppendFragment(frame, offset, size);
}

// A B-frame is shown before the reference frame decoded just before it, by
// the difference of their time fields (taken modulo 8192, the field's
// range): at that frame's stamp less the difference. The stamp is the one
// the file gives, before any smoothing. Every other frame is shown at its
// timestamp, and becomes the reference. A frame whose first bytes are not
// at hand (a first piece under four bytes, or a read of them that failed)
// is neither; a codec without the fields,
// and a B-frame with no reference before it (the file starts with one)
// keep their timestamps. A time before 0 cannot be told: it is 0.
void RealVideoTrack::TimeFromPictureHead(VideoFrameEntry* frame, uint32_t head) noexcept {
    const PictureTiming timing = ReadPictureTiming(timingLayout, head);
    if (!timing.known) return;
    const uint32_t stampMs = frame->timestampMs.load(std::memory_order_relaxed);
    if (!timing.bidirectional) {
        referenceKnown = true;
        referenceMs = stampMs;
        referenceTimeField = timing.timeField;
        return;
    }
    if (!referenceKnown) return;
    const uint32_t earlierMs =
        (referenceTimeField - timing.timeField) & (kPictureTimeModulus - 1);
    frame->bidirectional = true;
    frame->presentationMs = referenceMs >= earlierMs ? referenceMs - earlierMs : 0;
}

bool RealVideoTrack::AppendFragment(VideoFrameEntry* frame, uint32_t offset,
                                    uint32_t size) noexcept {
    // A frame's segment count is 16 bits; a stream that stamps every packet
    // alike would otherwise grow one frame without bound.
    if (frame->fragmentCount == UINT16_MAX) return false;
    void* memory = VideoFragmentPool().Take(sizeof(VideoFragmentEntry));
    if (memory == nullptr) return false;  // dropped; the frame keeps what it has
    auto* fragment = new (memory) VideoFragmentEntry{offset, size, nullptr};
    if (fragmentTail != nullptr) {
        fragmentTail->next = fragment;
    } else {
        frame->firstFragment = fragment;
    }
    fragmentTail = fragment;
    ++frame->fragmentCount;
    return true;
}

// Some files stamp several consecutive frames at most 1 ms apart (decreases
// included, as files with bidirectional frames do). Such a run, from
// runStart over runCount further frames, is spread evenly between runStart
// and the frame that ends it once a frame with a larger step arrives. A run
// is rewritten only when the ending frame is later than runStart: after a
// timestamp restart (1000, 1040, 0, 40) the run keeps its stamps instead of
// being spread over a wrapped difference.
void RealVideoTrack::Interpolate(VideoFrameEntry* frame, uint32_t timestampMs) noexcept {
    if (runStart == nullptr) {
        runStart = frame;
        runCount = 0;
        return;
    }
    const uint32_t previous = lastTimestamp.load(std::memory_order_relaxed);
    if (timestampMs <= previous + 1) {  // the sum wraps at 2^32, as the rule has it
        ++runCount;
        return;
    }
    const uint32_t startMs = runStart->timestampMs.load(std::memory_order_relaxed);
    const uint32_t stepTotal = timestampMs - startMs;
    if (runCount > 0 && static_cast<int32_t>(stepTotal) > 0) {
        const uint32_t step = stepTotal / (uint32_t(runCount) + 1);
        // Frames from runStart on are never given back while the run is
        // open (GiveBackHead ends the run before it gives runStart back),
        // so this walk is safe; the null test guards a run that lost a frame
        // without fragments.
        VideoFrameEntry* e = runStart->next.load(std::memory_order_relaxed);
        for (uint32_t i = 1; i <= runCount && e != nullptr; ++i) {
            e->timestampMs.store(startMs + i * step, std::memory_order_relaxed);
            e = e->next.load(std::memory_order_relaxed);
        }
    }
    runCount = 0;
    runStart = frame;
}

// Queues a finished frame, through the queue's throttle (EntryQueue::Append).
// A frame of no bytes is damage, never a sample: no coded picture is empty,
// and the usual way to get one is a run of zeros where a payload lists its
// frames, every ten zero bytes of which read as a frame entry of length 0.
void RealVideoTrack::CommitFrame(VideoFrameEntry* frame) noexcept {
    if (frame == nullptr) return;
    if (frame->firstFragment == nullptr) {
        DiscardFrame(frame);  // every fragment was dropped: nothing to serve
        return;
    }
    if (!HoldsBytes(*frame)) {
        const uint32_t offset = frame->firstFragment->offset;
        if (offset >= emptyFramesFrom) {
            emptyFrames.store(emptyFrames.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
            emptyFramesFrom = offset + 1;
        }
        DiscardFrame(frame);
        return;
    }
    queue.Append(frame, room, true, [this] { return GiveBackConsumed(); });
}

// Almost always decided by the first fragment.
bool RealVideoTrack::HoldsBytes(const VideoFrameEntry& frame) noexcept {
    for (const VideoFragmentEntry* f = frame.firstFragment; f != nullptr; f = f->next) {
        if (f->size != 0) return true;
    }
    return false;
}

// Gives back the pending frame without queueing it, keeping the run count
// true to the frames actually queued.
void RealVideoTrack::DiscardFrame(VideoFrameEntry* frame) noexcept {
    if (frame == runStart) {
        runStart = nullptr;
        runCount = 0;
    } else if (runStart != nullptr && runCount > 0) {
        --runCount;  // a pending frame that is not runStart joined the run
    }
    GiveBackFrame(frame);
}

void RealVideoTrack::ClearPending() noexcept {
    if (pendingFrame != nullptr) DiscardFrame(pendingFrame);
    pendingFrame = nullptr;
    fragmentTail = nullptr;
    pendingDropped = false;
}

// Scanner thread, during a throttle wait; true when the caller has consumed
// the newest queued frame. It never waits for trackLock: when a caller holds
// it, nothing is given back on this pass and the throttle tries again after
// its next wait. Gives back the frames before the first of consumedEntry,
// cursorEntry (a null cursor stands at the head) and runStart: a by-time
// size query or a backward fetch can leave the cursor before the consumed
// frame, and the interpolation may still rewrite the run. The tail always
// stays. Nothing goes before the caller has consumed: after a seek the
// queue begins at the landing key frame, and all of it is wanted.
//
// runStart holds the head only while something before it can go: when the
// head itself opens the run and the caller is past it, the run ends there
// with its stamps kept (so the interpolation never walks given-back frames).
// Only a run longer than the whole queue span gets that far; keeping it
// would hold the scanner until the caller reached the tail, and then let the
// queue grow without bound.
bool RealVideoTrack::GiveBackConsumed() noexcept {
    platform::TryLockGuard guard(trackLock);
    if (!guard.Owns()) return false;
    GiveBackHead();
    return consumedEntry != nullptr && consumedEntry == queue.FeedTail();
}

// Nothing queued, or the caller has consumed the newest frame. (The frame
// still being assembled is not queued.)
bool RealVideoTrack::CallerHasAll() noexcept {
    platform::TryLockGuard guard(trackLock);
    if (!guard.Owns()) return false;
    const VideoFrameEntry* tail = queue.FeedTail();
    return tail == nullptr || queue.FeedHead() == nullptr || consumedEntry == tail;
}

// Under trackLock: gives back the head frames no caller can still need.
void RealVideoTrack::GiveBackHead() noexcept {
    const VideoFrameEntry* const oldHead = queue.FeedHead();
    indexBase += queue.GiveBack(
        [this, oldHead](VideoFrameEntry& head) {
            if (consumedEntry == nullptr || &head == consumedEntry || cursorEntry == nullptr ||
                &head == cursorEntry) {
                return false;
            }
            if (&head == runStart) {
                if (&head != oldHead) return false;
                runStart = nullptr;
                runCount = 0;
            }
            return true;
        },
        [this](VideoFrameEntry* frame) {
            const uint32_t ms = frame->timestampMs.load(std::memory_order_relaxed);
            if (!anyReleased || ms > releasedUpToMs) releasedUpToMs = ms;
            anyReleased = true;
            GiveBackFrame(frame);
        });
}

void RealVideoTrack::DropQueue() noexcept { queue.Drop(&RealVideoTrack::GiveBackFrame); }

void RealVideoTrack::GiveBackFrame(VideoFrameEntry* frame) noexcept {
    if (frame == nullptr) return;
    VideoFragmentEntry* fragment = frame->firstFragment;
    while (fragment != nullptr) {
        VideoFragmentEntry* next = fragment->next;
        VideoFragmentPool().Give(fragment, sizeof(VideoFragmentEntry));
        fragment = next;
    }
    VideoFramePool().Give(frame, sizeof(VideoFrameEntry));
}

void RealVideoTrack::FinishScan(bool commit) noexcept {
    VideoFrameEntry* last = pendingFrame;
    pendingFrame = nullptr;
    fragmentTail = nullptr;
    pendingDropped = false;
    if (last != nullptr) {
        if (commit) {
            CommitFrame(last);
        } else {
            DiscardFrame(last);
        }
    }
    RealTrack::FinishScan(commit);
}

void RealVideoTrack::ResetLocked() noexcept {
    // A preview reader has no end-of-scan step: its pending frame is still
    // set here, and would otherwise be lost to the pools on every seek.
    ClearPending();
    DropQueue();
    runStart = nullptr;
    runCount = 0;
    referenceKnown = false;
    cursorEntry = nullptr;
    consumedEntry = nullptr;
    awaitingByTime.store(false, std::memory_order_relaxed);
    cursorIndex = 0;
    indexBase = 0;
    anyReleased = false;
    releasedUpToMs = 0;
    lastTimestamp.store(kNoTimestamp, std::memory_order_relaxed);
    endOfData.store(false, std::memory_order_release);
}

}  // namespace zurealread

// The RealAudio track's scanner side: packets and audio units come in,
// wait for a seek's landing when one is held, and are queued; the throttle
// gives back what the caller has consumed. The header is parsed in
// real_audio_header.cpp, the caller's fetches are in real_audio_track.cpp.
#include "tracks/real_audio_track.h"

#include <cassert>
#include <new>

#include "io/block_pool.h"

namespace zurealread {

// The pool hands out entries of one size; on the 32-bit target an entry is
// four words.
static_assert(sizeof(void*) != 4 || sizeof(AudioPacketEntry) == 16, "pool entry size");

namespace {

constexpr uint8_t kKeyPacketFlag = 0x80;
constexpr uint32_t kEntryBytes = sizeof(AudioPacketEntry);

}  // namespace

void RealAudioTrack::AddPacket(uint32_t timestampMs, uint32_t offset, uint32_t size,
                               uint8_t flags) noexcept {
    if (Disabled()) return;
    // The audio units of one packet all carry the packet's timestamp, and
    // some files stamp every packet alike: each repeat of the last timestamp
    // lasts one frame after the newest entry. Without a header there is no
    // frame duration, and each entry keeps the timestamp it came with.
    if (header && lastEntryMs != kNoTimestamp &&
        timestampMs == lastTimestamp.load(std::memory_order_relaxed)) {
        timestampMs = lastEntryMs + frameDurationMs;
    }
    const bool blockStart = singlePacket || (flags & kKeyPacketFlag) != 0;
    // A super-block begins with a key packet: the queue must start at one
    // for the rows to line up with the pattern.
    if (!blockStart && heldHead == nullptr &&
        (landingMs != kNoTimestamp || awaitBlockStart || queue.FeedTail() == nullptr)) {
        return;
    }
    if (blockStart) awaitBlockStart = false;
    void* memory = AudioPacketPool().Take(kEntryBytes);
    if (memory == nullptr) return;  // the packet is lost; the scan goes on
    auto* entry = new (memory) AudioPacketEntry;
    entry->timestampMs = timestampMs;
    entry->offset = offset;
    entry->size = size;
    entry->next.store(nullptr, std::memory_order_relaxed);  // published by the release below
    lastEntryMs = timestampMs;
    if (landingMs != kNoTimestamp) {
        // After a seek the queue begins with the sample (the super-block)
        // that plays at the landing: the latest to begin no later than it.
        // Until a later one begins, the candidate waits here, unseen.
        if (!blockStart || timestampMs <= landingMs) {
            if (blockStart) {
                // What lies before the new candidate goes, but for what lies
                // next to the landing key frame: it is kept in case the
                // timestamps say nothing (see EndHold).
                DropHeldBefore(heldNextToKey);
                heldCandidate = entry;
                if (keyQueued && heldNextToKey == nullptr) heldNextToKey = entry;
            }
            if (heldTail != nullptr) {
                heldTail->next.store(entry, std::memory_order_relaxed);
            } else {
                heldHead = entry;
            }
            heldTail = entry;
            return;
        }
        landingMs = kNoTimestamp;
        DropHeldBefore(heldCandidate);
        QueueHeld();
    }
    Queue(entry);
}

// Only an entry that begins a super-block may wait for room: the caller
// cannot take a frame of a block before all its rows are queued, so a queue
// that waited with half a block at its end could leave the caller nothing to
// consume and nothing to wake the feeder with.
void RealAudioTrack::Queue(AudioPacketEntry* entry) noexcept {
    const bool beginsBlock = queuedEntries % blockHeight == 0;
    ++queuedEntries;
    queue.Append(entry, room, beginsBlock, [this] { return GiveBackConsumed(); });
}

void RealAudioTrack::Resynchronise() noexcept {
    if (singlePacket) return;
    if (landingMs != kNoTimestamp) {
        DropHeld();
        return;
    }
    if (queue.FeedTail() == nullptr) return;
    for (uint32_t row = queuedEntries % blockHeight; row != 0 && row < blockHeight; ++row) {
        void* memory = AudioPacketPool().Take(kEntryBytes);
        if (memory == nullptr) break;
        auto* filler = new (memory) AudioPacketEntry;
        lastEntryMs += frameDurationMs;
        filler->timestampMs = lastEntryMs;
        filler->offset = 0;
        filler->size = 0;  // an empty row: it loads as zeros
        filler->next.store(nullptr, std::memory_order_relaxed);
        Queue(filler);
    }
    awaitBlockStart = true;
}

void RealAudioTrack::HoldUntil(uint32_t timeMs) noexcept {
    DropHeld();
    landingMs = timeMs;
}

void RealAudioTrack::NoteLandingQueued() noexcept {
    if (landingMs == kNoTimestamp || keyQueued) return;
    keyQueued = true;
    // The audio written just before the key frame goes with it, as it does
    // at the start of a file: a seek to 0 then loses nothing.
    heldNextToKey = heldCandidate;
}

// The video has gone well past the landing while every audio sample since
// is stamped no later than it: timestamps that say nothing (some writers
// stamp all audio alike). The queue then begins where the audio lies next
// to the landing key frame in the file (the block written just before it,
// else the first after it), or at the candidate if that comes first.
void RealAudioTrack::EndHold() noexcept {
    if (landingMs == kNoTimestamp) return;
    landingMs = kNoTimestamp;
    AudioPacketEntry* first = heldCandidate;
    for (AudioPacketEntry* e = heldHead; e != nullptr; e = e->next.load(std::memory_order_relaxed)) {
        if (e == heldCandidate || e == heldNextToKey) {
            first = e;
            break;
        }
    }
    DropHeldBefore(first);
    QueueHeld();
}

void RealAudioTrack::QueueHeld() noexcept {
    AudioPacketEntry* entry = heldHead;
    heldHead = nullptr;
    heldTail = nullptr;
    heldCandidate = nullptr;
    heldNextToKey = nullptr;
    keyQueued = false;
    while (entry != nullptr) {
        AudioPacketEntry* next = entry->next.load(std::memory_order_relaxed);
        Queue(entry);
        entry = next;
    }
}

// Gives back the held entries before `keep` (all of them for null).
void RealAudioTrack::DropHeldBefore(AudioPacketEntry* keep) noexcept {
    AudioPacketEntry* entry = heldHead;
    while (entry != nullptr && entry != keep) {
        AudioPacketEntry* next = entry->next.load(std::memory_order_relaxed);
        AudioPacketPool().Give(entry, kEntryBytes);
        entry = next;
    }
    heldHead = entry;
    if (entry == nullptr) heldTail = nullptr;
}

void RealAudioTrack::DropHeld() noexcept {
    DropHeldBefore(nullptr);
    heldCandidate = nullptr;
    heldNextToKey = nullptr;
    keyQueued = false;
}

// At the end of the data what is still held back is queued from where it
// would begin had the video gone on (EndHold). A stop drops it.
void RealAudioTrack::FinishScan(bool commit) noexcept {
    if (commit) {
        EndHold();
    } else {
        landingMs = kNoTimestamp;
        DropHeld();
    }
    RealTrack::FinishScan(commit);
}

// Gives back what no caller can still need: the entries before the first
// of consumedEntry, cursorEntry and blockHead (a backward fetch or a by-time
// size query can leave the cursor before consumedEntry), in whole
// super-blocks. Nothing is given back before the caller has consumed: after
// a seek the queue begins at the landing, and all of it is wanted. A busy
// lock means a caller is walking the queue: nothing is given back on this
// pass.
//
// True when the caller has been given all it can be given: fewer than a
// whole super-block (one entry in single-packet mode) follows the consumed
// entry, or the queue's head when nothing is consumed. The caller then waits
// for the entry being appended.
bool RealAudioTrack::GiveBackConsumed() noexcept {
    platform::TryLockGuard guard(trackLock);
    if (!guard.Owns()) return false;
    if (consumedEntry != nullptr) {
        uint32_t limit = consumedIndex;
        if (cursorEntry != nullptr && cursorIndex < limit) limit = cursorIndex;
        if (blockHead != nullptr && blockIndex < limit) limit = blockIndex;
        assert(limit >= releasedCount);
        if (limit >= releasedCount) {
            const uint32_t count = (limit - releasedCount) / blockHeight * blockHeight;
            if (count > 0) GiveBackHead(count);
        }
    }
    return NothingMoreToGive();
}

// Under trackLock: fewer than a whole super-block (one entry in
// single-packet mode) follows the consumed entry, or the queue's head when
// nothing is consumed.
bool RealAudioTrack::NothingMoreToGive() const noexcept {
    const AudioPacketEntry* e = consumedEntry != nullptr
                                    ? consumedEntry->next.load(std::memory_order_relaxed)
                                    : queue.FeedHead();
    uint32_t following = 0;
    for (; e != nullptr && following < blockHeight; e = e->next.load(std::memory_order_relaxed)) ++following;
    return following < blockHeight;
}

bool RealAudioTrack::CallerHasAll() noexcept {
    platform::TryLockGuard guard(trackLock);
    return guard.Owns() && NothingMoreToGive();
}

void RealAudioTrack::GiveBackHead(uint32_t count) noexcept {
    uint32_t left = count;
    const uint32_t given = queue.GiveBack(
        [&left](const AudioPacketEntry&) { return left-- > 0; },
        [this](AudioPacketEntry* entry) {
            if (!anyReleased || entry->timestampMs > releasedUpToMs) releasedUpToMs = entry->timestampMs;
            anyReleased = true;
            AudioPacketPool().Give(entry, kEntryBytes);
        },
        /*mayTakeTail=*/true);
    releasedCount += given;
    // The cursor and its block head lie in one super-block: they go together.
    if ((cursorEntry != nullptr && cursorIndex < releasedCount) ||
        (blockHead != nullptr && blockIndex < releasedCount)) {
        cursorEntry = nullptr;
        blockHead = nullptr;
    }
    if (consumedEntry != nullptr && consumedIndex < releasedCount) consumedEntry = nullptr;
    // A block given back can never be asked for again (its indices lie below
    // the base): its half-finished load goes too.
    if (partialBlockIndex != kNoTimestamp && partialBlockIndex < releasedCount) ForgetPartialLoad();
}

void RealAudioTrack::DropQueue() noexcept {
    queue.Drop([](AudioPacketEntry* entry) { AudioPacketPool().Give(entry, kEntryBytes); });
}

void RealAudioTrack::ResetLocked() noexcept {
    DropQueue();
    cursorEntry = nullptr;
    blockHead = nullptr;
    consumedEntry = nullptr;
    awaitingByTime.store(false, std::memory_order_relaxed);
    cursorIndex = 0;
    blockIndex = 0;
    consumedIndex = 0;
    releasedCount = 0;
    anyReleased = false;
    releasedUpToMs = 0;
    pulledFrames = 0;
    loadedBlockOffset = kNoTimestamp;
    DropHeld();
    landingMs = kNoTimestamp;
    lastEntryMs = kNoTimestamp;
    queuedEntries = 0;
    awaitBlockStart = false;
    ForgetPartialLoad();
    // No scanner runs now; the start of the next scanner thread orders these
    // stores before its first access.
    lastTimestamp.store(kNoTimestamp, std::memory_order_relaxed);
    endOfData.store(false, std::memory_order_relaxed);
}

}  // namespace zurealread

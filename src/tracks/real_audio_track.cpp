#include "tracks/real_audio_track.h"

#include <cassert>
#include <cstddef>
#include <cstring>
#include <new>

#include "io/block_pool.h"
#include "io/byte_cursor.h"
#include "reader/real_file_reader.h"

namespace zurealread {

// The records written into caller buffers have the 32-bit target's layout
// there: 16 and 48 bytes, addresses in 4-byte words.
static_assert(sizeof(void*) != 4 || sizeof(AudioSampleHeader) == 16, "sample header layout");
static_assert(sizeof(void*) != 4 || offsetof(AudioSampleHeader, payloadLength) == 4, "layout");
static_assert(sizeof(void*) != 4 || offsetof(AudioSampleHeader, timestamp) == 8, "layout");
static_assert(sizeof(void*) != 4 || offsetof(AudioSampleHeader, reserved) == 12, "layout");
static_assert(sizeof(void*) != 4 || sizeof(AudioCodecHeader) == 48, "codec header layout");
static_assert(sizeof(void*) != 4 || offsetof(AudioCodecHeader, codecFourCC) == 4, "layout");
static_assert(sizeof(void*) != 4 || offsetof(AudioCodecHeader, reserved0) == 8, "layout");
static_assert(sizeof(void*) != 4 || offsetof(AudioCodecHeader, reserved1) == 12, "layout");
static_assert(sizeof(void*) != 4 || offsetof(AudioCodecHeader, sampleRate) == 16, "layout");
static_assert(sizeof(void*) != 4 || offsetof(AudioCodecHeader, actualSampleRate) == 20, "layout");
static_assert(sizeof(void*) != 4 || offsetof(AudioCodecHeader, bitsPerSample) == 24, "layout");
static_assert(sizeof(void*) != 4 || offsetof(AudioCodecHeader, channels) == 26, "layout");
static_assert(sizeof(void*) != 4 || offsetof(AudioCodecHeader, formatValue) == 28, "layout");
static_assert(sizeof(void*) != 4 || offsetof(AudioCodecHeader, codecFlavor) == 30, "layout");
static_assert(sizeof(void*) != 4 || offsetof(AudioCodecHeader, subPacketSize) == 32, "layout");
static_assert(sizeof(void*) != 4 || offsetof(AudioCodecHeader, codedFrameSize) == 36, "layout");
static_assert(sizeof(void*) != 4 || offsetof(AudioCodecHeader, codecDataLength) == 40, "layout");
static_assert(sizeof(void*) != 4 || offsetof(AudioCodecHeader, codecData) == 44, "layout");
static_assert(sizeof(void*) != 4 || sizeof(AudioPacketEntry) == 16, "pool entry size");

namespace {

constexpr uint32_t kRealAudioMagic = FourCC('.', 'r', 'a', '\xFD');
constexpr uint32_t kMultirateMagic = FourCC('M', 'L', 'T', 'I');
constexpr uint8_t kKeyPacketFlag = 0x80;
constexpr uint16_t kFormatValue = 100;
constexpr uint32_t kMsPerMinute = 60000;
constexpr uint32_t kEntryBytes = sizeof(AudioPacketEntry);

// Caller buffers carry no alignment promise: every word goes in by memcpy.
void PutWord(void* out, uint32_t i, uint32_t value) {
    std::memcpy(static_cast<uint8_t*>(out) + i * sizeof(uint32_t), &value, sizeof value);
}

// The part that versions 4 and 5 share, offsets from the start of the
// type-specific data:
//   0   4  magic ".ra\xFD"          16  2  header version (= the version at 4)
//   4   2  version                  18  2  header size, high half: must be 0
//   6  10  not used                 20  2  header size, low half (not used)
//   22  2  codec flavor             24  4  coded frame size
//   28  4  not used                 32  4  bytes per minute
//   36  4  not used                 40  2  sub-packet height h (0 means 1)
//   42  2  frame size F
bool ReadCommonFields(ByteCursor& in, RealAudioHeader& h, uint16_t version) {
    in.Skip(16);
    h.headerVersion = in.ReadU16();
    h.headerSizeHigh = in.ReadU16();
    if (!in.Ok() || h.headerVersion != version || h.headerSizeHigh != 0) return false;
    in.Skip(2);
    h.codecFlavor = in.ReadU16();
    h.codedFrameSize = in.ReadU32();
    in.Skip(4);
    h.bytesPerMinute = in.ReadU32();
    in.Skip(4);
    h.subPacketHeight = in.ReadU16();
    h.frameSize = in.ReadU16();
    return in.Ok();
}

}  // namespace

RealAudioTrack::RealAudioTrack(uint8_t stream, uint32_t durationMs, const uint8_t* typeSpecific,
                               uint32_t length, RealFileReader* owner) noexcept
    : RealTrack(false, stream, durationMs, owner) {
    if (!ParseTypeSpecific(typeSpecific, length)) return;
    const uint32_t height = header->subPacketHeight;
    const uint32_t frameSize = header->frameSize;
    if (height > 1) {
        // The parser has bounded F x h by kMaxSuperBlockBytes. A track that
        // cannot hold its super-block cannot cut any frame: it keeps no
        // header and serves its packets whole, like any other unusable one.
        workBufferSize = frameSize * height;
        workBuffer.reset(new (std::nothrow) uint8_t[workBufferSize]);
        if (!workBuffer) {
            workBufferSize = 0;
            header.reset();
            return;
        }
    }
    singlePacket = height == 1;
    blockHeight = height;
    timingValue = header->bytesPerMinute;
    // One frame's duration: F bytes at bytesPerMinute (nonzero, checked by
    // the parsers). Worked in 64 bits so that a large F cannot overflow.
    frameDurationMs = static_cast<uint32_t>(uint64_t(frameSize) * kMsPerMinute / timingValue);
}

RealAudioTrack::~RealAudioTrack() {
    DropHeld();
    DropQueue();
}

// ---------------------------------------------------------------------------
// Type-specific header
// ---------------------------------------------------------------------------

bool RealAudioTrack::ParseTypeSpecific(const uint8_t* data, uint32_t length) noexcept {
    // Six bytes are the least that can hold the magic and the version.
    if (data == nullptr || length < 6) return false;
    const uint32_t magic = LoadU32BE(data);
    // A multirate stream's type-specific data describe its sub-streams, not
    // a codec: such a track has no header of its own.
    if (magic == kMultirateMagic || magic != kRealAudioMagic) return false;
    const uint16_t version = static_cast<uint16_t>(data[4] << 8 | data[5]);
    bool accepted = false;
    if (version == 4) {
        accepted = ParseRa4Header(data, length);
    } else if (version == 5) {
        accepted = ParseRa5Header(data, length);
    }
    if (!accepted) header.reset();
    return accepted;
}

// Version 4, after the common part:
//   44  4  not used          48  2  sample rate      50  2  not used
//   52  2  bits per sample   54  2  channels
//   56  1  length L1 of the interleaver name, then the name when L1 is 4
//   next 1 length L2 of the codec FourCC, then the FourCC when L2 is 4
//   next 1 interleaved flag (not used), then 2 bytes not used
// A length byte other than 4 is followed by nothing: the next field starts
// right after it.
bool RealAudioTrack::ParseRa4Header(const uint8_t* data, uint32_t length) noexcept {
    if (data == nullptr || length == 0) return false;
    header.reset(new (std::nothrow) RealAudioHeader);
    if (!header) return false;
    RealAudioHeader& h = *header;
    ByteCursor in(data, length);
    if (!ReadCommonFields(in, h, 4)) return false;
    in.Skip(4);
    h.sampleRate = in.ReadU16();
    in.Skip(2);
    h.bitsPerSample = in.ReadU16();
    h.channels = in.ReadU16();
    if (in.ReadU8() == 4) in.Skip(4);
    if (in.ReadU8() == 4) h.codecFourCC = in.ReadU32();
    in.Skip(3);
    if (!in.Ok()) return false;
    // Version 4 gives neither a sub-packet size nor an interleave pattern,
    // so a super-block of several packets could not be cut into frames.
    if (h.subPacketHeight > 1) return false;
    // Equal timestamps are spaced by F x 60 000 / bytesPerMinute.
    if (h.bytesPerMinute == 0) return false;
    h.subPacketHeight = 1;
    return true;
}

// Version 5, after the common part:
//   44  2  sub-packet size s     46  4  not used
//   50  2  sample rate           52  2  not used
//   54  2  actual sample rate    56  2  not used
//   58  2  bits per sample       60  2  channels
//   62  4  interleaver name (not used)
//   66  4  codec FourCC          70  1  interleaved flag (not used)
//   71  2  not used              73  1  explicit-pattern flag
//   74  2n the pattern, n 16-bit entries, only when the flag is set
//   next 4 codec data length L, then L bytes of codec data
// n = F x h / s with h as read. Entry k names the interleaving unit that
// output unit k takes: with c = F / s units per frame, entry t is unit
// t mod c of packet t / c of the super-block.
bool RealAudioTrack::ParseRa5Header(const uint8_t* data, uint32_t length) noexcept {
    if (data == nullptr || length < 74) return false;
    header.reset(new (std::nothrow) RealAudioHeader);
    if (!header) return false;
    RealAudioHeader& h = *header;
    ByteCursor in(data, length);
    if (!ReadCommonFields(in, h, 5)) return false;
    h.subPacketSize = in.ReadU16();
    in.Skip(4);
    h.sampleRate = in.ReadU16();
    in.Skip(2);
    h.actualSampleRate = in.ReadU16();
    in.Skip(2);
    h.bitsPerSample = in.ReadU16();
    h.channels = in.ReadU16();
    in.Skip(4);
    h.codecFourCC = in.ReadU32();
    in.Skip(3);
    h.explicitPattern = in.ReadU8() != 0;
    if (!in.Ok()) return false;

    if (h.bytesPerMinute == 0) return false;
    // s is a divisor and c = F / s the number of units per frame. A frame
    // must be whole units, or the pattern would cut bytes of the next row
    // (or past the buffer) into a frame.
    const uint32_t frameSize = h.frameSize;
    const uint32_t unitSize = h.subPacketSize;
    if (unitSize == 0 || frameSize % unitSize != 0 || frameSize / unitSize == 0) return false;
    const uint32_t units = frameSize / unitSize;
    const uint32_t heightRead = h.subPacketHeight;
    if (heightRead > 1 && frameSize * heightRead > kMaxSuperBlockBytes) return false;
    // F x h fits in 32 bits (both are 16-bit), and since s divides F the
    // length is exactly h x c: every entry must lie below it.
    h.patternLength = frameSize * heightRead / unitSize;
    const uint32_t n = h.patternLength;
    if (n > 0) {
        h.pattern.reset(new (std::nothrow) uint32_t[n]);
        if (!h.pattern) return false;
    }
    if (h.explicitPattern) {
        if (n > in.Remaining() / 2) return false;
        for (uint32_t i = 0; i < n; ++i) {
            const uint32_t entry = in.ReadU16();
            if (entry >= n) return false;
            h.pattern[i] = entry;
        }
    } else {
        // Each column takes the even rows 0, 2, 4, ... below h, then the odd
        // rows 1, 3, 5, ... below h; the columns follow each other 0, 1, 2...
        // (A height of 1 has no odd rows: its pattern is 0, 1, ..., c - 1.)
        uint32_t row = 0;
        uint32_t column = 0;
        bool oddPass = false;
        for (uint32_t i = 0; i < n; ++i) {
            h.pattern[i] = row * units + column;
            row += 2;
            if (row >= heightRead) {
                if (!oddPass && heightRead > 1) {
                    row = 1;
                    oddPass = true;
                } else {
                    row = 0;
                    oddPass = false;
                    ++column;
                }
            }
        }
    }
    h.codecDataLength = in.ReadU32();
    if (!in.Ok() || h.codecDataLength > in.Remaining()) return false;
    // The codec header reports sizeof(AudioCodecHeader) + L.
    if (h.codecDataLength > UINT32_MAX - sizeof(AudioCodecHeader)) return false;
    if (h.codecDataLength > 0) {
        h.codecData.reset(new (std::nothrow) uint8_t[h.codecDataLength]);
        if (!h.codecData) return false;
        std::memcpy(h.codecData.get(), in.Bytes(h.codecDataLength), h.codecDataLength);
    }
    if (h.subPacketHeight == 0) h.subPacketHeight = 1;
    return true;
}

bool RealAudioTrack::UsesAudioUnits() const noexcept { return header && singlePacket; }

// ---------------------------------------------------------------------------
// Scanner side
// ---------------------------------------------------------------------------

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
                // What lies before the new candidate goes, but for what came
                // after the landing key frame: it is kept in case the
                // timestamps say nothing (see EndHold).
                DropHeldBefore(heldAfterKey);
                heldCandidate = entry;
                if (keyQueued && heldAfterKey == nullptr) heldAfterKey = entry;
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

void RealAudioTrack::Queue(AudioPacketEntry* entry) noexcept {
    ++queuedEntries;
    queue.Append(entry, *this);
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
    if (landingMs != kNoTimestamp) keyQueued = true;
}

// The video has gone well past the landing while every audio sample since
// is stamped no later than it: timestamps that say nothing (some writers
// stamp all audio alike). The queue then begins where the audio lies next
// to the landing key frame in the file, or at the candidate if that comes
// first.
void RealAudioTrack::EndHold() noexcept {
    if (landingMs == kNoTimestamp) return;
    landingMs = kNoTimestamp;
    AudioPacketEntry* first = heldCandidate;
    for (AudioPacketEntry* e = heldHead; e != nullptr; e = e->next.load(std::memory_order_relaxed)) {
        if (e == heldCandidate || e == heldAfterKey) {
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
    heldAfterKey = nullptr;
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
    heldAfterKey = nullptr;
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

bool RealAudioTrack::WaitForRoom() noexcept { return reader != nullptr && reader->WaitForRoom(this); }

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
    const AudioPacketEntry* e = consumedEntry != nullptr
                                    ? consumedEntry->next.load(std::memory_order_relaxed)
                                    : queue.FeedHead();
    uint32_t following = 0;
    for (; e != nullptr && following < blockHeight; e = e->next.load(std::memory_order_relaxed)) ++following;
    return following < blockHeight;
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

bool RealAudioTrack::TailTimestamp(uint32_t* timestampMs) const noexcept {
    // Entries are given back only under trackLock: holding it keeps the
    // tail we load (or a newer one) queued while we read it. Without it the
    // scanner could append, the caller consume, and the old tail go back to
    // the pool between our load and our read.
    platform::LockGuard guard(trackLock);
    const AudioPacketEntry* tail = queue.Tail();
    if (tail == nullptr) return false;
    if (timestampMs != nullptr) *timestampMs = tail->timestampMs;
    return true;
}

void RealAudioTrack::Reset() noexcept {
    platform::LockGuard guard(trackLock);
    DropQueue();
    cursorEntry = nullptr;
    blockHead = nullptr;
    consumedEntry = nullptr;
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

// ---------------------------------------------------------------------------
// Caller side
// ---------------------------------------------------------------------------

// The entry at an absolute index, and the first entry of its super-block.
// A walk forward starts at the cursor, anything else at the head (whose
// index, the base, is a multiple of h).
bool RealAudioTrack::FindEntry(uint32_t index, AudioPacketEntry** found,
                               AudioPacketEntry** block) const noexcept {
    const uint32_t blockStart = index - index % blockHeight;
    AudioPacketEntry* entry;
    AudioPacketEntry* first = nullptr;
    uint32_t i;
    if (cursorEntry != nullptr && blockHead != nullptr && index >= cursorIndex) {
        entry = cursorEntry;
        i = cursorIndex;
        if (blockStart <= cursorIndex) first = blockHead;  // the cursor's own block
    } else {
        entry = queue.Head();
        i = releasedCount;
    }
    for (;;) {
        if (entry == nullptr) return false;
        if (i == blockStart) first = entry;
        if (i == index) break;
        entry = entry->next.load(std::memory_order_acquire);
        ++i;
    }
    assert(first != nullptr);
    if (first == nullptr) return false;
    *found = entry;
    *block = first;
    return true;
}

void RealAudioTrack::MarkConsumed(AudioPacketEntry* entry, uint32_t index) noexcept {
    consumedEntry = entry;
    consumedIndex = index;
    if (reader != nullptr) reader->NotifyConsumed(this, entry->next.load(std::memory_order_acquire) == nullptr);
}

// Reads the h packets of the super-block that starts at `block` (absolute
// index blockStart) into workBuffer, one row of F bytes each. A row reads
// min(payload, F) bytes; whatever a row does not receive (a short packet, or
// a row whose packet is missing at the end of the data) is zero, so no frame
// byte comes from another packet or from an earlier block.
//
// A host may ask to retry any read. The rows read before the one that asked
// stay in workBuffer, and the next load of the same block goes on at that
// row, so a host that answers CALLBACK_RETRY now and then (even once per
// load) still lets every load complete. Nothing else moves on a retry.
uint32_t RealAudioTrack::LoadSuperBlock(AudioPacketEntry* block, uint32_t blockStart) noexcept {
    const uint32_t frameSize = header->frameSize;
    // Loaded before counting: once set, no further entry will come.
    const bool ended = endOfData.load(std::memory_order_acquire);
    uint32_t rows = 0;
    for (const AudioPacketEntry* e = block; e != nullptr && rows < blockHeight;
         e = e->next.load(std::memory_order_acquire)) {
        ++rows;
    }
    // The rest of the block is still being scanned: nothing is touched yet.
    if (rows < blockHeight && !ended) return ERR_RETRY;
    // The rows of another block (or none) are in the buffer: start afresh.
    // Until the load completes, no block is marked as loaded.
    if (partialBlockIndex != blockStart || partialBlockOffset != block->offset) {
        partialBlockIndex = blockStart;
        partialBlockOffset = block->offset;
        partialRows = 0;
    }
    loadedBlockOffset = kNoTimestamp;
    const AudioPacketEntry* entry = block;
    for (uint32_t i = 0; i < partialRows; ++i) entry = entry->next.load(std::memory_order_acquire);
    for (uint32_t i = partialRows; i < rows; ++i) {
        uint8_t* row = workBuffer.get() + i * frameSize;
        const uint32_t want = entry->size < frameSize ? entry->size : frameSize;
        if (want > 0) {
            uint32_t length = want;
            const uint32_t result = reader->ReadAt(row, entry->offset, &length);
            if (result == READAT_RETRY) return ERR_RETRY;  // rows 0 .. i-1 stay
            if (result != READAT_OK || length < want) {
                ForgetPartialLoad();
                return ERR_END_OF_STREAM;
            }
        }
        std::memset(row + want, 0, frameSize - want);
        partialRows = i + 1;
        entry = entry->next.load(std::memory_order_acquire);
    }
    std::memset(workBuffer.get() + rows * frameSize, 0, (blockHeight - rows) * frameSize);
    ForgetPartialLoad();
    loadedBlockOffset = block->offset;
    return ERR_NONE;
}

void RealAudioTrack::ForgetPartialLoad() noexcept {
    partialBlockIndex = kNoTimestamp;
    partialBlockOffset = kNoTimestamp;
    partialRows = 0;
}

// Writes the sample of `entry` (absolute index `index`, super-block starting
// at `block`) into the caller's buffer: an AudioSampleHeader, then the
// payload. A failure leaves the queue, the cursor and consumedEntry as they
// were; the caller's buffer may hold part of the sample.
uint32_t RealAudioTrack::ReadSample(SampleRecord* sample, AudioPacketEntry* entry, uint32_t index,
                                    AudioPacketEntry* block) noexcept {
    sample->filled = 1;
    const uint32_t payloadLength = singlePacket ? entry->size : header->frameSize;
    if (payloadLength > UINT32_MAX - sizeof(AudioSampleHeader)) return ERR_FAILED;
    sample->size = static_cast<uint32_t>(sizeof(AudioSampleHeader)) + payloadLength;
    if (sample->buffer == nullptr) return ERR_NONE;
    auto* out = static_cast<uint8_t*>(sample->buffer);
    uint8_t* payload = out + sizeof(AudioSampleHeader);
    // Cleared whole: on a 64-bit host the record has padding, which would
    // otherwise carry stack bytes into the caller's buffer.
    AudioSampleHeader sampleHeader;
    std::memset(&sampleHeader, 0, sizeof sampleHeader);
    sampleHeader.payload = payload;
    sampleHeader.payloadLength = payloadLength;
    sampleHeader.timestamp = entry->timestampMs;
    sampleHeader.reserved = 0xFFFFFFFF;
    std::memcpy(out, &sampleHeader, sizeof sampleHeader);
    if (reader == nullptr) return ERR_END_OF_STREAM;

    if (singlePacket) {
        if (payloadLength > 0) {
            uint32_t length = payloadLength;
            const uint32_t result = reader->ReadAt(payload, entry->offset, &length);
            if (result == READAT_RETRY) return ERR_RETRY;
            // A shorter delivery is the end of the file: never half a sample.
            if (result != READAT_OK || length < payloadLength) return ERR_END_OF_STREAM;
        }
        MarkConsumed(entry, index);
        return ERR_NONE;
    }

    if (block->offset != loadedBlockOffset) {
        const uint32_t loaded = LoadSuperBlock(block, index - index % blockHeight);
        if (loaded != ERR_NONE) return loaded;
    }
    // The parser guarantees s divides F, so c units of s bytes make the
    // frame, and every pattern entry is below h x c: the source offset
    // F x (t / c) + s x (t mod c) plus s stays inside the F x h buffer.
    const RealAudioHeader& h = *header;
    const uint32_t unitSize = h.subPacketSize;
    const uint32_t units = h.frameSize / unitSize;
    const uint32_t j = index % blockHeight;
    for (uint32_t k = 0; k < units; ++k) {
        const uint32_t t = h.pattern[j * units + k];
        const uint32_t source = h.frameSize * (t / units) + unitSize * (t % units);
        std::memcpy(payload + unitSize * k, workBuffer.get() + source, unitSize);
    }
    // The last frame of a super-block serves the block in full.
    if (j == blockHeight - 1) MarkConsumed(entry, index);
    return ERR_NONE;
}

uint32_t RealAudioTrack::GetSampleByIndex(SampleRecord* sample) noexcept {
    if (sample == nullptr) return ERR_INVALID_ARG;
    platform::LockGuard guard(trackLock);
    if (reader != nullptr && reader->IsSeeking()) return ERR_RETRY;
    const uint32_t index = sample->index;
    if (index < releasedCount) return ERR_FAILED;  // given back already
    // Loaded before the walk: a missing entry seen after it means the end.
    const bool ended = endOfData.load(std::memory_order_acquire);
    AudioPacketEntry* entry = nullptr;
    AudioPacketEntry* block = nullptr;
    if (!FindEntry(index, &entry, &block)) return ended ? ERR_END_OF_STREAM : ERR_RETRY;
    sample->timestamp = entry->timestampMs;
    const uint32_t result = ReadSample(sample, entry, index, block);
    // Only a delivered sample moves the cursor; a size query leaves it.
    if (result == ERR_NONE && sample->buffer != nullptr) {
        cursorEntry = entry;
        cursorIndex = index;
        blockHead = block;
        blockIndex = index - index % blockHeight;
    }
    return result;
}

// The first sample at or after the wanted time. A time at or before one
// that was given back has no answer any more (the sample it names is gone),
// rather than a later sample in its place.
uint32_t RealAudioTrack::GetSampleByTime(SampleRecord* sample) noexcept {
    if (sample == nullptr) return ERR_INVALID_ARG;
    platform::LockGuard guard(trackLock);
    const bool ended = endOfData.load(std::memory_order_acquire);
    const uint32_t wanted = sample->timestamp;
    uint32_t index = releasedCount;
    if (anyReleased && wanted <= releasedUpToMs) {
        sample->index = index;
        return ERR_FAILED;
    }
    AudioPacketEntry* entry = queue.Head();
    AudioPacketEntry* block = entry;
    AudioPacketEntry* match = nullptr;
    while (entry != nullptr) {
        AudioPacketEntry* next = entry->next.load(std::memory_order_acquire);
        // While the scan runs the newest entry is never returned by time:
        // the scan may still queue an earlier match after it once
        // timestamps restart. Once it has ended, the newest is final.
        if (next == nullptr && !ended) break;
        if (entry->timestampMs >= wanted) {
            match = entry;
            break;
        }
        entry = next;
        ++index;
        if (index % blockHeight == 0) block = entry;
    }
    sample->index = index;
    if (match == nullptr) return ended ? ERR_FAILED : ERR_RETRY;
    const uint32_t result = ReadSample(sample, match, index, block);
    // A match moves the cursor, also for a size query, so that the next
    // request by index walks on from here.
    if (result == ERR_NONE) {
        cursorEntry = match;
        cursorIndex = index;
        blockHead = block;
        blockIndex = index - index % blockHeight;
    }
    return result;
}

// Preview's pull: the head's sample, removed once delivered (a null buffer
// reports the size and removes it too). Interleaved: the frames of the head
// super-block in order, each once; then the block is given back.
uint32_t RealAudioTrack::NextSample(SampleRecord* sample) noexcept {
    if (sample == nullptr) return ERR_INVALID_ARG;
    platform::LockGuard guard(trackLock);
    AudioPacketEntry* head = queue.Head();
    if (head == nullptr) return kNothingQueued;
    if (singlePacket) {
        sample->timestamp = head->timestampMs;
        const uint32_t result = ReadSample(sample, head, releasedCount, head);
        if (result != ERR_NONE) return result;
        GiveBackHead(1);
        return ERR_NONE;
    }
    const bool ended = endOfData.load(std::memory_order_acquire);
    uint32_t rows = 0;
    AudioPacketEntry* entry = nullptr;
    for (AudioPacketEntry* e = head; e != nullptr && rows < blockHeight;
         e = e->next.load(std::memory_order_acquire)) {
        if (rows == pulledFrames) entry = e;
        ++rows;
    }
    // The scanner must read on until the block is whole. A short last block
    // (the data ended) is served as far as it goes and then stays queued, so
    // the base remains a multiple of h.
    if ((rows < blockHeight && !ended) || entry == nullptr) return kNothingQueued;
    const uint32_t index = releasedCount + pulledFrames;
    sample->timestamp = entry->timestampMs;
    const uint32_t result = ReadSample(sample, entry, index, head);
    if (result != ERR_NONE) return result;
    if (++pulledFrames == blockHeight) {
        pulledFrames = 0;
        GiveBackHead(blockHeight);
    }
    return ERR_NONE;
}

// ---------------------------------------------------------------------------
// Parameters
// ---------------------------------------------------------------------------

uint32_t RealAudioTrack::SetParameter(uint32_t id, uintptr_t value) noexcept {
    if (id != PARAM_TIME_MARK) return RealTrack::SetParameter(id, value);
    platform::LockGuard guard(trackLock);
    if (value == 0) {
        uint32_t tail = 0;
        timeMark = TailTimestamp(&tail) ? tail : 0;
    } else if (value == 1) {
        timeMark = 0;
    }
    return ERR_NONE;
}

uint32_t RealAudioTrack::GetParameter(uint32_t id, void* out) noexcept {
    switch (id) {
        case PARAM_DURATION:
            if (out == nullptr) return ERR_INVALID_ARG;
            PutWord(out, 0, static_cast<uint32_t>(durationTicks));
            PutWord(out, 1, static_cast<uint32_t>(durationTicks >> 32));
            return ERR_NONE;
        case PARAM_TIME_MARK: {
            if (out == nullptr) return ERR_INVALID_ARG;
            platform::LockGuard guard(trackLock);
            PutWord(out, 0, timeMark);
            return ERR_NONE;
        }
        case PARAM_AUDIO_FORMAT:
        case PARAM_AUDIO_CHANNELS:
        case PARAM_AUDIO_SAMPLE_RATE:
        case PARAM_CODEC_HEADER:
        case PARAM_CODEC_TYPE:
        case PARAM_CODEC_FOURCC:
        case PARAM_BYTE_RATE:
            break;
        default:
            return ERR_WRONG_PARAM_ID;
    }
    if (!header) return ERR_WRONG_PARAM_ID;
    if (out == nullptr) return ERR_INVALID_ARG;
    const RealAudioHeader& h = *header;
    const uint32_t rate = h.actualSampleRate != 0 ? h.actualSampleRate : h.sampleRate;
    switch (id) {
        case PARAM_AUDIO_FORMAT:
            PutWord(out, 0, rate);
            PutWord(out, 1, h.channels);
            PutWord(out, 2, h.bitsPerSample);
            break;
        case PARAM_AUDIO_CHANNELS:
            PutWord(out, 0, h.channels);
            break;
        case PARAM_AUDIO_SAMPLE_RATE:
            PutWord(out, 0, rate);
            break;
        case PARAM_CODEC_TYPE:
            PutWord(out, 0, ZUREALREAD_CODEC_TYPE_AUDIO);
            break;
        case PARAM_CODEC_FOURCC:
            PutWord(out, 0, h.codecFourCC);
            break;
        case PARAM_BYTE_RATE:
            PutWord(out, 0, h.bytesPerMinute / 60);
            break;
        case PARAM_CODEC_HEADER: {
            auto* request = static_cast<CodecHeaderRequest*>(out);
            request->size = static_cast<uint32_t>(sizeof(AudioCodecHeader)) + h.codecDataLength;
            if (request->buffer == nullptr) break;
            auto* bytes = static_cast<uint8_t*>(request->buffer);
            AudioCodecHeader record;
            std::memset(&record, 0, sizeof record);  // padding included, as above
            record.format = bytes + offsetof(AudioCodecHeader, sampleRate);
            record.codecFourCC = h.codecFourCC;
            record.reserved0 = 0;
            record.reserved1 = 0;
            record.sampleRate = h.sampleRate;
            record.actualSampleRate = h.actualSampleRate;
            record.bitsPerSample = h.bitsPerSample;
            record.channels = h.channels;
            record.formatValue = kFormatValue;
            record.codecFlavor = h.codecFlavor;
            record.subPacketSize = h.subPacketSize;
            record.codedFrameSize = h.codedFrameSize;
            record.codecDataLength = h.codecDataLength;
            record.codecData = bytes + sizeof(AudioCodecHeader);
            std::memcpy(bytes, &record, sizeof record);
            if (h.codecDataLength > 0) {
                std::memcpy(bytes + sizeof(AudioCodecHeader), h.codecData.get(), h.codecDataLength);
            }
            break;
        }
        default:
            break;
    }
    return ERR_NONE;
}

uint32_t RealAudioTrack::GetInfo(TrackInfoRecord* record) noexcept {
    if (record == nullptr || !header) return ERR_INVALID_ARG;
    record->trackType = ZUREALREAD_TRACK_AUDIO;
    record->codecType = ZUREALREAD_CODEC_TYPE_AUDIO;
    record->reserved = 0;
    record->durationMs = static_cast<uint32_t>(static_cast<double>(durationTicks) * 0.0001);
    record->sizeFigure = uint32_t(header->bitsPerSample) * header->sampleRate;
    return ERR_NONE;
}

}  // namespace zurealread

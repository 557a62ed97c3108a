// The RealAudio track's caller side: samples by index, by time and in
// preview order, a super-block loaded and cut into frames through the
// interleave pattern. The header is parsed in real_audio_header.cpp, the
// queue is fed in real_audio_queue.cpp.
#include "tracks/real_audio_track.h"

#include <cassert>
#include <cstring>
#include <new>

namespace zurealread {
namespace {

constexpr uint32_t kMsPerMinute = 60000;

}  // namespace

RealAudioTrack::RealAudioTrack(uint8_t stream, uint32_t durationMs, const uint8_t* typeSpecific,
                               uint32_t length, FileBytes* bytes) noexcept
    : RealTrack(false, stream, durationMs, bytes) {
    if (!ParseTypeSpecific(typeSpecific, length)) return;
    // A stream of access units is served unit by unit whatever its height.
    const uint32_t height = header->accessUnits ? 1 : header->subPacketHeight;
    const uint32_t frameSize = header->frameSize;
    if (!PlanSampleCuts(*header, height == 1, cuts)) {
        header.reset();
        return;
    }
    if (height > 1) {
        // The parser has bounded F x h by kMaxSuperBlockBytes. A track that
        // cannot hold its super-block cannot cut any frame: it keeps no
        // header and serves its packets whole, like any other unusable one.
        workBufferSize = frameSize * height;
        workBuffer.reset(new (std::nothrow) uint8_t[workBufferSize]);
        if (!workBuffer) {
            workBufferSize = 0;
            for (AudioSampleCut& cut : cuts) cut.usable = false;
            header.reset();
            return;
        }
    }
    // The header's own pattern is the default where it can cut the stream.
    layout = cuts[kLayoutPattern].usable ? kLayoutPattern : kLayoutDecoders;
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

// Entries are given back only under trackLock: holding it keeps the tail we
// load (or a newer one) queued while we read it. Without it the scanner
// could append, the caller consume, and the old tail go back to the pool
// between our load and our read.
bool RealAudioTrack::TailTimestampLocked(uint32_t* timestampMs) const noexcept {
    const AudioPacketEntry* tail = queue.Tail();
    if (tail == nullptr) return false;
    if (timestampMs != nullptr) *timestampMs = tail->timestampMs;
    return true;
}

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
    awaitingByTime.store(false, std::memory_order_relaxed);
    // A consumption serves the entry's whole super-block: h samples.
    room.NoteConsumed(blockHeight, entry->next.load(std::memory_order_acquire) == nullptr);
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
Status RealAudioTrack::LoadSuperBlock(AudioPacketEntry* block, uint32_t blockStart) noexcept {
    const uint32_t frameSize = header->frameSize;
    // Loaded before counting: once set, no further entry will come.
    const bool ended = endOfData.load(std::memory_order_acquire);
    uint32_t rows = 0;
    for (const AudioPacketEntry* e = block; e != nullptr && rows < blockHeight;
         e = e->next.load(std::memory_order_acquire)) {
        ++rows;
    }
    // The rest of the block is still being scanned: nothing is touched yet.
    if (rows < blockHeight && !ended) return Status::NotYet;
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
            const Status read = source->ReadAt(row, entry->offset, &length);
            if (read == Status::Retry) return Status::Retry;  // rows 0 .. i-1 stay
            if (read != Status::Done || length < want) {
                ForgetPartialLoad();
                return Status::Unreadable;
            }
        }
        std::memset(row + want, 0, frameSize - want);
        partialRows = i + 1;
        entry = entry->next.load(std::memory_order_acquire);
    }
    std::memset(workBuffer.get() + rows * frameSize, 0, (blockHeight - rows) * frameSize);
    // Sipro is reordered as a whole super-block; the frames are then its
    // rows as they stand.
    if (cuts[layout].swapNibbleBlocks) SwapSiproNibbleBlocks(workBuffer.get(), workBufferSize);
    ForgetPartialLoad();
    loadedBlockOffset = block->offset;
    return Status::Done;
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
Status RealAudioTrack::ReadSample(SampleRecord* sample, AudioPacketEntry* entry, uint32_t index,
                                  AudioPacketEntry* block) noexcept {
    sample->filled = 1;
    const uint32_t payloadLength = singlePacket ? entry->size : header->frameSize;
    if (payloadLength > UINT32_MAX - sizeof(AudioSampleHeader)) return Status::Refused;
    sample->size = static_cast<uint32_t>(sizeof(AudioSampleHeader)) + payloadLength;
    if (sample->buffer == nullptr) return Status::Done;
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
    if (source == nullptr) return Status::Unreadable;

    if (singlePacket) {
        if (payloadLength > 0) {
            uint32_t length = payloadLength;
            const Status read = source->ReadAt(payload, entry->offset, &length);
            if (read == Status::Retry) return Status::Retry;
            // A shorter delivery is the end of the file: never half a sample.
            if (read != Status::Done || length < payloadLength) return Status::Unreadable;
            if (cuts[layout].swapNibbleBlocks) SwapSiproNibbleBlocks(payload, payloadLength);
        }
        MarkConsumed(entry, index);
        return Status::Done;
    }

    if (block->offset != loadedBlockOffset) {
        const Status loaded = LoadSuperBlock(block, index - index % blockHeight);
        if (loaded != Status::Done) return loaded;
    }
    // A usable cut has c units of u bytes making F, and every pattern entry
    // below h x c (PlanSampleCuts): the source offset F x (t / c) +
    // u x (t mod c) plus u stays inside the F x h buffer.
    const AudioSampleCut& cut = cuts[layout];
    const uint32_t frameSize = header->frameSize;
    const uint32_t j = index % blockHeight;
    for (uint32_t k = 0; k < cut.units; ++k) {
        const uint32_t i = j * cut.units + k;
        const uint32_t t = cut.pattern != nullptr ? cut.pattern[i] : i;
        const uint32_t source = frameSize * (t / cut.units) + cut.unitBytes * (t % cut.units);
        std::memcpy(payload + cut.unitBytes * k, workBuffer.get() + source, cut.unitBytes);
    }
    // The last frame of a super-block serves the block in full.
    if (j == blockHeight - 1) MarkConsumed(entry, index);
    return Status::Done;
}

uint32_t RealAudioTrack::GetSampleByIndex(SampleRecord* sample) noexcept {
    if (sample == nullptr) return ERR_INVALID_ARG;
    platform::LockGuard guard(trackLock);
    const uint32_t index = sample->index;
    if (index < releasedCount) return ERR_FAILED;  // given back already
    // Loaded before the walk: a missing entry seen after it means the end.
    const bool ended = endOfData.load(std::memory_order_acquire);
    AudioPacketEntry* entry = nullptr;
    AudioPacketEntry* block = nullptr;
    if (!FindEntry(index, &entry, &block)) return ended ? ERR_END_OF_STREAM : ERR_RETRY;
    sample->timestamp = entry->timestampMs;
    const Status read = ReadSample(sample, entry, index, block);
    // Only a delivered sample moves the cursor; a size query leaves it.
    if (read == Status::Done && sample->buffer != nullptr) {
        cursorEntry = entry;
        cursorIndex = index;
        blockHead = block;
        blockIndex = index - index % blockHeight;
    }
    return SampleCode(read);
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
    if (match == nullptr) {
        if (ended) return ERR_FAILED;
        awaitingByTime.store(true, std::memory_order_relaxed);
        return ERR_RETRY;
    }
    awaitingByTime.store(false, std::memory_order_relaxed);
    const Status read = ReadSample(sample, match, index, block);
    // A match moves the cursor, also for a size query, so that the next
    // request by index walks on from here.
    if (read == Status::Done) {
        cursorEntry = match;
        cursorIndex = index;
        blockHead = block;
        blockIndex = index - index % blockHeight;
    }
    return ByTimeCode(read);
}

// Preview's pull: the head's sample, removed once delivered (a null buffer
// reports the size and removes it too). Interleaved: the frames of the head
// super-block in order, each once; then the block is given back.
Status RealAudioTrack::NextSample(SampleRecord* sample) noexcept {
    if (sample == nullptr) return Status::Refused;
    platform::LockGuard guard(trackLock);
    AudioPacketEntry* head = queue.Head();
    if (head == nullptr) return Status::NotYet;
    if (singlePacket) {
        sample->timestamp = head->timestampMs;
        const Status read = ReadSample(sample, head, releasedCount, head);
        if (read != Status::Done) return read;
        GiveBackHead(1);
        return Status::Done;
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
    if ((rows < blockHeight && !ended) || entry == nullptr) return Status::NotYet;
    const uint32_t index = releasedCount + pulledFrames;
    sample->timestamp = entry->timestampMs;
    const Status read = ReadSample(sample, entry, index, head);
    if (read != Status::Done) return read;
    if (++pulledFrames == blockHeight) {
        pulledFrames = 0;
        GiveBackHead(blockHeight);
    }
    return Status::Done;
}

uint32_t RealAudioTrack::SetParameter(uint32_t id, uintptr_t value) noexcept {
    if (id == PARAM_AUDIO_LAYOUT) {
        if (!header) return ERR_WRONG_PARAM_ID;
        if (value >= kLayoutCount) return ERR_INVALID_ARG;
        if (!cuts[value].usable) return ERR_FAILED;
        platform::LockGuard guard(trackLock);
        if (layout != value) {
            layout = static_cast<uint32_t>(value);
            // The super-block held was cut for the other layout (Sipro's is
            // reordered in place); the rows of a partial load are still the
            // file's own.
            loadedBlockOffset = kNoTimestamp;
        }
        return ERR_NONE;
    }
    if (id != PARAM_TIME_MARK) return RealTrack::SetParameter(id, value);
    platform::LockGuard guard(trackLock);
    if (value == 0) {
        uint32_t tail = 0;
        timeMark = TailTimestampLocked(&tail) ? tail : 0;
    } else if (value == 1) {
        timeMark = 0;
    }
    return ERR_NONE;
}

}  // namespace zurealread

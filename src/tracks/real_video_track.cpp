#include "tracks/real_video_track.h"

#include <cassert>
#include <cstddef>
#include <cstring>
#include <new>
#include <utility>

#include "io/block_pool.h"
#include "io/byte_cursor.h"
#include "reader/real_file_reader.h"
#include "tracks/frame_type_probe.h"

namespace zurealread {
namespace {

// On the 32-bit target the records written into caller buffers are byte for
// byte the layouts decoders take: a 28-byte sample header, 8-byte segment
// entries and a 40-byte codec header. On wider hosts the address fields are
// whole pointers and every size below is the struct's sizeof.
static_assert(sizeof(VideoSegmentEntry) == 8, "segment entries are two words");
static_assert(sizeof(void*) != 4 || sizeof(VideoSampleHeader) == 28, "VideoSampleHeader layout");
static_assert(sizeof(void*) != 4 ||
                  (offsetof(VideoSampleHeader, data) == 4 &&
                   offsetof(VideoSampleHeader, timestamp) == 8 &&
                   offsetof(VideoSampleHeader, reserved0) == 12 &&
                   offsetof(VideoSampleHeader, flags) == 14 &&
                   offsetof(VideoSampleHeader, reserved1) == 16 &&
                   offsetof(VideoSampleHeader, segmentCount) == 20 &&
                   offsetof(VideoSampleHeader, segments) == 24),
              "VideoSampleHeader field offsets");
static_assert(sizeof(void*) != 4 || sizeof(VideoCodecHeader) == 40, "VideoCodecHeader layout");
static_assert(sizeof(void*) != 4 ||
                  (offsetof(VideoCodecHeader, headerSize) == 4 &&
                   offsetof(VideoCodecHeader, formatTag) == 8 &&
                   offsetof(VideoCodecHeader, codecFourCC) == 12 &&
                   offsetof(VideoCodecHeader, width) == 16 &&
                   offsetof(VideoCodecHeader, height) == 18 &&
                   offsetof(VideoCodecHeader, bitCount) == 20 &&
                   offsetof(VideoCodecHeader, extraValue1) == 22 &&
                   offsetof(VideoCodecHeader, extraValue2) == 24 &&
                   offsetof(VideoCodecHeader, unused) == 26 &&
                   offsetof(VideoCodecHeader, frameRate) == 28 &&
                   offsetof(VideoCodecHeader, codecDataLength) == 32 &&
                   offsetof(VideoCodecHeader, codecData) == 36),
              "VideoCodecHeader field offsets");

constexpr uint32_t kWorkBufferStep = 65536;
// The fixed part of the type-specific header, up to the codec data.
constexpr uint32_t kVideoHeaderFixedBytes = 26;
constexpr uint8_t kKeyFrameFlag = 0x80;
// The sample size shares its word with ZUREALREAD_KEY_FRAME_BIT.
constexpr uint64_t kMaxSampleBytes = 0x7FFFFFFF;
constexpr uint32_t kCodecTypeVideo = ZUREALREAD_CODEC_TYPE_VIDEO;

// Caller buffers carry no alignment promise, and fields not named are not
// to be written: every field goes in on its own.
template <typename T>
void Put(uint8_t* base, size_t offset, T value) {
    std::memcpy(base + offset, &value, sizeof value);
}

uint32_t CodeFromReadAt(uint32_t result) {
    return result == READAT_RETRY ? ERR_RETRY : ERR_END_OF_STREAM;
}

}  // namespace

RealVideoTrack::RealVideoTrack(uint8_t stream, uint32_t durationMs, const uint8_t* typeSpecific,
                               uint32_t length, RealFileReader* owner) noexcept
    : RealTrack(true, stream, durationMs, owner) {
    // A track without a usable header still queues and serves frames:
    // nothing on the sample path reads the header.
    ParseTypeSpecific(typeSpecific, length);
    workBuffer.reset(new (std::nothrow) uint8_t[kWorkBufferStep]);
    workBufferSize = workBuffer ? kWorkBufferStep : 0;
}

RealVideoTrack::~RealVideoTrack() {
    ClearPending();
    DropQueue();
}

// The RealVideo type-specific header, big-endian:
//
//   offset size field
//        0    4 headerSize       bytes of this header, codec data included
//        4    4 formatTag        kept as read
//        8    4 codecFourCC      "RVTR" is reported as "RV20", "RVT2" as "RV30"
//       12    2 width
//       14    2 height
//       16    2 bitCount         bits per pixel
//       18    2 extraValue1      passed on to the decoder, not interpreted
//       20    2 extraValue2      likewise
//       22    4 frameRate        16.16 fixed point
//       26    n codecData        n = headerSize - 26
//
// Data that start with "MLTI" describe a multirate stream, whose real header
// follows elsewhere: no header is made from them.
bool RealVideoTrack::ParseTypeSpecific(const uint8_t* data, uint32_t length) noexcept {
    if (data == nullptr || length < 4 || LoadU32BE(data) == FourCC('M', 'L', 'T', 'I')) {
        return false;
    }
    header.reset(new (std::nothrow) RealVideoHeader());
    if (!header) return false;
    // Data of 4 to 25 bytes leave an all-zero header: the stream is served,
    // its properties read as 0.
    if (length < kVideoHeaderFixedBytes) return false;

    ByteCursor in(data, length);
    RealVideoHeader& h = *header;
    h.headerSize = in.ReadU32();
    h.formatTag = in.ReadU32();
    h.codecFourCC = in.ReadU32();
    h.width = in.ReadU16();
    h.height = in.ReadU16();
    h.bitCount = in.ReadU16();
    h.extraValue1 = in.ReadU16();
    h.extraValue2 = in.ReadU16();
    h.frameRate = in.ReadU32();
    if (!in.Ok()) return false;  // cannot happen: 26 bytes were there
    if (h.codecFourCC == FourCC('R', 'V', 'T', 'R')) h.codecFourCC = FourCC('R', 'V', '2', '0');
    if (h.codecFourCC == FourCC('R', 'V', 'T', '2')) h.codecFourCC = FourCC('R', 'V', '3', '0');

    // codecDataLength always says what codecData holds, so that the codec
    // header's size can neither wrap nor promise bytes that are not there.
    // headerSize stays as read, for the decoder to see.
    h.codecDataLength = 0;
    if (h.headerSize < kVideoHeaderFixedBytes) return true;
    const uint32_t wanted = h.headerSize - kVideoHeaderFixedBytes;
    if (wanted == 0 || wanted > in.Remaining() ||
        wanted > UINT32_MAX - uint32_t(sizeof(VideoCodecHeader))) {
        return true;
    }
    h.codecData.reset(new (std::nothrow) uint8_t[wanted]);
    if (!h.codecData) return true;
    std::memcpy(h.codecData.get(), in.Bytes(wanted), wanted);
    h.codecDataLength = wanted;
    return true;
}

// ---------------------------------------------------------------------------
// Scanner side
// ---------------------------------------------------------------------------

void RealVideoTrack::AddFragment(uint32_t timestampMs, uint8_t flags, uint16_t packetCount,
                                 uint32_t offset, uint32_t size) noexcept {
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
    frame->packetCount = packetCount;
    frame->fragmentCount = 0;
    frame->firstFragment = nullptr;
    frame->next.store(nullptr, std::memory_order_relaxed);
    pendingFrame = frame;
    if (interpolateTimestamps) Interpolate(frame, timestampMs);
    AppendFragment(frame, offset, size);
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
void RealVideoTrack::CommitFrame(VideoFrameEntry* frame) noexcept {
    if (frame == nullptr) return;
    if (frame->firstFragment == nullptr) {
        DiscardFrame(frame);  // every fragment was dropped: nothing to serve
        return;
    }
    queue.Append(frame, *this);
}

bool RealVideoTrack::WaitForRoom() noexcept { return reader != nullptr && reader->WaitForRoom(this); }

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

void RealVideoTrack::Reset() noexcept {
    platform::LockGuard guard(trackLock);
    // A preview reader has no end-of-scan step: its pending frame is still
    // set here, and would otherwise be lost to the pools on every seek.
    ClearPending();
    DropQueue();
    runStart = nullptr;
    runCount = 0;
    cursorEntry = nullptr;
    consumedEntry = nullptr;
    cursorIndex = 0;
    indexBase = 0;
    anyReleased = false;
    releasedUpToMs = 0;
    lastTimestamp.store(kNoTimestamp, std::memory_order_relaxed);
    endOfData.store(false, std::memory_order_release);
}

bool RealVideoTrack::TailTimestamp(uint32_t* timestampMs) const noexcept {
    // Frames are given back only under trackLock, so the frame we load stays
    // queued while we read its timestamp.
    platform::LockGuard guard(trackLock);
    const VideoFrameEntry* tail = queue.Tail();
    if (tail == nullptr || timestampMs == nullptr) return false;
    *timestampMs = tail->timestampMs.load(std::memory_order_relaxed);
    return true;
}

// ---------------------------------------------------------------------------
// Caller side, every walk under trackLock
// ---------------------------------------------------------------------------

// The queued frame at an absolute index (at least indexBase), or null when it
// is not queued yet. Walks on from the cursor when it lies at or before it.
VideoFrameEntry* RealVideoTrack::FrameAt(uint32_t index) const noexcept {
    VideoFrameEntry* e;
    uint32_t steps;
    if (cursorEntry != nullptr && index >= cursorIndex) {
        e = cursorEntry;
        steps = index - cursorIndex;
    } else {
        e = queue.Head();
        steps = index - indexBase;
    }
    for (; e != nullptr && steps > 0; --steps) e = e->next.load(std::memory_order_acquire);
    return e;
}

uint32_t RealVideoTrack::GetSampleByIndex(SampleRecord* sample) noexcept {
    if (sample == nullptr) return ERR_INVALID_ARG;
    platform::LockGuard guard(trackLock);
    if (reader != nullptr && reader->IsSeeking()) return ERR_RETRY;
    const uint32_t index = sample->index;
    if (index < indexBase) return ERR_FAILED;  // given back: never another frame
    // Loaded before the walk: the scanner sets it after its last link, so a
    // walk that follows it sees every frame there will be.
    const bool ended = endOfData.load(std::memory_order_acquire);
    VideoFrameEntry* frame = FrameAt(index);
    if (frame == nullptr) return ended ? ERR_END_OF_STREAM : ERR_RETRY;
    sample->timestamp = frame->timestampMs.load(std::memory_order_relaxed);
    const uint32_t code = ReadSample(sample, frame);
    // A size query or a failed read leaves the cursor where it was.
    if (code == ERR_NONE && sample->buffer != nullptr) {
        cursorEntry = frame;
        cursorIndex = index;
    }
    return code;
}

// The first frame at or after the wanted time. A time at or before a frame
// that was given back has no answer any more, rather than a later frame in
// its place.
uint32_t RealVideoTrack::GetSampleByTime(SampleRecord* sample) noexcept {
    if (sample == nullptr) return ERR_INVALID_ARG;
    platform::LockGuard guard(trackLock);
    const bool ended = endOfData.load(std::memory_order_acquire);
    uint32_t index = indexBase;
    if (anyReleased && sample->timestamp <= releasedUpToMs) {
        sample->index = index;
        return ERR_FAILED;
    }
    // While the scan runs the newest frame is never chosen: interpolation
    // may still rewrite its timestamp, so only frames with a successor are
    // known to be in place. Once the scan has ended the newest is final.
    VideoFrameEntry* chosen = nullptr;
    for (VideoFrameEntry* e = queue.Head(); e != nullptr;) {
        VideoFrameEntry* next = e->next.load(std::memory_order_acquire);
        if (next == nullptr && !ended) break;
        if (e->timestampMs.load(std::memory_order_relaxed) >= sample->timestamp) {
            chosen = e;
            break;
        }
        ++index;
        e = next;
    }
    sample->index = index;
    if (chosen == nullptr) return ended ? ERR_FAILED : ERR_RETRY;
    const uint32_t code = ReadSample(sample, chosen);
    if (code == ERR_NONE) {  // also for a size query: the cursor marks what was found
        cursorEntry = chosen;
        cursorIndex = index;
    }
    return code;
}

// Preview: the head frame, which then leaves the queue whatever the buffer.
// Runs on the feeding thread (the caller's, inside ScanUntilSample), which is
// why it may touch runStart.
uint32_t RealVideoTrack::NextSample(SampleRecord* sample) noexcept {
    if (sample == nullptr) return ERR_INVALID_ARG;
    platform::LockGuard guard(trackLock);
    VideoFrameEntry* head = queue.Head();
    if (head == nullptr) return kNothingQueued;
    sample->timestamp = head->timestampMs.load(std::memory_order_relaxed);
    const uint32_t code = ReadSample(sample, head);
    if (code != ERR_NONE) return code;  // the frame stays queued
    // Every pointer that named the old head moves off it.
    if (cursorEntry == head) cursorEntry = nullptr;
    if (consumedEntry == head) consumedEntry = nullptr;
    if (runStart == head) {
        runStart = nullptr;
        runCount = 0;
    }
    bool first = true;
    indexBase += queue.GiveBack([&first](const VideoFrameEntry&) { return std::exchange(first, false); },
                                &RealVideoTrack::GiveBackFrame, /*mayTakeTail=*/true);
    return ERR_NONE;
}

// The common last step of the fetches. The sample is the header, one
// segment entry per fragment collected (which may differ from the packet
// count the file gives), then the fragments back to back.
uint32_t RealVideoTrack::ReadSample(SampleRecord* sample, VideoFrameEntry* frame) noexcept {
    sample->filled = 1;
    // The table gets one entry per fragment in the list, counted here, so
    // that it can never be sized apart from what is written into it.
    uint64_t dataLength = 0;
    uint32_t segmentCount = 0;
    for (const VideoFragmentEntry* f = frame->firstFragment; f != nullptr; f = f->next) {
        dataLength += f->size;
        ++segmentCount;
    }
    assert(segmentCount == frame->fragmentCount);
    const uint64_t total = sizeof(VideoSampleHeader) +
                           uint64_t(segmentCount) * sizeof(VideoSegmentEntry) + dataLength;
    if (total > kMaxSampleBytes) return ERR_FAILED;
    sample->size = static_cast<uint32_t>(total);

    if (sample->buffer != nullptr) {
        auto* out = static_cast<uint8_t*>(sample->buffer);
        uint8_t* segments = out + sizeof(VideoSampleHeader);
        uint8_t* data = segments + size_t(segmentCount) * sizeof(VideoSegmentEntry);
        Put<uint32_t>(out, offsetof(VideoSampleHeader, dataLength), uint32_t(dataLength));
        Put<void*>(out, offsetof(VideoSampleHeader, data), data);
        Put<uint32_t>(out, offsetof(VideoSampleHeader, timestamp),
                      frame->timestampMs.load(std::memory_order_relaxed));
        Put<uint16_t>(out, offsetof(VideoSampleHeader, reserved0), 0);
        Put<uint16_t>(out, offsetof(VideoSampleHeader, flags),
                      uint16_t(frame->flags & ~kKeyFrameFlag));
        Put<uint32_t>(out, offsetof(VideoSampleHeader, reserved1), 0);
        Put<uint32_t>(out, offsetof(VideoSampleHeader, segmentCount), segmentCount);
        Put<void*>(out, offsetof(VideoSampleHeader, segments), segments);
        uint32_t within = 0;
        uint8_t* entry = segments;
        for (const VideoFragmentEntry* f = frame->firstFragment; f != nullptr; f = f->next) {
            const VideoSegmentEntry segment = {1, within};
            std::memcpy(entry, &segment, sizeof segment);
            entry += sizeof segment;
            within += f->size;
        }
        const uint32_t code = AssembleFrame(frame, data, uint32_t(dataLength));
        if (code != ERR_NONE) return code;
        consumedEntry = frame;
        if (reader != nullptr) reader->NotifyConsumed(this, frame->next.load(std::memory_order_acquire) == nullptr);
    }
    if (frame->flags & kKeyFrameFlag) sample->size |= ZUREALREAD_KEY_FRAME_BIT;
    return ERR_NONE;
}

// Reads the frame's bytes with one ReadAt: a frame of one fragment straight
// into the caller's buffer, one of several as the span from its first to its
// last byte into workBuffer (packet headers and other streams' packets
// included), from which the fragments are copied out.
uint32_t RealVideoTrack::AssembleFrame(const VideoFrameEntry* frame, uint8_t* destination,
                                       uint32_t dataLength) noexcept {
    const VideoFragmentEntry* first = frame->firstFragment;
    if (first == nullptr || reader == nullptr) {
        assert(first != nullptr);  // frames without fragments are never queued
        return ERR_FAILED;
    }
    if (first->next == nullptr) {
        if (dataLength == 0) return ERR_NONE;
        uint32_t delivered = dataLength;
        const uint32_t result = reader->ReadAt(destination, first->offset, &delivered);
        if (result != READAT_OK) return CodeFromReadAt(result);
        return delivered < dataLength ? ERR_END_OF_STREAM : ERR_NONE;
    }

    const VideoFragmentEntry* last = first;
    while (last->next != nullptr) last = last->next;
    const uint64_t spanEnd = uint64_t(last->offset) + last->size;
    if (last->offset < first->offset || spanEnd - first->offset > UINT32_MAX) {
        assert(false && "fragments arrive in file order");
        return ERR_FAILED;
    }
    const uint32_t span = static_cast<uint32_t>(spanEnd - first->offset);
    for (const VideoFragmentEntry* f = first; f != nullptr; f = f->next) {
        if (f->offset < first->offset || uint64_t(f->offset - first->offset) + f->size > span) {
            assert(false && "fragments arrive in file order");
            return ERR_FAILED;
        }
    }
    if (span > workBufferSize) {
        // Grows in whole steps and never shrinks, so that reallocation is
        // rare. The old buffer goes first: it is too small to be of use.
        const uint64_t grown = (uint64_t(span) + kWorkBufferStep - 1) / kWorkBufferStep * kWorkBufferStep;
        workBuffer.reset();
        workBufferSize = 0;
        if (grown > UINT32_MAX) return ERR_FAILED;
        workBuffer.reset(new (std::nothrow) uint8_t[size_t(grown)]);
        if (!workBuffer) return ERR_FAILED;
        workBufferSize = static_cast<uint32_t>(grown);
    }
    if (span > 0) {
        uint32_t delivered = span;
        const uint32_t result = reader->ReadAt(workBuffer.get(), first->offset, &delivered);
        if (result != READAT_OK) return CodeFromReadAt(result);
        if (delivered < span) return ERR_END_OF_STREAM;
    }
    for (const VideoFragmentEntry* f = first; f != nullptr; f = f->next) {
        if (f->size != 0) std::memcpy(destination, workBuffer.get() + (f->offset - first->offset), f->size);
        destination += f->size;
    }
    return ERR_NONE;
}

int32_t RealVideoTrack::IsKeyFrame(uint32_t index) noexcept {
    platform::LockGuard guard(trackLock);
    if (index < indexBase) return 0;
    const VideoFrameEntry* e = queue.Head();
    for (uint32_t steps = index - indexBase; e != nullptr && steps > 0; --steps) {
        e = e->next.load(std::memory_order_acquire);
    }
    return e != nullptr && (e->flags & kKeyFrameFlag) ? 1 : 0;
}

// Direction 1: the first key frame after `index` (the frame at index itself
// is not considered). Direction -1: the last key frame at or before `index`;
// -1 when none is held up to there (none was queued, or it was given back):
// never a frame that is not a key frame. -2 while the answer may still be
// scanned, -1 once the scan has ended or for any other direction.
int32_t RealVideoTrack::NextKeyFrame(uint32_t index, int32_t direction) noexcept {
    if (direction != 1 && direction != -1) return -1;
    platform::LockGuard guard(trackLock);
    const bool ended = endOfData.load(std::memory_order_acquire);
    const int32_t notFound = ended ? -1 : -2;
    if (direction == 1) {
        const VideoFrameEntry* e;
        uint32_t i;
        if (index < indexBase) {
            // Every frame still queued lies after the given-back index.
            e = queue.Head();
            i = indexBase;
        } else {
            const VideoFrameEntry* at = FrameAt(index);
            if (at == nullptr) return notFound;
            e = at->next.load(std::memory_order_acquire);
            i = index + 1;
        }
        for (; e != nullptr; e = e->next.load(std::memory_order_acquire), ++i) {
            if (e->flags & kKeyFrameFlag) return static_cast<int32_t>(i);
        }
        return notFound;
    }
    // Every frame at or before an index below the base has been given back.
    if (index < indexBase) return -1;
    int32_t remembered = -1;
    uint32_t i = indexBase;
    for (const VideoFrameEntry* e = queue.Head(); e != nullptr;
         e = e->next.load(std::memory_order_acquire), ++i) {
        if (e->flags & kKeyFrameFlag) remembered = static_cast<int32_t>(i);
        if (static_cast<int32_t>(i) >= static_cast<int32_t>(index)) return remembered;
    }
    return notFound;
}

// ---------------------------------------------------------------------------
// Parameters and information
// ---------------------------------------------------------------------------

uint32_t RealVideoTrack::SetParameter(uint32_t id, uintptr_t value) noexcept {
    if (id != PARAM_TIME_MARK) return RealTrack::SetParameter(id, value);
    platform::LockGuard guard(trackLock);
    if (value == 0) {
        const VideoFrameEntry* tail = queue.Tail();
        timeMark = tail != nullptr ? tail->timestampMs.load(std::memory_order_relaxed) : 0;
    } else if (value == 1) {
        timeMark = 0;
    }
    return ERR_NONE;
}

uint32_t RealVideoTrack::GetParameter(uint32_t id, void* out) noexcept {
    if (out == nullptr) return ERR_INVALID_ARG;
    auto* words = static_cast<uint8_t*>(out);
    const RealVideoHeader* h = header.get();
    switch (id) {
        case PARAM_VIDEO_SIZE:
            if (h == nullptr) return ERR_WRONG_PARAM_ID;
            Put<uint32_t>(words, 0, h->width);
            Put<uint32_t>(words, 4, h->height);
            return ERR_NONE;
        case PARAM_VIDEO_WIDTH:
            if (h == nullptr) return ERR_WRONG_PARAM_ID;
            Put<uint32_t>(words, 0, h->width);
            return ERR_NONE;
        case PARAM_VIDEO_HEIGHT:
            if (h == nullptr) return ERR_WRONG_PARAM_ID;
            Put<uint32_t>(words, 0, h->height);
            return ERR_NONE;
        case PARAM_VIDEO_FRAME_RATE:
            if (h == nullptr) return ERR_WRONG_PARAM_ID;
            Put<uint32_t>(words, 0, h->frameRate >> 16);
            return ERR_NONE;
        case PARAM_CODEC_TYPE:
            if (h == nullptr) return ERR_WRONG_PARAM_ID;
            Put<uint32_t>(words, 0, kCodecTypeVideo);
            return ERR_NONE;
        case PARAM_CODEC_FOURCC:
            if (h == nullptr) return ERR_WRONG_PARAM_ID;
            Put<uint32_t>(words, 0, h->codecFourCC);
            return ERR_NONE;
        case PARAM_CODEC_HEADER: {
            if (h == nullptr) return ERR_NONE;  // nothing written
            auto* request = static_cast<CodecHeaderRequest*>(out);
            const uint32_t length = h->codecDataLength;
            request->size = uint32_t(sizeof(VideoCodecHeader)) + length;
            if (request->buffer == nullptr) return ERR_NONE;
            auto* b = static_cast<uint8_t*>(request->buffer);
            // The word at the start points at the header fields that follow
            // it; `unused` is left as the caller had it.
            Put<void*>(b, offsetof(VideoCodecHeader, format), b + offsetof(VideoCodecHeader, headerSize));
            Put<uint32_t>(b, offsetof(VideoCodecHeader, headerSize), h->headerSize);
            Put<uint32_t>(b, offsetof(VideoCodecHeader, formatTag), h->formatTag);
            Put<uint32_t>(b, offsetof(VideoCodecHeader, codecFourCC), h->codecFourCC);
            Put<uint16_t>(b, offsetof(VideoCodecHeader, width), h->width);
            Put<uint16_t>(b, offsetof(VideoCodecHeader, height), h->height);
            Put<uint16_t>(b, offsetof(VideoCodecHeader, bitCount), h->bitCount);
            Put<uint16_t>(b, offsetof(VideoCodecHeader, extraValue1), h->extraValue1);
            Put<uint16_t>(b, offsetof(VideoCodecHeader, extraValue2), h->extraValue2);
            Put<uint32_t>(b, offsetof(VideoCodecHeader, frameRate), h->frameRate);
            Put<uint32_t>(b, offsetof(VideoCodecHeader, codecDataLength), length);
            Put<void*>(b, offsetof(VideoCodecHeader, codecData), b + sizeof(VideoCodecHeader));
            if (length != 0) std::memcpy(b + sizeof(VideoCodecHeader), h->codecData.get(), length);
            return ERR_NONE;
        }
        case PARAM_DURATION:
            Put<uint32_t>(words, 0, uint32_t(durationTicks));
            Put<uint32_t>(words, 4, uint32_t(durationTicks >> 32));
            return ERR_NONE;
        case PARAM_TIME_MARK: {
            platform::LockGuard guard(trackLock);
            Put<uint32_t>(words, 0, timeMark);
            return ERR_NONE;
        }
        default:
            return ERR_WRONG_PARAM_ID;
    }
}

uint32_t RealVideoTrack::GetInfo(TrackInfoRecord* record) noexcept {
    if (record == nullptr || !header) return ERR_INVALID_ARG;
    record->trackType = ZUREALREAD_TRACK_VIDEO;
    record->codecType = kCodecTypeVideo;
    record->reserved = 0;
    // Whole milliseconds of the 100 ns duration; the same value as the
    // double-precision product with 0.0001, truncated, without its range
    // concerns.
    record->durationMs = static_cast<uint32_t>(durationTicks / kTicksPerMs);
    // One uncompressed picture, in 32-bit unsigned arithmetic as decoders
    // compute it.
    record->sizeFigure =
        uint32_t(header->width) * uint32_t(header->height) * uint32_t(header->bitCount) / 8;
    return ERR_NONE;
}

int32_t RealVideoTrack::FrameType(const VideoSampleHeader* sample) const noexcept {
    if (!header || sample == nullptr) return 2;
    return ProbeFrameType(header->codecData.get(), header->codecDataLength,
                          static_cast<const uint8_t*>(sample->data), sample->dataLength);
}

}  // namespace zurealread

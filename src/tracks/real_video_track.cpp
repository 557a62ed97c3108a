// The RealVideo track's caller side: frames by index, by time, by key-frame
// navigation and in preview order, each assembled into a decoder sample
// with one read. The header is parsed in real_video_header.cpp, the queue
// is fed in real_video_queue.cpp.
#include "tracks/real_video_track.h"

#include <cassert>
#include <cstddef>
#include <cstring>
#include <new>
#include <utility>

#include "tracks/caller_buffer.h"

namespace zurealread {
namespace {

constexpr uint32_t kWorkBufferStep = 65536;
constexpr uint8_t kKeyFrameFlag = 0x80;
// The sample size shares its word with ZUREALREAD_KEY_FRAME_BIT.
constexpr uint64_t kMaxSampleBytes = 0x7FFFFFFF;

}  // namespace

RealVideoTrack::RealVideoTrack(uint8_t stream, uint32_t durationMs, const uint8_t* typeSpecific,
                               uint32_t length, FileBytes* bytes) noexcept
    : RealTrack(true, stream, durationMs, bytes) {
    // A track without a usable header still queues and serves frames:
    // nothing on the sample path reads the header.
    ParseTypeSpecific(typeSpecific, length);
    if (header) timingLayout = TimingLayoutOf(header->codecFourCC);
    workBuffer.reset(new (std::nothrow) uint8_t[kWorkBufferStep]);
    workBufferSize = workBuffer ? kWorkBufferStep : 0;
}

RealVideoTrack::~RealVideoTrack() {
    ClearPending();
    DropQueue();
}

// Frames are given back only under trackLock, so the frame we load stays
// queued while we read its timestamp.
bool RealVideoTrack::TailTimestampLocked(uint32_t* timestampMs) const noexcept {
    const VideoFrameEntry* tail = queue.Tail();
    if (tail == nullptr || timestampMs == nullptr) return false;
    *timestampMs = tail->timestampMs.load(std::memory_order_relaxed);
    return true;
}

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
    const uint32_t index = sample->index;
    if (index < indexBase) return ERR_FAILED;  // given back: never another frame
    // Loaded before the walk: the scanner sets it after its last link, so a
    // walk that follows it sees every frame there will be.
    const bool ended = endOfData.load(std::memory_order_acquire);
    VideoFrameEntry* frame = FrameAt(index);
    if (frame == nullptr) return ended ? ERR_END_OF_STREAM : ERR_RETRY;
    sample->timestamp = frame->timestampMs.load(std::memory_order_relaxed);
    const Status read = ReadSample(sample, frame);
    // A size query or a failed read leaves the cursor where it was.
    if (read == Status::Done && sample->buffer != nullptr) {
        cursorEntry = frame;
        cursorIndex = index;
    }
    return SampleCode(read);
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
    if (chosen == nullptr) {
        if (ended) return ERR_FAILED;
        awaitingByTime.store(true, std::memory_order_relaxed);
        return ERR_RETRY;
    }
    awaitingByTime.store(false, std::memory_order_relaxed);
    const Status read = ReadSample(sample, chosen);
    if (read == Status::Done) {  // also for a size query: the cursor marks what was found
        cursorEntry = chosen;
        cursorIndex = index;
    }
    return ByTimeCode(read);
}

// Preview: the head frame, which then leaves the queue whatever the buffer.
// Runs on the feeding thread (the caller's, inside ScanUntilSample), which is
// why it may touch runStart.
Status RealVideoTrack::NextSample(SampleRecord* sample) noexcept {
    if (sample == nullptr) return Status::Refused;
    platform::LockGuard guard(trackLock);
    VideoFrameEntry* head = queue.Head();
    if (head == nullptr) return Status::NotYet;
    sample->timestamp = head->timestampMs.load(std::memory_order_relaxed);
    const Status read = ReadSample(sample, head);
    if (read != Status::Done) return read;  // the frame stays queued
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
    return Status::Done;
}

// The common last step of the fetches. The sample is the header, one
// segment entry per fragment collected (which may differ from the packet
// count the file gives), then the fragments back to back.
Status RealVideoTrack::ReadSample(SampleRecord* sample, VideoFrameEntry* frame) noexcept {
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
    if (total > kMaxSampleBytes) return Status::Refused;
    sample->size = static_cast<uint32_t>(total);

    if (sample->buffer != nullptr) {
        auto* out = static_cast<uint8_t*>(sample->buffer);
        uint8_t* segments = out + sizeof(VideoSampleHeader);
        uint8_t* data = segments + size_t(segmentCount) * sizeof(VideoSegmentEntry);
        PutField<uint32_t>(out, offsetof(VideoSampleHeader, dataLength), uint32_t(dataLength));
        PutField<void*>(out, offsetof(VideoSampleHeader, data), data);
        PutField<uint32_t>(out, offsetof(VideoSampleHeader, timestamp),
                      frame->timestampMs.load(std::memory_order_relaxed));
        PutField<uint16_t>(out, offsetof(VideoSampleHeader, reserved0), 0);
        PutField<uint16_t>(out, offsetof(VideoSampleHeader, flags),
                      uint16_t(frame->flags & ~kKeyFrameFlag));
        const uint32_t shownMs = frame->bidirectional ? frame->presentationMs
                                                      : frame->timestampMs.load(std::memory_order_relaxed);
        PutField<uint32_t>(out, offsetof(VideoSampleHeader, presentationTime),
                           presentationTimes ? shownMs : 0);
        PutField<uint32_t>(out, offsetof(VideoSampleHeader, segmentCount), segmentCount);
        PutField<void*>(out, offsetof(VideoSampleHeader, segments), segments);
        uint32_t within = 0;
        uint8_t* entry = segments;
        for (const VideoFragmentEntry* f = frame->firstFragment; f != nullptr; f = f->next) {
            const VideoSegmentEntry segment = {1, within};
            std::memcpy(entry, &segment, sizeof segment);
            entry += sizeof segment;
            within += f->size;
        }
        const Status assembled = AssembleFrame(frame, data, uint32_t(dataLength));
        if (assembled != Status::Done) return assembled;
        consumedEntry = frame;
        awaitingByTime.store(false, std::memory_order_relaxed);
        room.NoteConsumed(1, frame->next.load(std::memory_order_acquire) == nullptr);
    }
    if (frame->flags & kKeyFrameFlag) sample->size |= ZUREALREAD_KEY_FRAME_BIT;
    return Status::Done;
}

// Reads the frame's bytes with one ReadAt: a frame of one fragment straight
// into the caller's buffer, one of several as the span from its first to its
// last byte into workBuffer (packet headers and other streams' packets
// included), from which the fragments are copied out.
Status RealVideoTrack::AssembleFrame(const VideoFrameEntry* frame, uint8_t* destination,
                                     uint32_t dataLength) noexcept {
    const VideoFragmentEntry* first = frame->firstFragment;
    if (first == nullptr || source == nullptr) {
        assert(first != nullptr);  // frames without fragments are never queued
        return Status::Refused;
    }
    if (first->next == nullptr) {
        if (dataLength == 0) return Status::Done;
        uint32_t delivered = dataLength;
        const Status read = source->ReadAt(destination, first->offset, &delivered);
        if (read != Status::Done) return read;
        return delivered < dataLength ? Status::Unreadable : Status::Done;
    }

    const VideoFragmentEntry* last = first;
    while (last->next != nullptr) last = last->next;
    const uint64_t spanEnd = uint64_t(last->offset) + last->size;
    if (last->offset < first->offset || spanEnd - first->offset > UINT32_MAX) {
        assert(false && "fragments arrive in file order");
        return Status::Refused;
    }
    const uint32_t span = static_cast<uint32_t>(spanEnd - first->offset);
    for (const VideoFragmentEntry* f = first; f != nullptr; f = f->next) {
        if (f->offset < first->offset || uint64_t(f->offset - first->offset) + f->size > span) {
            assert(false && "fragments arrive in file order");
            return Status::Refused;
        }
    }
    if (span > workBufferSize) {
        // Grows in whole steps and never shrinks, so that reallocation is
        // rare. The old buffer goes first: it is too small to be of use.
        const uint64_t grown = (uint64_t(span) + kWorkBufferStep - 1) / kWorkBufferStep * kWorkBufferStep;
        workBuffer.reset();
        workBufferSize = 0;
        if (grown > UINT32_MAX) return Status::Refused;
        workBuffer.reset(new (std::nothrow) uint8_t[size_t(grown)]);
        if (!workBuffer) return Status::Refused;
        workBufferSize = static_cast<uint32_t>(grown);
    }
    if (span > 0) {
        uint32_t delivered = span;
        const Status read = source->ReadAt(workBuffer.get(), first->offset, &delivered);
        if (read != Status::Done) return read;
        if (delivered < span) return Status::Unreadable;
    }
    for (const VideoFragmentEntry* f = first; f != nullptr; f = f->next) {
        if (f->size != 0) std::memcpy(destination, workBuffer.get() + (f->offset - first->offset), f->size);
        destination += f->size;
    }
    return Status::Done;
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

uint32_t RealVideoTrack::SetParameter(uint32_t id, uintptr_t value) noexcept {
    if (id == PARAM_PRESENTATION_TIMES) {
        if (value > 1) return ERR_INVALID_ARG;
        platform::LockGuard guard(trackLock);
        presentationTimes = value == 1;
        return ERR_NONE;
    }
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

}  // namespace zurealread

#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "tracks/entry_queue.h"
#include "tracks/frame_type_probe.h"
#include "tracks/real_track.h"

namespace zurealread {

// The bytes of a frame's start that its picture type and time field need.
constexpr uint32_t kPictureHeadBytes = 4;

// One piece of a frame as it lies in the file, from VideoFragmentPool.
struct VideoFragmentEntry {
    uint32_t offset;  // absolute file offset of the fragment's first byte
    uint32_t size;
    VideoFragmentEntry* next;  // next fragment of the same frame, file order
};

// One frame, from VideoFramePool.
struct VideoFrameEntry {
    // Rewritten by the scanner's timestamp interpolation after the frame is
    // queued, read by callers: relaxed, a lone value.
    std::atomic<uint32_t> timestampMs;
    uint8_t flags;         // packet flags; bit 7 marks a key frame
    // A B-frame whose presentation time its own header gave: presentationMs
    // holds it. Any other frame is shown at its timestamp. Both are written
    // before the frame is queued and never change.
    bool bidirectional;
    uint16_t packetCount;  // as the scanner reported with the first fragment
    uint16_t fragmentCount;
    uint32_t presentationMs;
    VideoFragmentEntry* firstFragment;
    // Written by the scanner (release) when it links the next frame; loaded
    // by walkers (acquire).
    std::atomic<VideoFrameEntry*> next;
};

inline uint32_t TimestampOf(const VideoFrameEntry& e) {
    return e.timestampMs.load(std::memory_order_relaxed);
}

// The RealVideo type-specific header.
struct RealVideoHeader {
    uint32_t headerSize = 0;
    uint32_t formatTag = 0;
    uint32_t codecFourCC = 0;
    uint16_t width = 0;
    uint16_t height = 0;
    uint16_t bitCount = 0;
    uint16_t extraValue1 = 0;
    uint16_t extraValue2 = 0;
    uint32_t frameRate = 0;  // 16.16 fixed point
    uint32_t codecDataLength = 0;
    std::unique_ptr<uint8_t[]> codecData;
};

// Serves the RealVideo stream: groups the scanner's fragments into frames,
// smooths timestamps of frames stamped at most 1 ms apart, and assembles a
// decoder sample (header, segment table, frame bytes) with one ReadAt.
class RealVideoTrack final : public RealTrack {
public:
    RealVideoTrack(uint8_t streamNumber, uint32_t durationMs, const uint8_t* typeSpecific,
                   uint32_t length, FileBytes* source) noexcept;
    ~RealVideoTrack() override;

    uint32_t SetParameter(uint32_t id, uintptr_t value) noexcept override;
    uint32_t GetParameter(uint32_t id, void* out) noexcept override;
    uint32_t GetInfo(TrackInfoRecord* record) noexcept override;
    uint32_t GetSampleByIndex(SampleRecord* sample) noexcept override;
    uint32_t GetSampleByTime(SampleRecord* sample) noexcept override;
    int32_t IsKeyFrame(uint32_t index) noexcept override;
    int32_t NextKeyFrame(uint32_t index, int32_t direction) noexcept override;
    Status NextSample(SampleRecord* sample) noexcept override;
    void ResetLocked() noexcept override;
    bool TailTimestampLocked(uint32_t* timestampMs) const noexcept override;
    bool FeedTailTimestamp(uint32_t* timestampMs) const noexcept override {
        const VideoFrameEntry* tail = queue.FeedTail();
        if (tail == nullptr) return false;
        *timestampMs = TimestampOf(*tail);
        return true;
    }
    void FinishScan(bool commit) noexcept override;
    bool CallerHasAll() noexcept override;

    // The picture type of a sample already written into a caller buffer:
    // 0 intra, 1 predicted, 2 bidirectional (also without a header or a
    // sample), -1 not recognised.
    virtual int32_t FrameType(const VideoSampleHeader* sample) const noexcept;

    // Scanner thread: the frame being assembled is given back (the scan
    // lost part of the data after it).
    void DropPendingFrame() noexcept { ClearPending(); }
    // Scanner thread: one fragment, in file order. With hasHead, `head` is
    // its first kPictureHeadBytes bytes (big-endian), which a fragment that
    // starts a frame of RealVideo 3 or 4 needs for the frame's presentation
    // time.
    void AddFragment(uint32_t timestampMs, uint8_t flags, uint16_t packetCount, uint32_t offset,
                     uint32_t size, bool hasHead = false, uint32_t head = 0) noexcept;
    // Whether a fragment stamped timestampMs would start a frame whose first
    // bytes tell its presentation time: the scanner hands those bytes over
    // for such fragments only. Feeding thread.
    bool WantsPictureHead(uint32_t timestampMs) const {
        return timingLayout != TimingLayout::None &&
               !((pendingFrame != nullptr || pendingDropped) &&
                 timestampMs == lastTimestamp.load(std::memory_order_relaxed));
    }

    // Frames of no bytes met so far: damage, never queued. Any thread.
    uint32_t EmptyFrames() const { return emptyFrames.load(std::memory_order_relaxed); }

    const RealVideoHeader* Header() const { return header.get(); }
    // The frame assembly buffer's current size, for tests.
    uint32_t WorkBufferBytes() const { return workBufferSize; }

private:
    bool ParseTypeSpecific(const uint8_t* data, uint32_t length) noexcept;
    bool AppendFragment(VideoFrameEntry* frame, uint32_t offset, uint32_t size) noexcept;
    void Interpolate(VideoFrameEntry* frame, uint32_t timestampMs) noexcept;
    void CommitFrame(VideoFrameEntry* frame) noexcept;
    static bool HoldsBytes(const VideoFrameEntry& frame) noexcept;
    void TimeFromPictureHead(VideoFrameEntry* frame, uint32_t head) noexcept;
    void DiscardFrame(VideoFrameEntry* frame) noexcept;
    // Serves the queue's throttle (see EntryQueue::Append).
    bool GiveBackConsumed() noexcept;
    void GiveBackHead() noexcept;
    void DropQueue() noexcept;
    void ClearPending() noexcept;
    VideoFrameEntry* FrameAt(uint32_t index) const noexcept;
    Status ReadSample(SampleRecord* sample, VideoFrameEntry* frame) noexcept;
    Status AssembleFrame(const VideoFrameEntry* frame, uint8_t* destination,
                         uint32_t dataLength) noexcept;
    static void GiveBackFrame(VideoFrameEntry* frame) noexcept;

    std::unique_ptr<RealVideoHeader> header;
    // The layout of the frames' picture type and time field, from the
    // header's FourCC; fixed at construction.
    TimingLayout timingLayout = TimingLayout::None;
    EntryQueue<VideoFrameEntry> queue;
    // Scanner side: the feeding thread only (and Reset or the destructor,
    // once nothing feeds).
    VideoFrameEntry* pendingFrame = nullptr;
    VideoFragmentEntry* fragmentTail = nullptr;
    // The frame that could not be taken from the pool: fragments that would
    // have joined it are dropped too, instead of starting frames of their own.
    bool pendingDropped = false;
    // Frames of no bytes: written by the feeding thread only, read by any
    // (the damage report); a lone count, relaxed. emptyFramesFrom, feeding
    // side only, is the file offset past the last one counted, so that a
    // part scanned again after a seek counts once. Neither is reset.
    std::atomic<uint32_t> emptyFrames{0};
    uint32_t emptyFramesFrom = 0;
    VideoFrameEntry* runStart = nullptr;
    uint16_t runCount = 0;
    // The last frame that was not a B-frame, in decode order: its stamp as
    // the file gives it and its time field. A B-frame is shown before it.
    bool referenceKnown = false;
    uint32_t referenceMs = 0;
    uint32_t referenceTimeField = 0;
    // Caller side, under trackLock (GiveBackConsumed reads and moves them
    // only while it holds the lock). A null cursor stands at the head.
    VideoFrameEntry* cursorEntry = nullptr;
    VideoFrameEntry* consumedEntry = nullptr;
    // PARAM_PRESENTATION_TIMES: samples carry their presentation time.
    bool presentationTimes = false;
    // Frames given back from the head since the last Reset: the absolute
    // index of the head; and the latest timestamp among them. Under
    // trackLock.
    uint32_t indexBase = 0;
    bool anyReleased = false;
    uint32_t releasedUpToMs = 0;
};

}  // namespace zurealread

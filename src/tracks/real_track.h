#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "io/file_bytes.h"
#include "io/status.h"
#include "platform/lock.h"
#include "tracks/media_track.h"
#include "tracks/queue_throttle.h"

namespace zurealread {

class RealFileReader;

// One entry of a track's time index, from the INDX chunk.
struct TimeIndexEntry {
    uint32_t timestampMs;
    uint32_t offset;  // file offset of the packet at that time
};

constexpr uint32_t kTicksPerMs = 10000;
constexpr uint32_t kNoTimestamp = 0xFFFFFFFF;
// A queue may span this long between its first and its newest entry before
// the scanner waits for the caller to consume.
constexpr uint32_t kQueueSpanMs = 300000;

// What the RealAudio and RealVideo tracks share: where their samples' bytes
// are read, the scan state the data scanner writes, the queue's place at its
// feeder's throttle, the sample cursor, the work buffer, the track lock, the
// time index and PARAM_DISABLE_TRACK.
//
// Which thread touches what, and under which lock: docs/threads.md.
class RealTrack : public MediaTrack {
public:
    // `source`: where the samples' bytes are read (the reader's own
    // handle); null for a track that is never read.
    RealTrack(bool isVideo, uint8_t streamNumber, uint32_t durationMs, FileBytes* source) noexcept;
    ~RealTrack() override;

    uint32_t SetParameter(uint32_t id, uintptr_t value) noexcept override;
    uint32_t GetParameter(uint32_t id, void* out) noexcept override;
    uint32_t GetInfo(TrackInfoRecord* record) noexcept override;
    uint32_t GetSampleByIndex(SampleRecord* sample) noexcept override;
    uint32_t GetSampleByTime(SampleRecord* sample) noexcept override;
    int32_t IsKeyFrame(uint32_t index) noexcept override;
    int32_t NextKeyFrame(uint32_t index, int32_t direction) noexcept override;

    // The synchronous pull of preview mode: Done when a sample was
    // delivered (and removed from the queue), NotYet when the queue holds
    // none yet; Retry, Unreadable or Refused when a queued sample could not
    // be read (it stays queued).
    virtual Status NextSample(SampleRecord* sample) noexcept = 0;

    // Time index. SetIndexSize replaces the index with `count` unfilled
    // entries (false, and no index, when that cannot be allocated).
    virtual bool SetIndexSize(uint32_t count) noexcept;
    virtual TimeIndexEntry* IndexEntryAt(uint32_t i) noexcept;
    // The offset of the first entry stamped exactly timeMs, else of the last
    // entry before it (the first entry for an earlier time); kNoTimestamp
    // without an index.
    virtual uint32_t LookupOffset(uint32_t timeMs) const noexcept;

    // Gives the queue back to the pools and clears the scan state, so that
    // a restarted scan starts afresh. The scanner must not be running.
    // Reset takes trackLock; ResetLocked is for a caller that holds it.
    void Reset() noexcept {
        platform::LockGuard guard(trackLock);
        ResetLocked();
    }
    virtual void ResetLocked() noexcept = 0;

    // The timestamp of the newest queued entry; false when the queue is
    // empty. Caller threads only: it takes trackLock (so that the entry it
    // reads cannot be given back meanwhile), which a scanner never waits
    // for; TailTimestampLocked is for a caller that holds it.
    bool TailTimestamp(uint32_t* timestampMs) const noexcept {
        platform::LockGuard guard(trackLock);
        return TailTimestampLocked(timestampMs);
    }
    virtual bool TailTimestampLocked(uint32_t* timestampMs) const noexcept = 0;
    // The same, on the feeding thread, which owns the tail and needs no lock.
    virtual bool FeedTailTimestamp(uint32_t* timestampMs) const noexcept = 0;

    // Scanner side: true when the caller has been given everything queued,
    // or nothing is queued: only entries not appended yet can serve it. It
    // only try-locks trackLock, and answers false when a caller holds it.
    virtual bool CallerHasAll() noexcept = 0;

    // The scanner's last step for this track: a video track queues (commit)
    // or drops the frame it is still assembling; then endOfData is set.
    virtual void FinishScan(bool commit) noexcept;

    // Keeps only the first `count` entries (index records of an unknown
    // version fill none, so the index is shortened to what was filled).
    void TruncateIndex(uint32_t count) noexcept;
    uint32_t IndexCount() const { return timeIndexCount; }
    // PARAM_INDEX_ENTRY: the entry an IndexEntryRecord asks for. The index
    // is written only while the file opens, so no lock is needed.
    uint32_t GetIndexEntry(void* out) const noexcept;
    // PARAM_HEADER_CHOICE: the three words of headerCount, headerIndex and
    // headerRule.
    uint32_t GetHeaderChoice(void* out) const noexcept;
    // PARAM_BIT_RATE: one word.
    uint32_t GetBitRate(void* out) const noexcept;

    bool Disabled() const { return disabled.load(std::memory_order_relaxed); }
    // True while a request by time waits for a sample not queued yet
    // (see awaitingByTime).
    bool AwaitingByTime() const { return awaitingByTime.load(std::memory_order_relaxed); }

    // Timestamp in ms of the last packet the scanner handed over, or
    // kNoTimestamp. Only the feeding thread touches it while a scan runs
    // (Reset runs after the scanner thread has been joined).
    std::atomic<uint32_t> lastTimestamp{kNoTimestamp};
    // Set by the scanner (release) after its last append; loaded (acquire)
    // by callers, so that a missing entry seen after it means the end.
    std::atomic<bool> endOfData{false};
    // File offset of the DATA chunk that carries the stream.
    uint32_t dataOffset = 0;
    // The average bit rate its MDPR states (PARAM_BIT_RATE); set while the
    // headers are parsed.
    uint32_t averageBitRate = 0;
    // Where that chunk's packets end: the chunk's end when the header walk
    // found its size confirmed (by a chunk header right after it, or by the
    // end of the file), otherwise the end of the file. Set by the parser; a
    // track made without one has no end but the file's.
    uint32_t dataEnd = UINT32_MAX;
    // Where those packets may go on past dataEnd while the file grows (a
    // recording in progress): the end the DATA chunk's size claims beyond
    // the end of the file, UINT32_MAX when the muxer left the size
    // unwritten, 0 when the data end at dataEnd. Set by the parser.
    uint32_t dataGrowsTo = 0;
    // The queue's seat at the throttle of the feeder that fills it, set by
    // QueueThrottle::Seat while nothing feeds; empty when no feeder fills
    // the track (a headers-only open), whose queue then never waits.
    QueueRoom room;
    // Cleared by preview mode: frames keep the timestamps the file gives.
    bool interpolateTimestamps = true;
    // Which of the stream's codec headers the track was built from (see
    // ChooseHeader): how many the type-specific data hold, the one in use
    // and the rule that named it. Set by the parser, read-only after the open.
    uint32_t headerCount = 1;
    uint32_t headerIndex = 0;
    uint32_t headerRule = 0xFFFFFFFF;

protected:
    FileBytes* const source;
    uint32_t cursorIndex = 0;
    uint32_t timingValue = 40;
    std::unique_ptr<uint8_t[]> workBuffer;
    uint32_t workBufferSize = 0;
    uint32_t timeMark = 0;
    std::unique_ptr<TimeIndexEntry[]> timeIndex;
    uint32_t timeIndexCount = 0;
    mutable platform::Lock trackLock;
    // Written by a caller thread, read by the scanner thread per packet: a
    // lone flag with no data behind it, so relaxed ordering is enough.
    std::atomic<bool> disabled{false};
    // Set by a request by time that found no sample it may answer yet:
    // every queued sample is earlier than the time, or only the newest is
    // not, and the newest is never answered by time while the scan runs.
    // Only entries not queued yet can answer it; the throttle reads it to
    // go on appending once nothing is consumed (QueueThrottle::
    // WaitForRoom). Cleared once a request finds a sample, and by
    // Reset. Stored by caller threads under trackLock, loaded by the
    // scanner without it: a lone flag, relaxed.
    std::atomic<bool> awaitingByTime{false};

    friend class RealFileReader;  // Seek holds trackLock across the reset
};

}  // namespace zurealread

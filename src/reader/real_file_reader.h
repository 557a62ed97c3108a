#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "container/data_scanner.h"
#include "container/logical_stream_info.h"
#include "container/packet_header.h"
#include "container/real_audio_frames.h"
#include "io/buffered_stream.h"
#include "io/reader_base.h"
#include "platform/thread.h"
#include "tracks/real_track.h"

namespace zurealread {

// Results of ParseChunk.
enum ChunkResult : uint32_t {
    CHUNK_FAILED = 0,
    CHUNK_CONTINUE = 1,
    CHUNK_HEADERS_DONE = 2,
};

// One text of the content description, the bytes as the file stores them.
// Absent when the file has no CONT chunk or the field's length ran past it.
struct ContentText {
    bool present = false;
    uint16_t length = 0;
    std::unique_ptr<uint8_t[]> bytes;  // null for a length of 0
};
constexpr uint32_t kContentTextCount = 4;

// Everything that belongs to one open file: the tracks (at most one audio
// and one video), the logical-stream records met while parsing, the data
// scanners and the state of seeking.
//
// Lock order, followed everywhere: the trackLock of the track in the first
// slot, then that of the second slot, then readLock (inside ReadAt), and a
// pool's lock innermost. A scanner thread never waits for a track lock: Seek
// holds both while it waits for the scanner threads to end.
class RealFileReader : public ReaderBase {
public:
    RealFileReader() noexcept;
    ~RealFileReader() override;

    // The full open: headers, scanners started, first data waited for.
    uint32_t Open(const uint16_t* name, const FileOperations* ops) noexcept override;
    uint32_t Close() noexcept override;
    uint32_t SetParameter(uint32_t id, uintptr_t value) noexcept override;
    uint32_t GetParameter(uint32_t id, void* out) noexcept override;
    uint32_t GetTrack(int32_t index, MediaTrack** out) noexcept override;
    uint32_t Reserved() noexcept override { return ERR_NONE; }

    // Scanner thread, from a track whose queue spans more than
    // kQueueSpanMs: true after a wait of at most 100 ms (ended early when
    // the caller consumes), false at once when the scanner must stop or runs
    // no thread or the track is disabled, and when nothing is consumed
    // while a request by time waits for more
    // (DataScanner::WaitForConsumption).
    virtual bool WaitForRoom(RealTrack* track) noexcept;
    virtual bool ParseHeaders() noexcept;
    virtual uint32_t ParseChunk(bool* notCounted) noexcept;
    virtual std::unique_ptr<RealTrack>* FreeTrackSlot(bool isVideo) noexcept;
    virtual std::unique_ptr<LogicalStreamInfo>* FreeLogicalSlot(bool isVideo) noexcept;
    virtual bool CreateDeferredTracks() noexcept;
    virtual uint32_t Seek(uint32_t timeMs) noexcept;
    virtual void StopScanners() noexcept;
    // Preview readers only; every other kind answers ERR_INVALID_ARG.
    virtual uint32_t NextFrame(SampleRecord* sample) noexcept;

    // The header-only open with which every open begins.
    uint32_t OpenHeaders(const uint16_t* name, const FileOperations* ops) noexcept;
    // zuRealReadFileOpenFP: OpenHeaders, then every track is marked at its
    // end of data, since no scanner will ever fill its queue.
    uint32_t OpenHeadersOnly(const uint16_t* name, const FileOperations* ops) noexcept;

    LogicalStreamInfo* FindLogical(bool isVideo) const noexcept;
    RealTrack* FindTrackByStream(uint32_t streamNumber) const noexcept;
    RealTrack* FindTrackByKind(bool isVideo) const noexcept;

    // Caller thread, under the track's lock, when an entry of `track` has
    // been consumed: ends the throttle wait of the scanner that feeds it.
    // drained: the entry was the newest queued (see DataScanner::NoteConsumed).
    void NotifyConsumed(const RealTrack* track, bool drained) noexcept;

    bool IsSeeking() const { return seeking.load(std::memory_order_relaxed); }
    // The time the scanners were last positioned at (0 after an open).
    uint32_t SeekTarget() const { return seekTarget.load(std::memory_order_relaxed); }
    int32_t TrackCount() const { return trackCount; }
    RealTrack* TrackAt(int32_t i) const { return i >= 0 && i < 2 ? tracks[i].get() : nullptr; }
    uint32_t FileDuration() const { return fileDuration; }
    uint32_t DataChunkOffset() const { return dataChunkOffset; }

protected:
    bool StartScanners() noexcept;
    bool WaitForFirstData() noexcept;
    // A file that is RealAudio without the container (bareAudio): its rows
    // are queued by frameScanner instead of a data scanner. The full open
    // and the seek, each returning with first data queued.
    uint32_t OpenRealAudioRows() noexcept;
    uint32_t SeekRealAudioRows(uint32_t timeMs) noexcept;

    // Chunk bodies of the header parsers, each entered right after the
    // chunk's tag and size have been read (chunkSize is that size, already
    // known to be at least the 8 bytes of tag and size).
    bool ParseFileProperties(uint32_t chunkSize) noexcept;  // PROP
    // MDPR. logicalTakesOwnDuration: a logical stream starts with its own
    // MDPR's duration (the variant parser leaves it 0 for its physical
    // streams to supply).
    bool ParseMediaProperties(uint32_t chunkSize, bool logicalTakesOwnDuration) noexcept;
    uint32_t ParseDataHeader(uint32_t chunkSize, bool* notCounted) noexcept;  // DATA
    uint32_t ParseIndex(uint32_t chunkStart, uint32_t chunkSize,
                        bool* notCounted) noexcept;  // INDX
    // MDPR through ParseMediaProperties, dropping the stream when its
    // lengths do not fit or lead to no chunk (a ChunkResult).
    uint32_t ParseStreamHeader(uint32_t chunkStart, uint32_t chunkSize) noexcept;
    // MDPR of a MIME type the reader does not know: its t bytes are passed
    // over, and counted as a dropped stream when the type is damaged.
    bool SkipUnknownStream(const char* mime, uint32_t mimeLength, uint32_t t) noexcept;
    bool ParseContentDescription(uint32_t chunkSize) noexcept;                // CONT
    // A file that begins with a RealAudio header instead of ".RMF", entered
    // after its first four bytes.
    bool ParseRealAudioFile() noexcept;
    // PARAM_TITLE ... PARAM_COMMENT: field 0 to 3 of the content description.
    uint32_t GetContentText(uint32_t field, void* out) const noexcept;
    // PARAM_DAMAGE_DETAILS: the scanners' report, the header walk's damage
    // and the tracks' empty frames, as much as the caller's record holds.
    uint32_t GetDamageDetails(void* out) const noexcept;
    // Called with the offset of each plausible chunk header past the first
    // DATA chunk: when the DATA chunk walked just before ends there, the
    // tracks that scan it get that end as their dataEnd.
    void ConfirmDataEnd(uint32_t offset) noexcept;
    // Skips what is left of a chunk of which `consumed` bytes (its header
    // included) have been read; false when the size is below that or the
    // rest does not lie within the file.
    bool SkipChunkRest(uint32_t chunkSize, uint32_t consumed) noexcept;
    // The header walk's recovery (header_parser.cpp). Before the first DATA
    // chunk: reads the chunk header at the stream's position, or finds the
    // next chunk when there is none there (false: not found, or a read
    // failed). *chunkStart moves with the stream.
    bool ChunkHeaderBeforeData(uint32_t* chunkStart, uint32_t* tag, uint32_t* size) noexcept;
    // Searches from `from` for the next chunk the walk knows by its tag and
    // leaves the stream there; false when none is found within the bound.
    bool FindChunk(uint32_t from) noexcept;
    // What lies where a chunk's length says the next one begins, worst
    // first.
    enum class Landing { NoChunk, Chunk, KnownChunk };
    // Whether a chunk header the walk may go on at lies at `offset` (or the
    // file ends there), and whether it is of a kind the walk knows. False
    // on a failed read.
    bool ChunkHeaderAt(uint32_t offset, Landing* landing) noexcept;
    // A chunk that could not be read as it says: the walk goes on where its
    // size leads if a chunk lies there, else at the next chunk found after
    // its header (before DATA) or not at all (past DATA). A ChunkResult.
    uint32_t GoOnAfterDamagedChunk(uint32_t chunkStart, uint32_t chunkSize) noexcept;
    uint32_t GoOnAt(uint32_t offset) noexcept;
    // The three kinds of MDPR stream, entered with the type-specific data
    // (t bytes, known to lie within the file) next in the stream.
    bool ParsePlainStream(bool isVideo, uint16_t stream, uint32_t durationMs, uint32_t t) noexcept;
    bool ParsePhysicalStream(bool isVideo, uint16_t stream, uint32_t durationMs,
                             uint32_t t) noexcept;
    bool ParseLogicalStream(bool isVideo, uint32_t durationMs, uint32_t t) noexcept;
    // The selected physical stream's type-specific data, t bytes next in
    // the stream, become the logical stream's (replacing an earlier capture).
    bool CaptureSelected(LogicalStreamInfo& logical, uint32_t t, uint32_t averageBitRate) noexcept;
    // The physical streams of the logical stream's kind met before it, taken
    // in file order as if they had come after it.
    bool AdoptEarlyPhysicalStreams(LogicalStreamInfo& logical) noexcept;
    // A RealAudioTrack or RealVideoTrack from the header of the
    // type-specific data that `rule` chooses (ChooseHeader; kNoRule for
    // none); null when it cannot be allocated.
    static std::unique_ptr<RealTrack> MakeTrack(bool isVideo, uint8_t stream, uint32_t durationMs,
                                                const uint8_t* typeSpecific, uint32_t length,
                                                uint32_t rule, RealFileReader* owner) noexcept;

    std::unique_ptr<RealTrack> tracks[2];
    int32_t trackCount = 0;
    BufferedStream headerStream;
    uint32_t fileDuration = 0;
    uint32_t dataChunkOffset = 0;
    std::unique_ptr<LogicalStreamInfo> logicalStreams[2];
    // Physical streams met before any logical stream of their kind. Header
    // parse only; emptied at the first DATA chunk.
    PhysicalStreamNotes earlyPhysical;
    // The average bit rate of the MDPR being parsed. Header parse only.
    uint32_t mdprBitRate = 0;
    // The texts of the first CONT chunk: title, author, copyright, comment.
    ContentText contentTexts[kContentTextCount];
    bool contentSeen = false;
    uint32_t fileSize = 0;
    // The last DATA chunk the walk skipped by its size: where it starts and
    // where its size says it ends (0 and 0 once the chunk after it was
    // looked at). Header parse only.
    uint32_t walkedDataStart = 0;
    uint32_t walkedDataEnd = 0;
    // What the header walk went on past (PARAM_DAMAGE_DETAILS). Written by
    // the parse on the opening thread before any scanner exists, and fixed
    // from then on.
    struct HeaderDamage {
        uint32_t resyncs = 0;
        uint32_t streamsDropped = 0;
        uint32_t indexesDropped = 0;
    };
    HeaderDamage headerDamage;
    // Header parse only: where the body of the chunk handled last begins
    // (a search for the next chunk starts there, since its length may be
    // what misled the walk), and where the last search began (each starts
    // further on, so the walk cannot go round).
    uint32_t chunkBodyStart = 0;
    uint32_t searchedFrom = 0;
    std::unique_ptr<DataScanner> scanners[2];
    // Set by ParseRealAudioFile: the file is one RealAudio stream without
    // the container, its data the rows described; fed by frameScanner
    // (full and preview opens) instead of the scanners. frameScanner is
    // set and reset only while no thread feeds a track (the open, Close
    // after every thread has stopped); the feeding thread reads it in
    // WaitForRoom.
    bool bareAudio = false;
    RealAudioRows bareRows;
    std::unique_ptr<RealAudioFrameScanner> frameScanner;
    // The stream numbers every MDPR declares: what a packet's stream number
    // must be for the scanners to take bytes of unknown meaning for one.
    PacketRule packetStreams;
    // Written only while both track locks are held; read by callers under a
    // track lock. Atomic so that a reader outside the lock is still defined.
    std::atomic<bool> seeking{false};
    // Written by Seek while the scanners are stopped; read by the scanner
    // threads' throttle. The thread start orders it; relaxed is enough.
    std::atomic<uint32_t> seekTarget{0};
    // Set by the scanners after each packet while awaitingFirstData is set,
    // so that WaitForFirstData looks again as soon as something was queued.
    // The flag is a lone value written by the caller's thread: relaxed.
    platform::Event firstDataEvent;
    std::atomic<bool> awaitingFirstData{false};
};

// zuRealReadOMAFileOpen: parsing ends at the DATA chunk, and no index is read.
class RealOmaFileReader final : public RealFileReader {
public:
    uint32_t ParseChunk(bool* notCounted) noexcept override;
};

// zuRealReadFileOpenPrvw: keeps one track and reads its frames on the
// caller's thread, without a background thread.
class RealPreviewFileReader final : public RealFileReader {
public:
    uint32_t Open(const uint16_t* name, const FileOperations* ops) noexcept override;
    uint32_t Seek(uint32_t timeMs) noexcept override;
    uint32_t NextFrame(SampleRecord* sample) noexcept override;
};

}  // namespace zurealread

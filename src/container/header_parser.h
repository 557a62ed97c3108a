#pragma once

#include <cstdint>
#include <memory>

#include "container/logical_stream_info.h"
#include "container/packet_header.h"
#include "container/real_audio_frames.h"
#include "io/buffered_stream.h"
#include "io/file_bytes.h"
#include "io/status.h"
#include "tracks/real_track.h"

namespace zurealread {

// One text of the content description, the bytes as the file stores them.
// Absent when the file has no CONT chunk or the field's length ran past it.
struct ContentText {
    bool present = false;
    uint16_t length = 0;
    std::unique_ptr<uint8_t[]> bytes;  // null for a length of 0
};
constexpr uint32_t kContentTextCount = 4;

// What the header walk went on past (PARAM_DAMAGE_DETAILS).
struct HeaderDamage {
    uint32_t resyncs = 0;
    uint32_t streamsDropped = 0;
    uint32_t indexesDropped = 0;
};

// The two sets of rules a header walk can follow.
enum class HeaderRules {
    // Every header chunk the header count covers, DATA chunks passed over
    // by their size, so that the INDX chunks behind the packets are read
    // too; damage before the first DATA chunk is recovered from, and the
    // walk past it ends where it stops finding chunk headers.
    Full,
    // The variant of zuRealReadOMAFileOpen: the first DATA chunk ends the
    // headers, its own header unread and its size not compared with the
    // file's; INDX and CONT are passed over by their size, every chunk
    // counts against the header count, no damage is recovered from, and a
    // logical stream takes its duration from its physical streams only.
    UpToData,
};

// Everything the header chunks say that the reader keeps: at most one audio
// and one video track (the first trackCount slots hold tracks), the file's
// duration (0 without a PROP chunk), the offset of the first DATA chunk (0
// when there is none), the logical-stream records, the content texts, the
// damage the walk went on past and the stream numbers every MDPR declares.
// A RealAudio file without the container (bareAudio) has one audio track,
// whose data are the rows bareRows describes.
struct ParsedHeaders {
    std::unique_ptr<RealTrack> tracks[2];
    int32_t trackCount = 0;
    uint32_t fileDuration = 0;
    uint32_t dataChunkOffset = 0;
    std::unique_ptr<LogicalStreamInfo> logicalStreams[2];
    ContentText contentTexts[kContentTextCount];
    HeaderDamage damage;
    PacketRule packetStreams;
    bool bareAudio = false;
    RealAudioRows bareRows;
};

// Lookups over a pair of track slots of which the first `count` are in use
// (empty slots are passed over): the first track of the kind, or whose
// stream number is the low 8 bits of `streamNumber` (a track keeps only
// those); null when there is none.
RealTrack* FindTrackByKind(const std::unique_ptr<RealTrack> (&tracks)[2], int32_t count,
                           bool isVideo) noexcept;
RealTrack* FindTrackByStream(const std::unique_ptr<RealTrack> (&tracks)[2], int32_t count,
                             uint32_t streamNumber) noexcept;
// The logical-stream record of the kind, or null.
LogicalStreamInfo* FindLogical(const std::unique_ptr<LogicalStreamInfo> (&logical)[2],
                               bool isVideo) noexcept;

// Walks the header chunks of one file from offset 0 through a stream that
// reads nothing but them, and builds the tracks from the stream headers.
// One parser per open: Parse runs once. The tracks it builds are handed
// `owner`, through which they will read their samples; the parser itself
// never calls it.
//
// Single-threaded: it runs on the opening thread before any scanner exists.
class HeaderParser {
public:
    // `headerStream` is bound to the file at offset 0; `fileSize` is the host's
    // answer, against which every length read from the file is checked.
    HeaderParser(BufferedStream& headerStream, uint32_t fileSize, HeaderRules rules,
                 FileBytes* owner) noexcept;

    // Done with what was parsed in *out. Otherwise *out is left as it was,
    // and the answer says why: Malformed for a file that is no RealMedia
    // file or whose walk cannot go on, Unreadable when a read it cannot go
    // on past failed, Refused when memory ran out. A file header of an
    // object version this parser does not know parses to nothing.
    Status Parse(ParsedHeaders* out) noexcept;

private:
    // What lies where a chunk's length says the next one begins, worst
    // first.
    enum class Landing { NoChunk, Chunk, KnownChunk };

    // One chunk, from its tag on: Done when the next chunk follows where
    // the stream stands, End when the headers are complete (the parse
    // succeeds there), otherwise why the parse fails. notCounted is set for
    // a chunk that does not count against the header count. The steps of
    // the chunk walk below answer alike.
    Status ParseChunk(bool* notCounted) noexcept;
    Status ParseChunkUpToData() noexcept;
    // Why a step failed: the stream could not be read, or what was read
    // cannot be walked on from.
    Status Failure() const noexcept {
        return headerStream.Overrun() ? Status::Unreadable : Status::Malformed;
    }

    // Chunk bodies, each entered right after the chunk's tag and size have
    // been read (chunkSize is that size, already known to be at least the
    // 8 bytes of tag and size).
    bool ParseFileProperties(uint32_t chunkSize) noexcept;  // PROP
    // MDPR. logicalTakesOwnDuration: a logical stream starts with its own
    // MDPR's duration (the variant rules leave it 0 for its physical
    // streams to supply).
    bool ParseMediaProperties(uint32_t chunkSize, bool logicalTakesOwnDuration) noexcept;
    Status ParseDataHeader(uint32_t chunkSize, bool* notCounted) noexcept;  // DATA
    Status ParseIndex(uint32_t chunkStart, uint32_t chunkSize,
                      bool* notCounted) noexcept;  // INDX
    // MDPR through ParseMediaProperties, dropping the stream when its
    // lengths do not fit or lead to no chunk.
    Status ParseStreamHeader(uint32_t chunkStart, uint32_t chunkSize) noexcept;
    // MDPR of a MIME type the reader does not know: its t bytes are passed
    // over, and counted as a dropped stream when the type is damaged.
    bool SkipUnknownStream(const char* mime, uint32_t mimeLength, uint32_t t) noexcept;
    bool ParseContentDescription(uint32_t chunkSize) noexcept;  // CONT
    // A file that begins with a RealAudio header instead of ".RMF", entered
    // after its first four bytes (real_audio_file.cpp).
    bool ParseRealAudioFile() noexcept;
    // Called with the offset of each plausible chunk header past the first
    // DATA chunk: when the DATA chunk walked just before ends there, the
    // tracks that scan it get that end as their dataEnd.
    void ConfirmDataEnd(uint32_t offset) noexcept;
    // Skips what is left of a chunk of which `consumed` bytes (its header
    // included) have been read; false when the size is below that or the
    // rest does not lie within the file.
    bool SkipChunkRest(uint32_t chunkSize, uint32_t consumed) noexcept;
    // The recovery of the walk. Before the first DATA chunk: reads the
    // chunk header at the stream's position, or finds the next chunk when
    // there is none there (false: not found, or a read failed).
    // *chunkStart moves with the stream.
    bool ChunkHeaderBeforeData(uint32_t* chunkStart, uint32_t* tag, uint32_t* size) noexcept;
    // Searches from `from` for the next chunk the walk knows by its tag and
    // leaves the stream there; false when none is found within the bound.
    bool FindChunk(uint32_t from) noexcept;
    // Whether a chunk header the walk may go on at lies at `offset` (or the
    // file ends there), and whether it is of a kind the walk knows. False
    // on a failed read.
    bool ChunkHeaderAt(uint32_t offset, Landing* landing) noexcept;
    // A chunk that could not be read as it says: the walk goes on where its
    // size leads if a chunk lies there, else at the next chunk found after
    // its header (before DATA) or not at all (past DATA).
    Status GoOnAfterDamagedChunk(uint32_t chunkStart, uint32_t chunkSize) noexcept;
    Status GoOnAt(uint32_t offset) noexcept;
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
    // Runs once, at the first DATA chunk: every track learns the DATA chunk
    // it scans, and a logical stream with a captured header becomes a track.
    bool CreateDeferredTracks() noexcept;
    // A RealAudioTrack or RealVideoTrack from the header of the
    // type-specific data that `rule` chooses (ChooseHeader; kNoRule for
    // none); null when it cannot be allocated.
    std::unique_ptr<RealTrack> MakeTrack(bool isVideo, uint8_t stream, uint32_t durationMs,
                                         const uint8_t* typeSpecific, uint32_t length,
                                         uint32_t rule) noexcept;
    // The empty slot a new track or logical record of the kind goes into;
    // null when the kind is present already or both slots are full.
    std::unique_ptr<RealTrack>* FreeTrackSlot(bool isVideo) noexcept;
    std::unique_ptr<LogicalStreamInfo>* FreeLogicalSlot(bool isVideo) noexcept;
    RealTrack* TrackOfKind(bool isVideo) const noexcept {
        return FindTrackByKind(parsed.tracks, parsed.trackCount, isVideo);
    }
    LogicalStreamInfo* LogicalOfKind(bool isVideo) const noexcept {
        return FindLogical(parsed.logicalStreams, isVideo);
    }

    BufferedStream& headerStream;
    const uint32_t fileSize;
    const HeaderRules rules;
    FileBytes* const owner;
    // What Parse hands out on success.
    ParsedHeaders parsed;

    // The walk's own state, dropped with the parser.
    // Physical streams met before any logical stream of their kind; emptied
    // at the first DATA chunk.
    PhysicalStreamNotes earlyPhysical;
    // The average bit rate of the MDPR being parsed.
    uint32_t mdprBitRate = 0;
    bool contentSeen = false;  // only the first CONT chunk counts
    // The last DATA chunk the walk skipped by its size: where it starts and
    // where its size says it ends (0 and 0 once the chunk after it was
    // looked at).
    uint32_t walkedDataStart = 0;
    uint32_t walkedDataEnd = 0;
    // Where the body of the chunk handled last begins (a search for the
    // next chunk starts there, since its length may be what misled the
    // walk), and where the last search began (each starts further on, so
    // the walk cannot go round).
    uint32_t chunkBodyStart = 0;
    uint32_t searchedFrom = 0;
};

}  // namespace zurealread

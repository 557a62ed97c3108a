// The header chunk walk: the file header, PROP, DATA, INDX and the chunks
// passed over by size. MDPR lives in media_properties.cpp.
//
// Every multi-byte number is big-endian and unsigned; a chunk tag is four
// ASCII bytes compared as they stand. Every chunk starts with
//
//   0  4  tag
//   4  4  size of the whole chunk, these 8 bytes included
//
// The walk reads each chunk from where the previous one ended as the reader
// understands it (PROP and MDPR by their fields, the rest by their size), so
// a size is trusted only where it is used to skip, and each such use is
// checked against the file first.
//
// Before the first DATA chunk the walk must find the stream headers, so it
// finds its way again where it lands on bytes that are no chunk header (a
// size or length that was damaged, a header overwritten): it looks for the
// next chunk it knows by its tag, from the body of the chunk that led it
// astray, and goes on there (FindChunk). A stream header whose lengths do
// not fit drops its stream; an index whose records do not fit is dropped.
// Each is counted in the damage report (PARAM_DAMAGE_DETAILS), and the file
// opens with what could be read.
//
// Past the first DATA chunk the walk no longer trusts what it lands on: a
// DATA size that is too small or too large, or a header count that counts
// an index the muxer never wrote, puts it inside packet bytes or at the end
// of the file. Everything the tracks need has been read by then, so the walk
// ends, successfully, at the first place that does not hold a plausible
// chunk header (see PlausibleChunkHeader), and the scanner is told to scan
// to the end of the file.
//
// For the same reason a read that fails past the first DATA chunk's header
// ends the walk instead of the open: the index lies behind the packets, at
// the end of the file, which a host that receives the file in order (a
// pipe, a network stream) cannot give before the whole file has come. Such
// a host fails the read, and the file opens without an index.
#include <cassert>
#include <initializer_list>
#include <memory>
#include <new>

#include "container/header_parser.h"

#include "container/chunk_input.h"
#include "container/multi_header.h"
#include "container/real_audio_file.h"
#include "io/byte_cursor.h"
#include "tracks/real_audio_track.h"
#include "tracks/real_video_track.h"

namespace zurealread {
namespace {

constexpr uint32_t kTagFile = FourCC('.', 'R', 'M', 'F');
constexpr uint32_t kTagData = FourCC('D', 'A', 'T', 'A');
constexpr uint32_t kTagProp = FourCC('P', 'R', 'O', 'P');
constexpr uint32_t kTagMdpr = FourCC('M', 'D', 'P', 'R');
constexpr uint32_t kTagCont = FourCC('C', 'O', 'N', 'T');
constexpr uint32_t kTagIndx = FourCC('I', 'N', 'D', 'X');

constexpr uint32_t kChunkHeaderBytes = 8;
// Tag, size and a 16-bit object version.
constexpr uint32_t kVersionedHeaderBytes = 10;
// The file header without its object version.
constexpr uint32_t kShortFileHeaderBytes = 16;
// A DATA header: version 0 adds the packet count and the next DATA offset.
constexpr uint32_t kDataHeaderV0Bytes = 18;
constexpr uint32_t kIndexRecordBytes = 14;
// An INDX header: tag, size, version, record count, stream, next offset.
constexpr uint32_t kIndexHeaderBytes = 20;
// How far the walk looks for the next chunk where it lost its way: the
// headers before DATA of any real file fit many times over.
constexpr uint32_t kChunkSearchBytes = 1u << 20;

// A tag byte as the chunks of this format spell them: letters, digits and
// the dot of ".RMF".
constexpr bool IsTagByte(uint32_t c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.';
}

// What the walk past the first DATA chunk takes for a chunk header (tag and
// size, the chunk starting at `start`):
//  - a DATA tag, whatever its size: the DATA rules below judge it (a further
//    DATA chunk of a file still growing may run past the end);
//  - otherwise four tag bytes, and a size of at least the 8 header bytes
//    that keeps the chunk inside the file.
// Packet bytes cannot pass by accident: a packet header starts with a
// version word of 0 or 1, whose 0x00 byte is no tag byte, and a run of
// payload bytes would need four tag bytes (1 in 256 for random bytes) and a
// size that fits the file (about fileSize in 2^32) at once.
bool PlausibleChunkHeader(uint32_t tag, uint32_t size, uint32_t start, uint32_t fileSize) {
    if (tag == kTagData) return true;
    for (int shift = 24; shift >= 0; shift -= 8) {
        if (!IsTagByte((tag >> shift) & 0xFF)) return false;
    }
    return size >= kChunkHeaderBytes && FitsWithin(start, size, fileSize);
}

// Before the first DATA chunk the same, but PROP and MDPR are read by their
// fields, so their tag alone vouches for them: a wrong size there misleads
// nothing (another version than 0 is skipped by the size, which is checked
// then).
bool PlausibleBeforeData(uint32_t tag, uint32_t size, uint32_t start, uint32_t fileSize) {
    return tag == kTagProp || tag == kTagMdpr || PlausibleChunkHeader(tag, size, start, fileSize);
}

// The chunks a search for the next one looks for: those that stand before
// the first DATA chunk, and DATA.
bool KnownBeforeData(uint32_t tag) {
    return tag == kTagProp || tag == kTagMdpr || tag == kTagCont || tag == kTagData;
}

}  // namespace

HeaderParser::HeaderParser(BufferedStream& stream, uint32_t size, HeaderRules walkRules,
                           FileBytes* trackOwner) noexcept
    : headerStream(stream), fileSize(size), rules(walkRules), owner(trackOwner) {}

RealTrack* FindTrackByKind(const std::unique_ptr<RealTrack> (&tracks)[2], int32_t count,
                           bool isVideo) noexcept {
    for (int32_t i = 0; i < count && i < 2; ++i) {
        if (tracks[i] && tracks[i]->isVideo == isVideo) return tracks[i].get();
    }
    return nullptr;
}

RealTrack* FindTrackByStream(const std::unique_ptr<RealTrack> (&tracks)[2], int32_t count,
                             uint32_t streamNumber) noexcept {
    for (int32_t i = 0; i < count && i < 2; ++i) {
        if (tracks[i] && tracks[i]->streamNumber == (streamNumber & 0xFF)) return tracks[i].get();
    }
    return nullptr;
}

LogicalStreamInfo* FindLogical(const std::unique_ptr<LogicalStreamInfo> (&logical)[2],
                               bool isVideo) noexcept {
    for (const auto& slot : logical) {
        if (slot && slot->isVideo == isVideo) return slot.get();
    }
    return nullptr;
}

// One kind per slot: a kind already present gets none.
std::unique_ptr<RealTrack>* HeaderParser::FreeTrackSlot(bool isVideo) noexcept {
    for (auto& slot : parsed.tracks) {
        if (slot && slot->isVideo == isVideo) return nullptr;
    }
    for (auto& slot : parsed.tracks) {
        if (!slot) return &slot;
    }
    return nullptr;
}

std::unique_ptr<LogicalStreamInfo>* HeaderParser::FreeLogicalSlot(bool isVideo) noexcept {
    for (auto& slot : parsed.logicalStreams) {
        if (slot && slot->isVideo == isVideo) return nullptr;
    }
    for (auto& slot : parsed.logicalStreams) {
        if (!slot) return &slot;
    }
    return nullptr;
}

// File header, the first chunk:
//
//   0   4  ".RMF"
//   4   4  size; 16 means the object version is absent
//   8   2  object version (absent when the size is 16); only 0 and 1 are
//          known, any other ends the parse, successfully, with nothing read
//  10   4  file version (8 when the size is 16); not kept
//  14   4  header count (12 when the size is 16): chunks to parse
//
// Nothing after the header count is skipped, whatever the size says. A chain
// of DATA or INDX chunks counts once: a chunk whose next-header offset is
// nonzero sets notCounted. A file that begins with a RealAudio header
// instead is RealAudio without the container (real_audio_file.cpp).
Status HeaderParser::Parse(ParsedHeaders* out) noexcept {
    ChunkInput in(headerStream, fileSize);
    uint32_t tag = 0;
    uint32_t size = 0;
    if (!in.ReadTag(tag)) return Status::Unreadable;
    if (tag == kRealAudioMagic) {
        if (!ParseRealAudioFile()) return Failure();
        *out = std::move(parsed);
        return Status::Done;
    }
    if (!in.ReadU32(size)) return Status::Unreadable;
    // The size only chooses the layout, but one below the shortest header
    // is no RealMedia file.
    if (tag != kTagFile || size < kShortFileHeaderBytes || !in.InFile()) return Status::Malformed;
    if (size != kShortFileHeaderBytes) {
        uint16_t version = 0;
        if (!in.ReadU16(version)) return Status::Unreadable;
        if (version != 0 && version != 1) {
            *out = std::move(parsed);
            return Status::Done;
        }
    }
    uint32_t fileVersion = 0;
    uint32_t headerCount = 0;
    if (!in.ReadU32(fileVersion) || !in.ReadU32(headerCount)) return Status::Unreadable;

    // A count beyond the chunks present ends at the end of the file: in a
    // read or a search that fails before the first DATA chunk, and in the
    // end of the walk past it. Every chunk moves the stream on by at least
    // its 8 header bytes, and every search for a chunk starts further on
    // than the one before, so the loop is bounded by the file, not by the
    // count.
    for (uint32_t counted = 0; counted < headerCount;) {
        bool notCounted = false;
        const Status step =
            rules == HeaderRules::UpToData ? ParseChunkUpToData() : ParseChunk(&notCounted);
        if (step == Status::End) break;
        if (step != Status::Done) return step;
        if (!notCounted) ++counted;
    }
    *out = std::move(parsed);
    return Status::Done;
}

// One chunk under the full rules.
Status HeaderParser::ParseChunk(bool* notCounted) noexcept {
    ChunkInput in(headerStream, fileSize);
    uint32_t chunkStart = in.Position();
    const bool afterData = parsed.dataChunkOffset != 0;
    // Past the first DATA chunk, a file that ends before a whole chunk
    // header ends the walk: the count counted a chunk that is not there, or
    // the file was cut. So does a header that cannot be read there.
    if (afterData && !in.Fits(kChunkHeaderBytes)) return Status::End;
    uint32_t tag = 0;
    uint32_t size = 0;
    if (!afterData) {
        if (!ChunkHeaderBeforeData(&chunkStart, &tag, &size)) return Failure();
    } else {
        if (!in.ReadTag(tag) || !in.ReadU32(size)) return Status::End;
        if (!PlausibleChunkHeader(tag, size, chunkStart, fileSize)) return Status::End;
        ConfirmDataEnd(chunkStart);
    }
    chunkBodyStart = chunkStart + kChunkHeaderBytes;
    if (tag == kTagData) return ParseDataHeader(size, notCounted);
    if (!in.InFile()) return Failure();
    // PROP and MDPR are read by their fields; a chunk skipped by its size
    // has one of at least its 8 header bytes within the file here, so a
    // skip cannot revisit the same offset, or wrap.
    switch (tag) {
        case kTagProp:
            if (ParseFileProperties(size)) return Status::Done;
            // Another version, skipped by a size that does not fit.
            return in.StreamFailed() ? Failure() : GoOnAfterDamagedChunk(chunkStart, size);
        case kTagMdpr:
            return ParseStreamHeader(chunkStart, size);
        case kTagIndx:
            return ParseIndex(chunkStart, size, notCounted);
        case kTagCont:
            return ParseContentDescription(size) ? Status::Done : Failure();
        default:
            return SkipChunkRest(size, kChunkHeaderBytes) ? Status::Done : Failure();
    }
}

// A plausible chunk header at `offset` confirms the size of a DATA chunk
// that ends there: its tracks' scans end there too. A DATA chunk whose end
// nothing confirms keeps the end of the file as its tracks' end, which is
// also where one confirmed by the end of the file ends.
void HeaderParser::ConfirmDataEnd(uint32_t offset) noexcept {
    if (walkedDataStart != 0 && walkedDataEnd == offset) {
        for (int32_t i = 0; i < parsed.trackCount && i < 2; ++i) {
            RealTrack* track = parsed.tracks[i].get();
            if (track != nullptr && track->dataOffset == walkedDataStart) {
                track->dataEnd = offset;
                track->dataGrowsTo = 0;  // a chunk follows: nothing more comes
            }
        }
    }
    walkedDataStart = 0;
    walkedDataEnd = 0;
}

bool HeaderParser::SkipChunkRest(uint32_t chunkSize, uint32_t consumed) noexcept {
    ChunkInput in(headerStream, fileSize);
    return chunkSize >= consumed && in.Skip(chunkSize - consumed);
}

// PROP, file properties:
//
//   8   2  object version; another version than 0 is skipped by the size
//  10  28  maximum and average bit rate, maximum and average packet size,
//          packet count, each 4 bytes; not kept
//  30   4  duration in ms: the file's duration
//  34  16  preroll, index offset, data offset (4 each), stream count and
//          flags (2 each); not kept
//
// The next chunk follows at offset 50, whatever the size says.
bool HeaderParser::ParseFileProperties(uint32_t chunkSize) noexcept {
    ChunkInput in(headerStream, fileSize);
    uint16_t version = 0;
    if (!in.ReadU16(version)) return false;
    if (version != 0) return SkipChunkRest(chunkSize, kVersionedHeaderBytes);
    uint32_t ignored = 0;
    for (int i = 0; i < 5; ++i) {
        if (!in.ReadU32(ignored)) return false;
    }
    uint32_t durationMs = 0;
    if (!in.ReadU32(durationMs)) return false;
    for (int i = 0; i < 3; ++i) {
        if (!in.ReadU32(ignored)) return false;
    }
    uint16_t ignored16 = 0;
    if (!in.ReadU16(ignored16) || !in.ReadU16(ignored16)) return false;
    parsed.fileDuration = durationMs;
    return true;
}

// DATA, the data chunk header (the packets behind it are the scanner's):
//
//   8   2  object version
//  10   4  packet count (version 0 only); not kept
//  14   4  next DATA header offset (version 0 only); nonzero: not counted
//  18      first packet (10 for another version)
//
// The first DATA chunk gives the tracks their DATA offset. A chunk that
// reaches beyond the end of the file belongs to a file still being written
// or cut short: the parse ends there, successfully, and nothing behind it is
// read. A size of 18 or less (below 18 it cannot even hold the header) is
// what a muxer leaves while it is still writing packets: the walk goes on
// right after the header, where packets end it (the walk past DATA takes no
// packet for a chunk, so the data run to the end of the file) and only a
// real chunk header there shows the DATA chunk to be empty.
Status HeaderParser::ParseDataHeader(uint32_t chunkSize, bool* notCounted) noexcept {
    ChunkInput in(headerStream, fileSize);
    const uint32_t chunkStart = in.Position() - kChunkHeaderBytes;
    if (parsed.dataChunkOffset == 0) {
        parsed.dataChunkOffset = chunkStart;
        if (!CreateDeferredTracks()) return Status::Refused;
    }
    uint16_t version = 0;
    if (!in.ReadU16(version)) return Failure();
    uint32_t headerBytes = kVersionedHeaderBytes;
    if (version == 0) {
        uint32_t packetCount = 0;
        uint32_t nextHeader = 0;
        if (!in.ReadU32(packetCount) || !in.ReadU32(nextHeader)) return Failure();
        if (nextHeader != 0) *notCounted = true;
        headerBytes = kDataHeaderV0Bytes;
    }
    if (!in.InFile()) return Failure();
    // A file still being written: its packets may go on past the end of
    // the file as it is now, to where the size says or, unwritten, anywhere.
    const uint32_t growsTo = chunkSize <= headerBytes ? UINT32_MAX
                             : chunkSize > fileSize - chunkStart
                                 ? (chunkSize > UINT32_MAX - chunkStart ? UINT32_MAX : chunkStart + chunkSize)
                                 : 0;
    for (int32_t i = 0; i < parsed.trackCount && i < 2; ++i) {
        RealTrack* track = parsed.tracks[i].get();
        if (track != nullptr && track->dataOffset == chunkStart) track->dataGrowsTo = growsTo;
    }
    if (chunkSize < headerBytes) chunkSize = headerBytes;
    // chunkStart <= fileSize holds here (InFile), so this cannot wrap, while
    // chunkStart + chunkSize would for a size left at 0xFFFFFFFF by a writer
    // that has not finished.
    if (chunkSize > fileSize - chunkStart) {
        // Nothing behind it is read, so the stream stays where it is: a
        // skip to the end would cost a host that receives the file in
        // order a request for bytes nobody reads.
        return Status::End;
    }
    // The skip moves the stream to the end of the packets; a host that
    // cannot give that place ends the walk there, as the end of the file
    // would (the first DATA chunk's header has been read whole above).
    if (!SkipChunkRest(chunkSize, headerBytes)) return Status::End;
    // The end this size claims, for the next chunk header to confirm.
    walkedDataStart = chunkStart;
    walkedDataEnd = chunkStart + chunkSize;
    return Status::Done;
}

// INDX, one time index per indexed stream:
//
//   8   2  object version; another version than 0 is skipped by the size
//  10   4  record count n
//  14   2  stream number; its low 8 bits select the track
//  16   4  next index header offset; nonzero: not counted
//  20      n records of 14 bytes:
//            0  2  record version; only version 0 fills an entry
//            2  4  timestamp in ms
//            6  4  file offset of the packet
//           10  4  packet count; skipped
//
// Records of another version fill no entry, so the index is cut to the
// entries filled and a lookup can never land on one left unfilled.
Status HeaderParser::ParseIndex(uint32_t chunkStart, uint32_t chunkSize,
                                bool* notCounted) noexcept {
    ChunkInput in(headerStream, fileSize);
    uint16_t version = 0;
    if (!in.ReadU16(version)) return Failure();
    if (version != 0) {
        if (SkipChunkRest(chunkSize, kVersionedHeaderBytes)) return Status::Done;
        return in.StreamFailed() ? Failure() : GoOnAfterDamagedChunk(chunkStart, chunkSize);
    }
    uint32_t count = 0;
    uint16_t stream = 0;
    uint32_t nextHeader = 0;
    if (!in.ReadU32(count) || !in.ReadU16(stream) || !in.ReadU32(nextHeader)) {
        return Failure();
    }
    if (nextHeader != 0) *notCounted = true;
    if (!in.InFile()) return Failure();
    RealTrack* track = FindTrackByStream(parsed.tracks, parsed.trackCount, stream);
    // Records that do not fit in the chunk (or the file) mean a damaged
    // count or size: the index is dropped, and its track opens without one,
    // as in a file that has none (the seeks never need it). By division, so
    // that count * 14 is known to fit before it is formed.
    if (chunkSize < kIndexHeaderBytes || count > (chunkSize - kIndexHeaderBytes) / kIndexRecordBytes ||
        count > in.Left() / kIndexRecordBytes) {
        if (track != nullptr) track->SetIndexSize(0);
        ++parsed.damage.indexesDropped;
        return GoOnAfterDamagedChunk(chunkStart, chunkSize);
    }
    if (track == nullptr) {
        return in.Skip(count * kIndexRecordBytes) ? Status::Done : Failure();
    }
    if (!track->SetIndexSize(count)) return Status::Refused;
    uint32_t filled = 0;
    for (uint32_t i = 0; i < count; ++i) {
        uint16_t recordVersion = 0;
        if (!in.ReadU16(recordVersion)) return Failure();
        if (recordVersion != 0) {
            if (!in.Skip(kIndexRecordBytes - 2)) return Failure();
            continue;
        }
        TimeIndexEntry* entry = track->IndexEntryAt(filled);
        if (entry == nullptr) return Status::Refused;
        ++filled;
        if (!in.ReadU32(entry->timestampMs) || !in.ReadU32(entry->offset) || !in.Skip(4)) {
            return Failure();
        }
    }
    track->TruncateIndex(filled);
    return Status::Done;
}

// The chunk header before the first DATA chunk. Where the walk stands on
// bytes that cannot be one (fewer than 8 bytes left, a tag that is no tag,
// a size that runs past the file), the last chunk's length led it astray,
// too far or not far enough, or the header itself was overwritten: the
// search for the next chunk starts inside the chunk before, just after its
// header, so that the chunks a size jumped over are found too.
bool HeaderParser::ChunkHeaderBeforeData(uint32_t* chunkStart, uint32_t* tag,
                                         uint32_t* size) noexcept {
    ChunkInput in(headerStream, fileSize);
    if (in.Fits(kChunkHeaderBytes)) {
        if (!in.ReadTag(*tag) || !in.ReadU32(*size)) return false;
        if (PlausibleBeforeData(*tag, *size, *chunkStart, fileSize)) return true;
    } else if (in.StreamFailed()) {
        return false;
    }
    if (!FindChunk(chunkBodyStart != 0 ? chunkBodyStart : *chunkStart + 1)) return false;
    ++parsed.damage.resyncs;
    *chunkStart = in.Position();
    return in.ReadTag(*tag) && in.ReadU32(*size);
}

// A candidate must have a tag the walk knows at once and a size that keeps
// it inside the file (for DATA, whose size a growing file has not written
// yet, any size but an object version of 0 or 1): bytes of a chunk body
// that happen to spell a tag are passed over unless such fields follow.
bool HeaderParser::FindChunk(uint32_t from) noexcept {
    ChunkInput in(headerStream, fileSize);
    if (from <= searchedFrom) from = searchedFrom + 1;
    searchedFrom = from;
    if (from > fileSize || !in.SeekTo(from)) return false;
    const uint32_t left = fileSize - from;
    const uint32_t span = left < kChunkSearchBytes ? left : kChunkSearchBytes;
    uint32_t word = 0;
    for (uint32_t i = 0; i < span; ++i) {
        uint8_t b = 0;
        if (!in.ReadU8(b)) return false;
        word = word << 8 | b;
        if (i < 3 || !KnownBeforeData(word)) continue;
        const uint32_t start = from + i - 3;
        if (!in.Fits(4)) return false;
        uint32_t size = 0;
        if (!in.ReadU32(size)) return false;
        bool found = size >= kChunkHeaderBytes && FitsWithin(start, size, fileSize);
        if (word == kTagData) {
            // Any size, but a version word of 0 or 1 after it: "DATA" in a
            // text is followed by more text.
            uint16_t version = 0;
            if (!in.Fits(2)) return false;
            if (!in.ReadU16(version)) return false;
            found = version <= 1;
        }
        if (found) return in.SeekTo(start);
        // Back to just after the tag, where the search goes on.
        if (!in.SeekTo(start + 4)) return false;
    }
    return false;
}

// The stream is left anywhere: GoOnAt moves it.
bool HeaderParser::ChunkHeaderAt(uint32_t offset, Landing* landing) noexcept {
    ChunkInput in(headerStream, fileSize);
    // The file ends where the chunk does: as good as a chunk of a known kind.
    *landing = offset == fileSize ? Landing::KnownChunk : Landing::NoChunk;
    if (offset >= fileSize || fileSize - offset < kChunkHeaderBytes) return true;
    uint32_t tag = 0;
    uint32_t size = 0;
    if (!in.SeekTo(offset) || !in.ReadTag(tag) || !in.ReadU32(size)) return false;
    const bool plausible = parsed.dataChunkOffset != 0
                               ? PlausibleChunkHeader(tag, size, offset, fileSize)
                               : PlausibleBeforeData(tag, size, offset, fileSize);
    if (plausible) {
        const bool known = KnownBeforeData(tag) || tag == kTagIndx;
        *landing = known ? Landing::KnownChunk : Landing::Chunk;
    }
    return true;
}

// The walk goes on at `offset`, where ChunkHeaderAt found a chunk or the
// end of the file. At the end, no DATA chunk follows: past one the walk is
// done, before one the file has none to scan.
// Past DATA a read that fails ends the walk, as everywhere there.
Status HeaderParser::GoOnAt(uint32_t offset) noexcept {
    ChunkInput in(headerStream, fileSize);
    const Status end = parsed.dataChunkOffset != 0 ? Status::End : Failure();
    if (offset == fileSize) return end;
    return in.SeekTo(offset) ? Status::Done : end;
}

Status HeaderParser::GoOnAfterDamagedChunk(uint32_t chunkStart, uint32_t chunkSize) noexcept {
    if (chunkSize >= kChunkHeaderBytes && FitsWithin(chunkStart, chunkSize, fileSize)) {
        Landing landing = Landing::NoChunk;
        if (!ChunkHeaderAt(chunkStart + chunkSize, &landing)) {
            return parsed.dataChunkOffset != 0 ? Status::End : Failure();
        }
        if (landing != Landing::NoChunk) return GoOnAt(chunkStart + chunkSize);
    }
    // Past DATA everything the tracks need has been read: the walk ends.
    if (parsed.dataChunkOffset != 0) return Status::End;
    if (!FindChunk(chunkStart + kChunkHeaderBytes)) return Failure();
    ++parsed.damage.resyncs;
    return Status::Done;
}

// An MDPR is read by its fields (media_properties.cpp). It is damaged when
// they cannot be: a name, MIME type or type-specific length that runs past
// the file; or when they end where no chunk follows while the chunk's size
// leads to one (a length that lies but fits), or to a better one (see
// Landing). Either way its stream is left out, whatever it had built (a
// track, a logical stream, captured data, a note for a logical stream to
// come), and the walk goes on at the next chunk. Where the fields and the
// size agree, or the fields lead to a chunk at least as good, the fields
// govern, as they do for every intact file.
Status HeaderParser::ParseStreamHeader(uint32_t chunkStart, uint32_t chunkSize) noexcept {
    ChunkInput in(headerStream, fileSize);
    const uint32_t droppedBefore = parsed.damage.streamsDropped;
    const int32_t countBefore = parsed.trackCount;
    const uint32_t notesBefore = earlyPhysical.Count();
    bool hadTrack[2];
    bool hadLogical[2];
    const uint8_t* captured[2];
    for (int i = 0; i < 2; ++i) {
        hadTrack[i] = parsed.tracks[i] != nullptr;
        hadLogical[i] = parsed.logicalStreams[i] != nullptr;
        captured[i] = hadLogical[i] ? parsed.logicalStreams[i]->capturedData.get() : nullptr;
    }
    auto drop = [&]() {
        for (int i = 0; i < 2; ++i) {
            if (!hadTrack[i]) parsed.tracks[i].reset();
            if (!hadLogical[i]) {
                parsed.logicalStreams[i].reset();
            } else if (parsed.logicalStreams[i]->capturedData.get() != captured[i]) {
                parsed.logicalStreams[i]->capturedData.reset();
                parsed.logicalStreams[i]->capturedLength = 0;
            }
        }
        parsed.trackCount = countBefore;
        earlyPhysical.Truncate(notesBefore);
        parsed.damage.streamsDropped = droppedBefore + 1;
    };

    if (ParseMediaProperties(chunkSize, true)) {
        const uint32_t fieldsEnd = in.Position();
        if (chunkSize < kChunkHeaderBytes || !FitsWithin(chunkStart, chunkSize, fileSize) ||
            chunkStart + chunkSize == fieldsEnd) {
            return Status::Done;
        }
        // The better landing wins, the fields' on a tie. Bytes inside a
        // chunk can pass for a header of a kind the walk does not know
        // (a MIME type's letters and the length after them, say), so a
        // chunk of a known kind outranks one of an unknown kind.
        Landing byFields = Landing::NoChunk;
        Landing bySize = Landing::NoChunk;
        if (!ChunkHeaderAt(fieldsEnd, &byFields)) return Failure();
        if (byFields != Landing::KnownChunk && !ChunkHeaderAt(chunkStart + chunkSize, &bySize)) {
            return Failure();
        }
        if (bySize > byFields) {
            drop();
            return GoOnAt(chunkStart + chunkSize);
        }
        // Where neither leads to a chunk, the next chunk's own header is
        // what is damaged, and the walk finds its way from the fields' end.
        return GoOnAt(fieldsEnd);
    }
    if (in.StreamFailed()) return Failure();
    // Nothing failed to read: a length did not fit, or memory ran out.
    // Only the first is damage; the lengths tell which.
    if (!in.SeekTo(chunkStart + kVersionedHeaderBytes - 2)) return Failure();
    uint16_t version = 0;
    if (!in.ReadU16(version)) return Failure();
    bool fit = version == 0;  // another version failed its skip by size
    if (fit) {
        uint8_t nameLength = 0;
        uint8_t mimeLength = 0;
        uint32_t t = 0;
        if (!in.SeekTo(chunkStart + 40)) return Failure();
        if (!in.ReadU8(nameLength)) return Failure();
        fit = in.Skip(nameLength);
        if (fit && !in.ReadU8(mimeLength)) return Failure();
        fit = fit && in.Skip(mimeLength);
        if (fit && !in.ReadU32(t)) return Failure();
        fit = fit && in.Fits(t);
    }
    if (fit) return Status::Refused;
    drop();
    return GoOnAfterDamagedChunk(chunkStart, chunkSize);
}

// The MIME types of the streams this reader does not play (file
// information, events) are text. A byte outside printable ASCII, or
// type-specific data that begin as only a RealAudio (".ra" 0xFD) or a
// RealVideo ("VIDO" after the size word) header does, say the type itself
// was damaged: the stream is lost, and the report says so.
bool HeaderParser::SkipUnknownStream(const char* mime, uint32_t mimeLength, uint32_t t) noexcept {
    ChunkInput in(headerStream, fileSize);
    bool damaged = false;
    for (uint32_t i = 0; i < mimeLength; ++i) {
        const auto c = static_cast<uint8_t>(mime[i]);
        if (c < 0x20 || c > 0x7E) damaged = true;
    }
    uint8_t start[8] = {};
    const uint32_t n = t < sizeof start ? t : uint32_t(sizeof start);
    if (!in.Read(start, n)) return false;
    if (n >= 4 && start[0] == '.' && start[1] == 'r' && start[2] == 'a' && start[3] == 0xFD) damaged = true;
    if (n >= 8 && start[4] == 'V' && start[5] == 'I' && start[6] == 'D' && start[7] == 'O') damaged = true;
    if (damaged) ++parsed.damage.streamsDropped;
    return in.Skip(t - n);
}

std::unique_ptr<RealTrack> HeaderParser::MakeTrack(bool isVideo, uint8_t stream,
                                                   uint32_t durationMs,
                                                   const uint8_t* typeSpecific, uint32_t length,
                                                   uint32_t rule) noexcept {
    const HeaderChoice choice = ChooseHeader(typeSpecific, length, rule);
    std::unique_ptr<RealTrack> track;
    if (isVideo) {
        track.reset(new (std::nothrow)
                        RealVideoTrack(stream, durationMs, choice.bytes, choice.length, owner));
    } else {
        track.reset(new (std::nothrow)
                        RealAudioTrack(stream, durationMs, choice.bytes, choice.length, owner));
    }
    if (track) {
        track->headerCount = choice.count;
        track->headerIndex = choice.index;
        track->headerRule = choice.rule;
    }
    return track;
}

// Runs once, at the first DATA chunk. Plain streams scan that chunk; a track
// built from a logical stream scans the DATA chunk the logical stream names
// for its selected physical stream (0 when it names none). A logical stream
// gives a track only when no plain track of its kind exists and the MDPR of
// its selected stream was met, before or after the logical stream's own. Its
// selected rule, the last of its rule map, picks the header when the
// selected stream's data hold several (ChooseHeader).
//
// Every track's data end at the end of the file until the walk confirms
// the size of the DATA chunk it scans (ConfirmDataEnd).
bool HeaderParser::CreateDeferredTracks() noexcept {
    for (int32_t i = 0; i < parsed.trackCount && i < 2; ++i) {
        if (!parsed.tracks[i]) continue;
        parsed.tracks[i]->dataOffset = parsed.dataChunkOffset;
        parsed.tracks[i]->dataEnd = fileSize;
    }
    earlyPhysical.Clear();  // what they had to give has been taken
    for (const bool isVideo : {false, true}) {
        if (TrackOfKind(isVideo) != nullptr) continue;
        const LogicalStreamInfo* logical = LogicalOfKind(isVideo);
        if (logical == nullptr || !logical->capturedData) continue;
        std::unique_ptr<RealTrack>* slot = FreeTrackSlot(isVideo);
        if (slot == nullptr) {  // cannot happen: two slots, one track per kind
            assert(false);
            continue;
        }
        const uint32_t rule = logical->ruleCount != 0 ? logical->ruleCount - 1u : kNoRule;
        std::unique_ptr<RealTrack> track =
            MakeTrack(isVideo, static_cast<uint8_t>(logical->selectedStream), logical->durationMs,
                      logical->capturedData.get(), logical->capturedLength, rule);
        if (!track) return false;
        track->dataEnd = fileSize;
        track->averageBitRate = logical->capturedBitRate;
        for (uint32_t i = 0; i < logical->physicalCount; ++i) {
            if (logical->streamNumbers[i] == logical->selectedStream) {
                track->dataOffset = logical->dataOffsets[i];
                break;
            }
        }
        *slot = std::move(track);
        ++parsed.trackCount;
    }
    return true;
}

}  // namespace zurealread

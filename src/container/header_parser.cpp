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

#include "container/chunk_input.h"
#include "container/multi_header.h"
#include "io/byte_cursor.h"
#include "reader/real_file_reader.h"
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

}  // namespace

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
// nonzero sets notCounted.
bool RealFileReader::ParseHeaders() noexcept {
    ChunkInput in(headerStream, fileSize);
    uint32_t tag = 0;
    uint32_t size = 0;
    if (!in.ReadTag(tag) || !in.ReadU32(size) || tag != kTagFile) return false;
    // The size only chooses the layout, but one below the shortest header
    // is no RealMedia file.
    if (size < kShortFileHeaderBytes || !in.InFile()) return false;
    if (size != kShortFileHeaderBytes) {
        uint16_t version = 0;
        if (!in.ReadU16(version)) return false;
        if (version != 0 && version != 1) return true;
    }
    uint32_t fileVersion = 0;
    uint32_t headerCount = 0;
    if (!in.ReadU32(fileVersion) || !in.ReadU32(headerCount)) return false;
    walkedDataStart = 0;
    walkedDataEnd = 0;

    // A count beyond the chunks present ends at the end of the file: in a
    // read that fails before the first DATA chunk, and in the end of the
    // walk past it. Every chunk moves the stream on by at least its 8 header
    // bytes, so the loop is bounded by the file, not by the count.
    for (uint32_t counted = 0; counted < headerCount;) {
        bool notCounted = false;
        const uint32_t result = ParseChunk(&notCounted);
        if (result == CHUNK_FAILED) return false;
        if (result == CHUNK_HEADERS_DONE) return true;
        if (!notCounted) ++counted;
    }
    return true;
}

uint32_t RealFileReader::ParseChunk(bool* notCounted) noexcept {
    ChunkInput in(headerStream, fileSize);
    const uint32_t chunkStart = in.Position();
    const bool afterData = dataChunkOffset != 0;
    // Past the first DATA chunk, a file that ends before a whole chunk
    // header ends the walk: the count counted a chunk that is not there, or
    // the file was cut. So does a header that cannot be read there.
    if (afterData && !in.Fits(kChunkHeaderBytes)) return CHUNK_HEADERS_DONE;
    uint32_t tag = 0;
    uint32_t size = 0;
    if (!in.ReadTag(tag) || !in.ReadU32(size)) return afterData ? CHUNK_HEADERS_DONE : CHUNK_FAILED;
    if (afterData) {
        if (!PlausibleChunkHeader(tag, size, chunkStart, fileSize)) return CHUNK_HEADERS_DONE;
        ConfirmDataEnd(chunkStart);
    }
    if (tag == kTagData) return ParseDataHeader(size, notCounted);
    // A chunk's size includes its own header, so a smaller one would make a
    // skip by size revisit the same offset, or wrap.
    if (size < kChunkHeaderBytes || !in.InFile()) return CHUNK_FAILED;
    switch (tag) {
        case kTagProp:
            return ParseFileProperties(size) ? CHUNK_CONTINUE : CHUNK_FAILED;
        case kTagMdpr:
            return ParseMediaProperties(size, true) ? CHUNK_CONTINUE : CHUNK_FAILED;
        case kTagIndx:
            return ParseIndex(size, notCounted) ? CHUNK_CONTINUE : CHUNK_FAILED;
        case kTagCont:
            return ParseContentDescription(size) ? CHUNK_CONTINUE : CHUNK_FAILED;
        default:
            return SkipChunkRest(size, kChunkHeaderBytes) ? CHUNK_CONTINUE : CHUNK_FAILED;
    }
}

// A plausible chunk header at `offset` confirms the size of a DATA chunk
// that ends there: its tracks' scans end there too. A DATA chunk whose end
// nothing confirms keeps the end of the file as its tracks' end, which is
// also where one confirmed by the end of the file ends.
void RealFileReader::ConfirmDataEnd(uint32_t offset) noexcept {
    if (walkedDataStart != 0 && walkedDataEnd == offset) {
        for (int32_t i = 0; i < trackCount && i < 2; ++i) {
            if (tracks[i] && tracks[i]->dataOffset == walkedDataStart) tracks[i]->dataEnd = offset;
        }
    }
    walkedDataStart = 0;
    walkedDataEnd = 0;
}

bool RealFileReader::SkipChunkRest(uint32_t chunkSize, uint32_t consumed) noexcept {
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
bool RealFileReader::ParseFileProperties(uint32_t chunkSize) noexcept {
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
    fileDuration = durationMs;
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
uint32_t RealFileReader::ParseDataHeader(uint32_t chunkSize, bool* notCounted) noexcept {
    ChunkInput in(headerStream, fileSize);
    const uint32_t chunkStart = in.Position() - kChunkHeaderBytes;
    if (dataChunkOffset == 0) {
        dataChunkOffset = chunkStart;
        if (!CreateDeferredTracks()) return CHUNK_FAILED;
    }
    uint16_t version = 0;
    if (!in.ReadU16(version)) return CHUNK_FAILED;
    uint32_t headerBytes = kVersionedHeaderBytes;
    if (version == 0) {
        uint32_t packetCount = 0;
        uint32_t nextHeader = 0;
        if (!in.ReadU32(packetCount) || !in.ReadU32(nextHeader)) return CHUNK_FAILED;
        if (nextHeader != 0) *notCounted = true;
        headerBytes = kDataHeaderV0Bytes;
    }
    if (!in.InFile()) return CHUNK_FAILED;
    if (chunkSize < headerBytes) chunkSize = headerBytes;
    // chunkStart <= fileSize holds here (InFile), so this cannot wrap, while
    // chunkStart + chunkSize would for a size left at 0xFFFFFFFF by a writer
    // that has not finished.
    if (chunkSize > fileSize - chunkStart) {
        // To the end of the file, where the walk stands when it ends; a
        // host that cannot give that place ends it just the same.
        in.Skip(in.Left());
        return CHUNK_HEADERS_DONE;
    }
    // The skip moves the stream to the end of the packets; a host that
    // cannot give that place ends the walk there, as the end of the file
    // would (the first DATA chunk's header has been read whole above).
    if (!SkipChunkRest(chunkSize, headerBytes)) return CHUNK_HEADERS_DONE;
    // The end this size claims, for the next chunk header to confirm.
    walkedDataStart = chunkStart;
    walkedDataEnd = chunkStart + chunkSize;
    return CHUNK_CONTINUE;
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
bool RealFileReader::ParseIndex(uint32_t chunkSize, bool* notCounted) noexcept {
    ChunkInput in(headerStream, fileSize);
    uint16_t version = 0;
    if (!in.ReadU16(version)) return false;
    if (version != 0) return SkipChunkRest(chunkSize, kVersionedHeaderBytes);
    uint32_t count = 0;
    uint16_t stream = 0;
    uint32_t nextHeader = 0;
    if (!in.ReadU32(count) || !in.ReadU16(stream) || !in.ReadU32(nextHeader)) return false;
    if (nextHeader != 0) *notCounted = true;
    // By division, so that count * 14 is known to fit before it is formed.
    if (!in.InFile() || count > in.Left() / kIndexRecordBytes) return false;
    RealTrack* track = FindTrackByStream(stream);
    if (track == nullptr) return in.Skip(count * kIndexRecordBytes);
    if (!track->SetIndexSize(count)) return false;
    uint32_t filled = 0;
    for (uint32_t i = 0; i < count; ++i) {
        uint16_t recordVersion = 0;
        if (!in.ReadU16(recordVersion)) return false;
        if (recordVersion != 0) {
            if (!in.Skip(kIndexRecordBytes - 2)) return false;
            continue;
        }
        TimeIndexEntry* entry = track->IndexEntryAt(filled);
        if (entry == nullptr) return false;
        ++filled;
        if (!in.ReadU32(entry->timestampMs) || !in.ReadU32(entry->offset) || !in.Skip(4)) {
            return false;
        }
    }
    track->TruncateIndex(filled);
    return true;
}

std::unique_ptr<RealTrack> RealFileReader::MakeTrack(bool isVideo, uint8_t stream,
                                                     uint32_t durationMs,
                                                     const uint8_t* typeSpecific, uint32_t length,
                                                     uint32_t rule, RealFileReader* owner) noexcept {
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
bool RealFileReader::CreateDeferredTracks() noexcept {
    for (int32_t i = 0; i < trackCount && i < 2; ++i) {
        if (!tracks[i]) continue;
        tracks[i]->dataOffset = dataChunkOffset;
        tracks[i]->dataEnd = fileSize;
    }
    earlyPhysical.Clear();  // what they had to give has been taken
    for (const bool isVideo : {false, true}) {
        if (FindTrackByKind(isVideo) != nullptr) continue;
        const LogicalStreamInfo* logical = FindLogical(isVideo);
        if (logical == nullptr || !logical->capturedData) continue;
        std::unique_ptr<RealTrack>* slot = FreeTrackSlot(isVideo);
        if (slot == nullptr) {  // cannot happen: two slots, one track per kind
            assert(false);
            continue;
        }
        const uint32_t rule = logical->ruleCount != 0 ? logical->ruleCount - 1u : kNoRule;
        std::unique_ptr<RealTrack> track =
            MakeTrack(isVideo, static_cast<uint8_t>(logical->selectedStream), logical->durationMs,
                      logical->capturedData.get(), logical->capturedLength, rule, this);
        if (!track) return false;
        track->dataEnd = fileSize;
        for (uint32_t i = 0; i < logical->physicalCount; ++i) {
            if (logical->streamNumbers[i] == logical->selectedStream) {
                track->dataOffset = logical->dataOffsets[i];
                break;
            }
        }
        *slot = std::move(track);
        ++trackCount;
    }
    return true;
}

}  // namespace zurealread

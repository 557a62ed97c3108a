// MDPR, the media properties of one stream, and the logical (multirate)
// stream records built from them.
#include <cstring>
#include <memory>
#include <new>

#include "container/chunk_input.h"
#include "container/multi_header.h"
#include "container/header_parser.h"

namespace zurealread {
namespace {

// What a stream's MIME type makes of it.
enum class StreamClass {
    Ignored,   // anything unknown, the empty type included
    Plain,     // a stream of its own: becomes a track
    Physical,  // one rate of a logical stream
    Logical,   // lists its physical streams: builds a LogicalStreamInfo
};

struct MimeEntry {
    const char* mime;
    StreamClass streamClass;
    bool isVideo;
};

const MimeEntry kMimeTypes[] = {
    {"audio/x-pn-realaudio", StreamClass::Plain, false},
    {"audio/x-pn-realaudio-encrypted", StreamClass::Plain, false},
    {"video/x-pn-realvideo", StreamClass::Plain, true},
    {"video/x-pn-realvideo-encrypted", StreamClass::Plain, true},
    {"audio/x-pn-multirate-realaudio", StreamClass::Physical, false},
    {"video/x-pn-multirate-realvideo", StreamClass::Physical, true},
    {"logical-audio/x-pn-multirate-realaudio", StreamClass::Logical, false},
    {"logical-video/x-pn-multirate-realvideo", StreamClass::Logical, true},
};

// The whole type, case and length included, must match: "video/x-pn-realvideo"
// with anything appended is another type.
const MimeEntry* ClassifyMime(const char* mime, uint32_t length) {
    for (const MimeEntry& entry : kMimeTypes) {
        if (std::strlen(entry.mime) == length && std::memcmp(entry.mime, mime, length) == 0) {
            return &entry;
        }
    }
    return nullptr;
}

// Reads `length` bytes (known to lie within the file) into a new buffer.
// A length of 0 gives no buffer and succeeds.
bool ReadBlock(ChunkInput& in, uint32_t length, std::unique_ptr<uint8_t[]>& out) {
    out.reset();
    if (length == 0) return true;
    out.reset(new (std::nothrow) uint8_t[length]);
    return out && in.Read(out.get(), length);
}

template <typename T>
bool Allocate(std::unique_ptr<T[]>& out, uint32_t count) {
    out.reset(count == 0 ? nullptr : new (std::nothrow) T[count]);
    return count == 0 || out != nullptr;
}

// A physical stream's duration, for the logical stream that lists or
// selects it: the selected stream's replaces the logical stream's own when
// nonzero; a listed one fills it while it is 0.
void TakeDuration(LogicalStreamInfo& logical, uint16_t stream, uint32_t durationMs) {
    if (durationMs == 0) return;
    if (stream == logical.selectedStream) {
        logical.durationMs = durationMs;
        return;
    }
    if (logical.durationMs != 0) return;
    for (uint32_t i = 0; i < logical.physicalCount; ++i) {
        if (logical.streamNumbers[i] == stream) {
            logical.durationMs = durationMs;
            return;
        }
    }
}

}  // namespace

// MDPR, media properties, one per stream:
//
//   8       2  object version; another version than 0 is skipped by the size
//  10       2  stream number
//  12       4  maximum bit rate; not kept
//  16       4  average bit rate: the track's PARAM_BIT_RATE
//  20      16  maximum and average packet size, start time, preroll, each
//              4 bytes; not kept
//  36       4  duration in ms
//  40       1  stream name length s
//  41       s  stream name; skipped
//  41+s     1  MIME type length m
//  42+s     m  MIME type, no terminator
//  42+s+m   4  type-specific data length t
//  46+s+m   t  type-specific data
//
// The next chunk follows the type-specific data, whatever the size says.
// s, m and t are checked against the bytes left in the file before they
// move the stream or size a buffer.
bool HeaderParser::ParseMediaProperties(uint32_t chunkSize,
                                        bool logicalTakesOwnDuration) noexcept {
    ChunkInput in(headerStream, fileSize);
    uint16_t version = 0;
    if (!in.ReadU16(version)) return false;
    if (version != 0) return SkipChunkRest(chunkSize, 10);
    uint16_t stream = 0;
    uint32_t ignored = 0;
    uint32_t durationMs = 0;
    if (!in.ReadU16(stream)) return false;
    parsed.packetStreams.DeclareStream(stream);
    if (!in.ReadU32(ignored) || !in.ReadU32(mdprBitRate)) return false;
    for (int i = 0; i < 4; ++i) {
        if (!in.ReadU32(ignored)) return false;
    }
    if (!in.ReadU32(durationMs)) return false;
    uint8_t nameLength = 0;
    if (!in.ReadU8(nameLength) || !in.Skip(nameLength)) return false;
    // m is a byte: the MIME type never needs more than this buffer.
    char mime[256];
    uint8_t mimeLength = 0;
    if (!in.ReadU8(mimeLength) || !in.Read(mime, mimeLength)) return false;
    uint32_t t = 0;
    if (!in.ReadU32(t) || !in.Fits(t)) return false;

    const MimeEntry* kind = ClassifyMime(mime, mimeLength);
    if (kind == nullptr) return SkipUnknownStream(mime, mimeLength, t);
    switch (kind->streamClass) {
        case StreamClass::Plain:
            return ParsePlainStream(kind->isVideo, stream, durationMs, t);
        case StreamClass::Physical:
            return ParsePhysicalStream(kind->isVideo, stream, durationMs, t);
        case StreamClass::Logical:
            return ParseLogicalStream(kind->isVideo, logicalTakesOwnDuration ? durationMs : 0, t);
        case StreamClass::Ignored:
            break;
    }
    return in.Skip(t);
}

// A plain stream becomes a track at once, unless one of its kind exists.
bool HeaderParser::ParsePlainStream(bool isVideo, uint16_t stream, uint32_t durationMs,
                                    uint32_t t) noexcept {
    ChunkInput in(headerStream, fileSize);
    std::unique_ptr<RealTrack>* slot = FreeTrackSlot(isVideo);
    if (slot == nullptr) return in.Skip(t);
    std::unique_ptr<uint8_t[]> typeSpecific;
    if (!ReadBlock(in, t, typeSpecific)) return false;
    // The track keeps what it needs of the data; the buffer goes with this
    // scope. The slot is filled only with a track that exists, so the first
    // trackCount slots always hold tracks.
    std::unique_ptr<RealTrack> track = MakeTrack(isVideo, static_cast<uint8_t>(stream), durationMs,
                                                 typeSpecific.get(), t, kNoRule);
    if (!track) return false;
    track->averageBitRate = mdprBitRate;
    *slot = std::move(track);
    ++parsed.trackCount;
    return true;
}

// A physical stream of a logical stream. The one its rules select lends
// the logical stream its type-specific data and, when nonzero, its duration;
// while the logical stream has no duration, any of its listed streams with
// one supplies it. One met before its logical stream is noted, for the
// logical stream to take in file order once it comes: multirate files are
// written with the physical streams first as well as last, and both give the
// same tracks. With a plain track of the kind already present it is passed
// over.
bool HeaderParser::ParsePhysicalStream(bool isVideo, uint16_t stream, uint32_t durationMs,
                                       uint32_t t) noexcept {
    ChunkInput in(headerStream, fileSize);
    if (TrackOfKind(isVideo) != nullptr) return in.Skip(t);
    LogicalStreamInfo* logical = LogicalOfKind(isVideo);
    if (logical == nullptr) {
        if (!earlyPhysical.Add({isVideo, stream, durationMs, in.Position(), t, mdprBitRate})) return false;
        return in.Skip(t);
    }
    if (stream == logical->selectedStream) {
        if (!CaptureSelected(*logical, t, mdprBitRate)) return false;
    } else if (!in.Skip(t)) {
        return false;
    }
    TakeDuration(*logical, stream, durationMs);
    return true;
}

bool HeaderParser::CaptureSelected(LogicalStreamInfo& logical, uint32_t t,
                                   uint32_t averageBitRate) noexcept {
    ChunkInput in(headerStream, fileSize);
    logical.capturedLength = 0;
    logical.capturedBitRate = averageBitRate;
    if (!ReadBlock(in, t, logical.capturedData)) return false;
    logical.capturedLength = t;
    return true;
}

// The streams of the logical stream's kind that came before it. Only the
// last one of the selected stream is read (a later capture replaces an
// earlier one), from where its data lie; the walk then goes on where the
// logical stream's MDPR ended.
bool HeaderParser::AdoptEarlyPhysicalStreams(LogicalStreamInfo& logical) noexcept {
    const PhysicalStreamNote* selected = nullptr;
    for (uint32_t i = 0; i < earlyPhysical.Count(); ++i) {
        const PhysicalStreamNote& note = earlyPhysical.At(i);
        if (note.isVideo != logical.isVideo) continue;
        if (note.stream == logical.selectedStream) selected = &note;
        TakeDuration(logical, note.stream, note.durationMs);
    }
    if (selected == nullptr) return true;
    const uint32_t resume = headerStream.Position();
    return headerStream.Seek(selected->dataOffset) &&
           CaptureSelected(logical, selected->length, selected->averageBitRate) &&
           headerStream.Seek(resume);
}

// Logical stream data, the type-specific data (t bytes) of a logical MDPR:
//
//   0        4   size; not used, t governs
//   4        2   object version; another than 0: the rest is skipped
//   6        2   physical stream count n
//   8        2n  physical stream numbers
//   8+2n     4n  DATA offset of each physical stream
//   8+6n     2   rule count r
//  10+6n     2r  rule-to-stream map: the physical stream of each rule
//  10+6n+2r      properties, skipped
//
// The record is stored at once, so the kind is taken even when its tables
// are unusable. Tables that do not fit in t leave it without streams (no
// track comes from it) and the rest of t is skipped, so that the next chunk
// is read where it really starts.
bool HeaderParser::ParseLogicalStream(bool isVideo, uint32_t durationMs, uint32_t t) noexcept {
    ChunkInput in(headerStream, fileSize);
    std::unique_ptr<LogicalStreamInfo>* slot = FreeLogicalSlot(isVideo);
    if (slot == nullptr) return in.Skip(t);
    slot->reset(new (std::nothrow) LogicalStreamInfo(isVideo));
    if (!*slot) return false;
    LogicalStreamInfo& logical = **slot;

    constexpr uint32_t kFixedBytes = 8;  // size, version, n
    if (t < kFixedBytes) return in.Skip(t);
    uint32_t size = 0;
    uint16_t version = 0;
    if (!in.ReadU32(size) || !in.ReadU16(version)) return false;
    if (version != 0) return in.Skip(t - 6);
    uint16_t n = 0;
    if (!in.ReadU16(n)) return false;
    // n and r are 16-bit, so these sums stay far below 2^32.
    const uint32_t tablesBytes = 10 + 6 * uint32_t(n);
    if (tablesBytes > t) return in.Skip(t - kFixedBytes);

    std::unique_ptr<uint16_t[]> streams;
    std::unique_ptr<uint32_t[]> offsets;
    if (!Allocate(streams, n) || !Allocate(offsets, n)) return false;
    for (uint32_t i = 0; i < n; ++i) {
        if (!in.ReadU16(streams[i])) return false;
    }
    for (uint32_t i = 0; i < n; ++i) {
        if (!in.ReadU32(offsets[i])) return false;
    }
    uint16_t r = 0;
    if (!in.ReadU16(r)) return false;
    const uint32_t mapEnd = tablesBytes + 2 * uint32_t(r);
    if (mapEnd > t) return in.Skip(t - tablesBytes);
    std::unique_ptr<uint16_t[]> rules;
    if (!Allocate(rules, r)) return false;
    for (uint32_t i = 0; i < r; ++i) {
        if (!in.ReadU16(rules[i])) return false;
    }

    logical.physicalCount = n;
    logical.streamNumbers = std::move(streams);
    logical.dataOffsets = std::move(offsets);
    logical.ruleCount = r;
    logical.ruleMap = std::move(rules);
    logical.selectedStream = r != 0 ? logical.ruleMap[r - 1] : kNoStream;
    logical.durationMs = durationMs;
    return in.Skip(t - mapEnd) && AdoptEarlyPhysicalStreams(logical);
}

}  // namespace zurealread

#pragma once

// A RealMedia writer for tests. It composes a file chunk by chunk and keeps
// every length under the test's control, lengths that lie included: each
// chunk's size is filled in from what was written unless the test overrides
// it, any field can be patched afterwards, and the file can be cut at any
// byte. It records where everything landed (chunks, the DATA chunks, every
// packet and every fragment or audio unit inside a payload), so that tests
// compute the offsets they expect instead of hard-coding them.
//
//   RmWriter w;
//   w.FileHeader().Prop(PropWithDuration(1000))
//    .Mdpr(MdprOf(0, kMimeRealAudio, Ra5TypeSpecific()))
//    .Mdpr(MdprOf(1, kMimeRealVideo, RvTypeSpecific()))
//    .BeginData();
//   w.Packet(PacketOf(0, 0), AudioUnitsPayload({Pattern(10), Pattern(20)}));
//   w.Packet(PacketOf(1, 0, 0x02), VideoWholeFrame(Pattern(100)));
//   w.EndData().Indx(IndexOf(1, {{0, w.Packets()[1].offset}}));
//   MemoryFile file(w.Build());
//
// The file header's count is, unless given, the number of chunks after it
// that count (a DATA or INDX chunk with a nonzero next-header offset does
// not), filled in by Build.

#include <cassert>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zutest {

using Bytes = std::vector<uint8_t>;

inline const char kMimeRealAudio[] = "audio/x-pn-realaudio";
inline const char kMimeRealAudioEncrypted[] = "audio/x-pn-realaudio-encrypted";
inline const char kMimeRealVideo[] = "video/x-pn-realvideo";
inline const char kMimeRealVideoEncrypted[] = "video/x-pn-realvideo-encrypted";
inline const char kMimeMultirateAudio[] = "audio/x-pn-multirate-realaudio";
inline const char kMimeMultirateVideo[] = "video/x-pn-multirate-realvideo";
inline const char kMimeLogicalAudio[] = "logical-audio/x-pn-multirate-realaudio";
inline const char kMimeLogicalVideo[] = "logical-video/x-pn-multirate-realvideo";

// Big-endian appends, usable on any byte vector.
inline void PutU8(Bytes& b, uint32_t v) { b.push_back(static_cast<uint8_t>(v)); }
inline void PutU16(Bytes& b, uint32_t v) {
    b.push_back(static_cast<uint8_t>(v >> 8));
    b.push_back(static_cast<uint8_t>(v));
}
inline void PutU32(Bytes& b, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) b.push_back(static_cast<uint8_t>(v >> shift));
}
inline void PutBytes(Bytes& b, const Bytes& more) { b.insert(b.end(), more.begin(), more.end()); }
inline void PutText(Bytes& b, const std::string& s) { b.insert(b.end(), s.begin(), s.end()); }
// Four characters, as a tag or a FourCC.
inline void PutTag(Bytes& b, const char* tag) { b.insert(b.end(), tag, tag + 4); }

inline uint32_t FourCCOf(const char* tag) {
    return uint32_t(uint8_t(tag[0])) << 24 | uint32_t(uint8_t(tag[1])) << 16 |
           uint32_t(uint8_t(tag[2])) << 8 | uint8_t(tag[3]);
}

// Bytes 0, 1, 2, ... (mod 256) starting at `seed`: recognisable payloads.
inline Bytes Pattern(size_t n, uint8_t seed = 0) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i);
    return b;
}

// ---------------------------------------------------------------------------
// Type-specific data
// ---------------------------------------------------------------------------

// RealAudio version 4: fixed 69 bytes when both name lengths are 4.
struct Ra4Params {
    uint16_t headerVersion = 4;  // must equal 4 to be accepted
    uint16_t headerSizeHigh = 0;
    uint16_t headerSizeLow = 69;
    uint16_t codecFlavor = 1;
    uint32_t codedFrameSize = 228;
    uint32_t bytesPerMinute = 60 * 1000;
    uint16_t subPacketHeight = 1;  // h
    uint16_t frameSize = 228;      // F
    uint16_t sampleRate = 8000;
    uint16_t bitsPerSample = 16;
    uint16_t channels = 1;
    std::string interleaver = "Int4";  // written with its length byte (4 when 4 chars)
    std::string fourCC = "28_8";
    uint8_t interleaved = 1;
};

// The 44 bytes that RealAudio headers of version 4 and 5 share: magic,
// version, then the fields up to the frame size.
template <typename Params>
Bytes RaCommonPart(uint16_t version, const Params& p) {
    Bytes b;
    PutBytes(b, {0x2E, 0x72, 0x61, 0xFD});
    PutU16(b, version);
    b.resize(b.size() + 10, 0);
    PutU16(b, p.headerVersion);
    PutU16(b, p.headerSizeHigh);
    PutU16(b, p.headerSizeLow);
    PutU16(b, p.codecFlavor);
    PutU32(b, p.codedFrameSize);
    PutU32(b, 0);
    PutU32(b, p.bytesPerMinute);
    PutU32(b, 0);
    PutU16(b, p.subPacketHeight);
    PutU16(b, p.frameSize);
    return b;
}

inline Bytes Ra4TypeSpecific(const Ra4Params& p = {}) {
    Bytes b = RaCommonPart(4, p);
    PutU32(b, 0);
    PutU16(b, p.sampleRate);
    PutU16(b, 0);
    PutU16(b, p.bitsPerSample);
    PutU16(b, p.channels);
    PutU8(b, static_cast<uint32_t>(p.interleaver.size()));
    PutText(b, p.interleaver);
    PutU8(b, static_cast<uint32_t>(p.fourCC.size()));
    PutText(b, p.fourCC);
    PutU8(b, p.interleaved);
    PutU16(b, 0);
    return b;
}

// RealAudio version 5. Leave `pattern` empty for no explicit pattern. The
// defaults make a header the audio track accepts: single-packet mode (h = 1)
// with F = s = 256.
struct Ra5Params {
    uint16_t headerVersion = 5;  // must equal 5 to be accepted
    uint16_t headerSizeHigh = 0;
    uint16_t headerSizeLow = 0;
    uint16_t codecFlavor = 0;
    uint32_t codedFrameSize = 256;
    uint32_t bytesPerMinute = 60 * 1000;
    uint16_t subPacketHeight = 1;  // h
    uint16_t frameSize = 256;      // F
    uint16_t subPacketSize = 256;  // s
    uint16_t sampleRate = 44100;
    uint16_t actualSampleRate = 44100;
    uint16_t bitsPerSample = 16;
    uint16_t channels = 2;
    // Exactly four characters. "vbrf": packets of access units, as AAC is
    // written; interleaved headers name their interleaver ("genr", ...).
    std::string interleaver = "vbrf";
    std::string fourCC = "raac";       // exactly four characters
    uint8_t interleaved = 0;
    std::vector<uint16_t> pattern;  // written after the flag when not empty
    bool explicitPatternFlag = false;  // set the flag even with an empty pattern
    Bytes codecData;
    std::optional<uint32_t> codecDataLength;  // lie about the codec data's length
};

// A version-5 header with F = 60, s = 30, 600 000 bytes per minute, 22 050
// Hz (44 100 actual), 16 bits, 2 channels, "cook" interleaved "genr",
// flavor 3.
inline Ra5Params CookParams(uint16_t height) {
    Ra5Params p;
    p.codecFlavor = 3;
    p.codedFrameSize = 0x2A0;
    p.bytesPerMinute = 600000;
    p.subPacketHeight = height;
    p.frameSize = 60;
    p.subPacketSize = 30;
    p.sampleRate = 22050;
    p.actualSampleRate = 44100;
    p.interleaver = "genr";
    p.fourCC = "cook";
    return p;
}

inline Bytes Ra5TypeSpecific(const Ra5Params& p = {}) {
    assert(p.interleaver.size() == 4 && p.fourCC.size() == 4);
    Bytes b = RaCommonPart(5, p);
    PutU16(b, p.subPacketSize);
    PutU32(b, 0);
    PutU16(b, p.sampleRate);
    PutU16(b, 0);
    PutU16(b, p.actualSampleRate);
    PutU16(b, 0);
    PutU16(b, p.bitsPerSample);
    PutU16(b, p.channels);
    PutText(b, p.interleaver);
    PutText(b, p.fourCC);
    PutU8(b, p.interleaved);
    PutU16(b, 0);
    const bool explicitPattern = p.explicitPatternFlag || !p.pattern.empty();
    PutU8(b, explicitPattern ? 1 : 0);
    for (uint16_t e : p.pattern) PutU16(b, e);
    PutU32(b, p.codecDataLength ? *p.codecDataLength : static_cast<uint32_t>(p.codecData.size()));
    PutBytes(b, p.codecData);
    return b;
}

// RealVideo: 26 fixed bytes, then the codec data.
struct RvParams {
    std::optional<uint32_t> headerSize;  // default 26 + codec data size
    std::string formatTag = "VIDO";
    std::string fourCC = "RV40";
    uint16_t width = 320;
    uint16_t height = 240;
    uint16_t bitCount = 12;
    uint16_t extraValue1 = 0;
    uint16_t extraValue2 = 0;
    uint32_t frameRate = 25u << 16;  // 16.16 fixed point
    Bytes codecData = {0x01, 0x08, 0x10, 0x00, 0x40, 0x00, 0x00, 0x00};
};

inline Bytes RvTypeSpecific(const RvParams& p = {}) {
    assert(p.formatTag.size() == 4 && p.fourCC.size() == 4);
    Bytes b;
    PutU32(b, p.headerSize ? *p.headerSize : 26 + static_cast<uint32_t>(p.codecData.size()));
    PutText(b, p.formatTag);
    PutText(b, p.fourCC);
    PutU16(b, p.width);
    PutU16(b, p.height);
    PutU16(b, p.bitCount);
    PutU16(b, p.extraValue1);
    PutU16(b, p.extraValue2);
    PutU32(b, p.frameRate);
    PutBytes(b, p.codecData);
    return b;
}

// The type-specific data of a logical (multirate) stream. The counts are
// written from the vectors unless overridden, so a table can claim more
// streams or rules than it holds.
struct LogicalParams {
    std::vector<uint16_t> streams;       // physical stream numbers
    std::vector<uint32_t> dataOffsets;   // one per physical stream (padded with 0)
    std::vector<uint16_t> ruleMap;       // physical stream of each rule
    uint16_t version = 0;
    Bytes properties;                    // trailing bytes, skipped by the reader
    std::optional<uint32_t> size;        // the leading size field; default: the real size
    std::optional<uint16_t> streamCount;  // lie about n
    std::optional<uint16_t> ruleCount;    // lie about r
};

inline Bytes LogicalStreamData(const LogicalParams& p) {
    Bytes body;
    PutU16(body, p.version);
    if (p.version == 0) {
        PutU16(body, p.streamCount ? *p.streamCount : static_cast<uint32_t>(p.streams.size()));
        for (uint16_t s : p.streams) PutU16(body, s);
        for (size_t i = 0; i < p.streams.size(); ++i) {
            PutU32(body, i < p.dataOffsets.size() ? p.dataOffsets[i] : 0);
        }
        PutU16(body, p.ruleCount ? *p.ruleCount : static_cast<uint32_t>(p.ruleMap.size()));
        for (uint16_t r : p.ruleMap) PutU16(body, r);
    }
    PutBytes(body, p.properties);
    Bytes b;
    PutU32(b, p.size ? *p.size : static_cast<uint32_t>(body.size() + 4));
    PutBytes(b, body);
    return b;
}

// Where, in a logical stream's type-specific data, the DATA offset of
// physical stream i lies (for patching once the DATA chunks have landed).
inline uint32_t LogicalDataOffsetField(uint32_t streamCount, uint32_t i) {
    return 8 + 2 * streamCount + 4 * i;
}

// Type-specific data holding several headers for one stream ("MLTI"): the
// header index of each rule, then the headers, each after its 32-bit
// length. `headerCount` lies about the number of headers.
inline Bytes MultiHeaderData(const std::vector<uint16_t>& ruleHeaders, const std::vector<Bytes>& headers,
                             std::optional<uint16_t> headerCount = std::nullopt) {
    Bytes b;
    PutTag(b, "MLTI");
    PutU16(b, static_cast<uint32_t>(ruleHeaders.size()));
    for (uint16_t h : ruleHeaders) PutU16(b, h);
    PutU16(b, headerCount ? *headerCount : static_cast<uint32_t>(headers.size()));
    for (const Bytes& h : headers) {
        PutU32(b, static_cast<uint32_t>(h.size()));
        PutBytes(b, h);
    }
    return b;
}

// ---------------------------------------------------------------------------
// Packet payloads
// ---------------------------------------------------------------------------

// A piece of a payload as the scanner should report it: a video fragment or
// frame, or an audio unit. Offsets are from the payload's first byte here,
// absolute in PacketRecord.
struct Span {
    uint32_t offset = 0;
    uint32_t size = 0;
    uint32_t packetCount = 1;              // video: K of a partial frame, else 1
    std::optional<uint32_t> timestampMs;  // a frame entry's own timestamp T
};

struct Payload {
    Bytes bytes;
    std::vector<Span> spans;
};

// RealVideo number field. Narrow (2 bytes, bit 14 set) holds up to 0x3FFF;
// wide (4 bytes) holds up to 0x3FFFFFFF. `bit15` sets the ignored top bit.
inline void PutNumberField(Bytes& b, uint32_t value, bool wide, bool bit15 = false) {
    const uint32_t top = bit15 ? 0x8000 : 0;
    if (!wide) {
        assert(value <= 0x3FFF);
        PutU16(b, top | 0x4000 | (value & 0x3FFF));
    } else {
        assert(value <= 0x3FFFFFFF);
        PutU16(b, top | ((value >> 16) & 0x3FFF));
        PutU16(b, value & 0xFFFF);
    }
}

// Form 1: b (top bits 01), sequence byte, the whole frame.
inline Payload VideoWholeFrame(const Bytes& frame, uint8_t sequence = 0, uint8_t low6 = 0) {
    Payload p;
    PutU8(p.bytes, 0x40 | (low6 & 0x3F));
    PutU8(p.bytes, sequence);
    p.spans.push_back({2, static_cast<uint32_t>(frame.size()), 1, std::nullopt});
    PutBytes(p.bytes, frame);
    return p;
}

// The two bytes b and s that carry K = ((b & 0x3F) * 2) + (s >> 7), with
// the form in b's top bits and `sLow7` in s's low bits.
inline void PutPacketCount(Bytes& b, uint32_t form, uint32_t packetCount, uint8_t sLow7 = 0) {
    assert(packetCount <= 127);
    PutU8(b, (form << 6) | ((packetCount >> 1) & 0x3F));
    PutU8(b, ((packetCount & 1) << 7) | (sLow7 & 0x7F));
}

// Form 0: one piece of a frame sent in `packetCount` packets.
struct PartialParams {
    uint32_t packetCount = 2;   // K
    uint32_t frameLength = 0;   // first number field (not used by the reader)
    uint32_t offsetInFrame = 0;  // second number field (not used)
    bool wide = false;           // 4-byte number fields
    uint8_t sequence = 0;
    uint8_t sLow7 = 0;
};

inline Payload VideoPartialFrame(const Bytes& fragment, const PartialParams& q = {}) {
    Payload p;
    PutPacketCount(p.bytes, 0, q.packetCount, q.sLow7);
    PutNumberField(p.bytes, q.frameLength, q.wide);
    PutNumberField(p.bytes, q.offsetInFrame, q.wide);
    PutU8(p.bytes, q.sequence);
    p.spans.push_back({static_cast<uint32_t>(p.bytes.size()),
                       static_cast<uint32_t>(fragment.size()), q.packetCount, std::nullopt});
    PutBytes(p.bytes, fragment);
    return p;
}

// A frame entry of forms 2 and 3.
struct FrameEntry {
    Bytes frame;
    uint32_t timestampMs = 0;
    bool wide = false;  // 4-byte L and T
    uint8_t sequence = 0;
    uint8_t leadByte = 0xC0;  // the entry's first byte (skipped unless it is b of form 3)
    std::optional<uint32_t> lengthField;  // lie about L
};

inline void PutFrameEntry(Payload& p, const FrameEntry& e) {
    const auto size = static_cast<uint32_t>(e.frame.size());
    PutNumberField(p.bytes, e.lengthField ? *e.lengthField : size, e.wide);
    PutNumberField(p.bytes, e.timestampMs, e.wide);
    PutU8(p.bytes, e.sequence);
    p.spans.push_back({static_cast<uint32_t>(p.bytes.size()), size, 1, e.timestampMs});
    PutBytes(p.bytes, e.frame);
}

// Form 3: whole frames back to back; the first entry's lead byte is b (its
// top bits are forced to 11).
inline Payload VideoMultipleFrames(const std::vector<FrameEntry>& entries) {
    Payload p;
    for (size_t i = 0; i < entries.size(); ++i) {
        const uint8_t lead = i == 0 ? uint8_t(0xC0 | (entries[i].leadByte & 0x3F))
                                    : entries[i].leadByte;
        PutU8(p.bytes, lead);
        PutFrameEntry(p, entries[i]);
    }
    return p;
}

// Form 2: the last piece of a frame, then whole frames.
struct LastPartialParams {
    uint32_t packetCount = 2;  // K
    uint32_t frameLength = 0;  // first number field (not used by the reader)
    bool wide = false;         // 4-byte number fields for the two fields
    uint8_t sequence = 0;
    uint8_t sLow7 = 0;
    std::optional<uint32_t> fragmentLengthField;  // lie about F
};

inline Payload VideoLastPartialFrame(const Bytes& fragment, const std::vector<FrameEntry>& entries,
                                     const LastPartialParams& q = {}) {
    Payload p;
    const auto size = static_cast<uint32_t>(fragment.size());
    PutPacketCount(p.bytes, 2, q.packetCount, q.sLow7);
    PutNumberField(p.bytes, q.frameLength, q.wide);
    PutNumberField(p.bytes, q.fragmentLengthField ? *q.fragmentLengthField : size, q.wide);
    PutU8(p.bytes, q.sequence);
    p.spans.push_back({static_cast<uint32_t>(p.bytes.size()), size, q.packetCount, std::nullopt});
    PutBytes(p.bytes, fragment);
    for (const FrameEntry& e : entries) {
        PutU8(p.bytes, e.leadByte);
        PutFrameEntry(p, e);
    }
    return p;
}

// Audio units: h (unit count << 4 unless overridden), the unit sizes, the
// units back to back.
inline Payload AudioUnitsPayload(const std::vector<Bytes>& units,
                                 std::optional<uint16_t> hWord = std::nullopt) {
    Payload p;
    PutU16(p.bytes, hWord ? *hWord : static_cast<uint32_t>(units.size() << 4));
    for (const Bytes& u : units) PutU16(p.bytes, static_cast<uint32_t>(u.size()));
    auto offset = static_cast<uint32_t>(p.bytes.size());
    for (const Bytes& u : units) {
        p.spans.push_back({offset, static_cast<uint32_t>(u.size()), 1, std::nullopt});
        offset += static_cast<uint32_t>(u.size());
        PutBytes(p.bytes, u);
    }
    return p;
}

// A payload delivered whole (an interleaved audio packet, an unknown stream).
inline Payload WholePayload(const Bytes& bytes) {
    Payload p;
    p.bytes = bytes;
    p.spans.push_back({0, static_cast<uint32_t>(bytes.size()), 1, std::nullopt});
    return p;
}

// ---------------------------------------------------------------------------
// Chunks
// ---------------------------------------------------------------------------

struct FileHeaderParams {
    std::optional<uint16_t> objectVersion = 0;  // nullopt: size 16, no version field
    uint32_t fileVersion = 0;
    std::optional<uint32_t> headerCount;  // default: the counted chunks, filled by Build
};

struct PropParams {
    uint16_t version = 0;
    uint32_t maxBitRate = 0;
    uint32_t avgBitRate = 0;
    uint32_t maxPacketSize = 0;
    uint32_t avgPacketSize = 0;
    uint32_t packetCount = 0;
    uint32_t durationMs = 0;
    uint32_t prerollMs = 0;
    uint32_t indexOffset = 0;
    uint32_t dataOffset = 0;
    uint16_t streamCount = 0;
    uint16_t flags = 0;
};

struct ContParams {
    std::string title, author, copyright, comment;
};

struct MdprParams {
    uint16_t version = 0;
    uint16_t stream = 0;
    uint32_t maxBitRate = 0;
    uint32_t avgBitRate = 0;
    uint32_t maxPacketSize = 0;
    uint32_t avgPacketSize = 0;
    uint32_t startTimeMs = 0;
    uint32_t prerollMs = 0;
    uint32_t durationMs = 0;
    std::string name = "stream";
    std::string mime;
    Bytes typeSpecific;
    // Lies: the length fields as written, whatever follows them.
    std::optional<uint8_t> nameLength;
    std::optional<uint8_t> mimeLength;
    std::optional<uint32_t> typeSpecificLength;
};

struct DataParams {
    uint16_t version = 0;
    std::optional<uint32_t> packetCount;  // version 0; default: the packets written
    uint32_t nextHeader = 0;              // version 0; nonzero: the chunk does not count
};

struct PacketParams {
    uint16_t version = 0;  // 0 or 1 (any other value is written as given)
    uint16_t stream = 0;
    uint32_t timestampMs = 0;
    // Version 0.
    uint8_t group = 0;
    uint8_t flags = 0;  // 0x02 marks a key packet
    // Version 1.
    uint16_t ruleNumber = 1;  // 0 marks a key packet
    uint8_t ruleFlags = 0;
    std::optional<uint16_t> length;  // lie about the packet's length
};

struct IndexRecordParams {
    uint32_t timestampMs = 0;
    uint32_t offset = 0;
    uint32_t packetCount = 0;
    uint16_t version = 0;
};

struct IndxParams {
    uint16_t version = 0;
    uint16_t stream = 0;
    std::vector<IndexRecordParams> records;
    uint32_t nextHeader = 0;  // nonzero: the chunk does not count
    std::optional<uint32_t> recordCount;  // lie about n
};

// Shorthands for the common cases (C++17 has no designated initialisers).
inline PropParams PropWithDuration(uint32_t durationMs) {
    PropParams p;
    p.durationMs = durationMs;
    return p;
}
inline MdprParams MdprOf(uint16_t stream, const std::string& mime, const Bytes& typeSpecific,
                         uint32_t durationMs = 0) {
    MdprParams p;
    p.stream = stream;
    p.mime = mime;
    p.typeSpecific = typeSpecific;
    p.durationMs = durationMs;
    return p;
}
// A version-0 packet; flags 0x02 marks it a key packet.
inline PacketParams PacketOf(uint16_t stream, uint32_t timestampMs, uint8_t flags = 0) {
    PacketParams p;
    p.stream = stream;
    p.timestampMs = timestampMs;
    p.flags = flags;
    return p;
}
// A version-1 packet; rule number 0 marks it a key packet.
inline PacketParams Packet1Of(uint16_t stream, uint32_t timestampMs, uint16_t ruleNumber,
                              uint8_t ruleFlags = 0) {
    PacketParams p;
    p.version = 1;
    p.stream = stream;
    p.timestampMs = timestampMs;
    p.ruleNumber = ruleNumber;
    p.ruleFlags = ruleFlags;
    return p;
}
// An index of version-0 records {timestamp, offset}.
inline IndxParams IndexOf(uint16_t stream,
                          const std::vector<std::pair<uint32_t, uint32_t>>& entries,
                          uint32_t nextHeader = 0) {
    IndxParams p;
    p.stream = stream;
    p.nextHeader = nextHeader;
    for (const auto& e : entries) {
        IndexRecordParams r;
        r.timestampMs = e.first;
        r.offset = e.second;
        p.records.push_back(r);
    }
    return p;
}

struct ChunkRecord {
    std::string tag;
    uint32_t offset = 0;
    uint32_t size = 0;    // the bytes actually written
    bool counted = true;  // counts against the file header's count
    bool sizeLied = false;  // LieAboutSize set its size field
};

struct PacketRecord {
    uint32_t offset = 0;         // the packet's first byte
    uint32_t length = 0;         // bytes written, header included
    uint32_t payloadOffset = 0;  // absolute
    uint32_t payloadSize = 0;
    uint16_t stream = 0;
    uint32_t timestampMs = 0;
    uint16_t version = 0;
    std::vector<Span> spans;  // absolute offsets
    size_t dataChunk = 0;     // index into DataChunks()
};

struct DataRecord {
    size_t chunk = 0;  // index into Chunks()
    uint32_t offset = 0;
    uint32_t firstPacketOffset = 0;
    std::vector<size_t> packets;  // indices into Packets()
};

struct MdprRecord {
    size_t chunk = 0;
    uint16_t stream = 0;
    uint32_t typeSpecificOffset = 0;  // absolute offset of the type-specific data
};

class RmWriter {
public:
    // --- raw bytes, for anything the chunk writers cannot say ---
    RmWriter& U8(uint32_t v) { PutU8(bytes, v); return *this; }
    RmWriter& U16(uint32_t v) { PutU16(bytes, v); return *this; }
    RmWriter& U32(uint32_t v) { PutU32(bytes, v); return *this; }
    RmWriter& Raw(const Bytes& b) { PutBytes(bytes, b); return *this; }
    uint32_t Size() const { return static_cast<uint32_t>(bytes.size()); }

    // --- chunks ---

    // ".RMF": 18 bytes with an object version, 16 without.
    RmWriter& FileHeader(const FileHeaderParams& p = {}) {
        Begin(".RMF");
        if (p.objectVersion) U16(*p.objectVersion);
        U32(p.fileVersion);
        headerCountAt = Size();
        headerCount = p.headerCount;
        U32(p.headerCount ? *p.headerCount : 0);
        End();
        chunks.back().counted = false;
        return *this;
    }

    RmWriter& Prop(const PropParams& p = {}) {
        Begin("PROP");
        U16(p.version);
        U32(p.maxBitRate).U32(p.avgBitRate).U32(p.maxPacketSize).U32(p.avgPacketSize);
        U32(p.packetCount).U32(p.durationMs).U32(p.prerollMs).U32(p.indexOffset);
        U32(p.dataOffset).U16(p.streamCount).U16(p.flags);
        return End();
    }

    RmWriter& Cont(const ContParams& p = {}) {
        Begin("CONT");
        U16(0);
        for (const std::string* s : {&p.title, &p.author, &p.copyright, &p.comment}) {
            U16(static_cast<uint32_t>(s->size()));
            PutText(bytes, *s);
        }
        return End();
    }

    RmWriter& Mdpr(const MdprParams& p) {
        Begin("MDPR");
        U16(p.version);
        U16(p.stream);
        U32(p.maxBitRate).U32(p.avgBitRate).U32(p.maxPacketSize).U32(p.avgPacketSize);
        U32(p.startTimeMs).U32(p.prerollMs).U32(p.durationMs);
        U8(p.nameLength ? *p.nameLength : static_cast<uint32_t>(p.name.size()));
        PutText(bytes, p.name);
        U8(p.mimeLength ? *p.mimeLength : static_cast<uint32_t>(p.mime.size()));
        PutText(bytes, p.mime);
        U32(p.typeSpecificLength ? *p.typeSpecificLength
                                 : static_cast<uint32_t>(p.typeSpecific.size()));
        mdprs.push_back({chunks.size() - 1, p.stream, Size()});
        Raw(p.typeSpecific);
        return End();
    }

    // Any chunk: the tag, the size and the body as given.
    RmWriter& Chunk(const char* tag, const Bytes& body = {}) {
        Begin(tag);
        Raw(body);
        return End();
    }

    // DATA: BeginData, then Packet calls, then EndData, which fills in the
    // size and the packet count.
    RmWriter& BeginData(const DataParams& p = {}) {
        assert(openData < 0);
        Begin("DATA");
        U16(p.version);
        dataPacketCountAt = 0;
        if (p.version == 0) {
            dataPacketCountAt = Size();
            dataPacketCount = p.packetCount;
            U32(0);
            U32(p.nextHeader);
        }
        openData = static_cast<int>(chunks.size() - 1);
        dataChunks.push_back({chunks.size() - 1, chunks.back().offset, Size(), {}});
        if (p.version == 0 && p.nextHeader != 0) chunks.back().counted = false;
        return *this;
    }

    RmWriter& Packet(const PacketParams& h, const Payload& payload) {
        assert(openData >= 0);
        PacketRecord r;
        r.offset = Size();
        r.version = h.version;
        r.stream = h.stream;
        r.timestampMs = h.timestampMs;
        const uint32_t headerBytes = h.version == 1 ? 13 : 12;
        r.length = headerBytes + static_cast<uint32_t>(payload.bytes.size());
        U16(h.version);
        U16(h.length ? *h.length : r.length);
        U16(h.stream);
        U32(h.timestampMs);
        if (h.version == 1) {
            U16(h.ruleNumber);
            U8(h.ruleFlags);
        } else {
            U8(h.group);
            U8(h.flags);
        }
        r.payloadOffset = Size();
        r.payloadSize = static_cast<uint32_t>(payload.bytes.size());
        for (Span s : payload.spans) {
            s.offset += r.payloadOffset;
            r.spans.push_back(s);
        }
        Raw(payload.bytes);
        r.dataChunk = dataChunks.size() - 1;
        dataChunks.back().packets.push_back(packets.size());
        packets.push_back(std::move(r));
        return *this;
    }
    RmWriter& Packet(const PacketParams& h, const Bytes& payload) {
        return Packet(h, WholePayload(payload));
    }

    RmWriter& EndData() {
        assert(openData >= 0);
        if (dataPacketCountAt != 0) {
            PatchU32(dataPacketCountAt,
                     dataPacketCount ? *dataPacketCount
                                     : static_cast<uint32_t>(dataChunks.back().packets.size()));
        }
        openData = -1;
        return End();
    }

    // A whole DATA chunk without packets.
    RmWriter& Data(const DataParams& p = {}) { return BeginData(p).EndData(); }

    RmWriter& Indx(const IndxParams& p) {
        Begin("INDX");
        U16(p.version);
        U32(p.recordCount ? *p.recordCount : static_cast<uint32_t>(p.records.size()));
        U16(p.stream);
        U32(p.nextHeader);
        for (const IndexRecordParams& r : p.records) {
            U16(r.version).U32(r.timestampMs).U32(r.offset).U32(r.packetCount);
        }
        End();
        if (p.nextHeader != 0) chunks.back().counted = false;
        return *this;
    }

    // --- lies ---

    // Overrides the size field of the last chunk written.
    // Overrides the size field of the last chunk begun (also of a DATA chunk
    // still open: EndData then keeps the lie).
    RmWriter& LieAboutSize(uint32_t size) {
        assert(!chunks.empty());
        chunks.back().sizeLied = true;
        PatchU32(chunks.back().offset + 4, size);
        return *this;
    }
    // Overwrites bytes already written (big-endian). A patch that touches
    // the file header's count keeps Build from filling it in.
    RmWriter& PatchU8(uint32_t at, uint32_t v) {
        Patch(at, 1, v);
        return *this;
    }
    RmWriter& PatchU16(uint32_t at, uint32_t v) {
        Patch(at, 2, v);
        return *this;
    }
    RmWriter& PatchU32(uint32_t at, uint32_t v) {
        Patch(at, 4, v);
        return *this;
    }
    // The file header's count, instead of the one Build would fill in.
    RmWriter& SetHeaderCount(uint32_t count) {
        assert(headerCountAt != 0);
        return PatchU32(headerCountAt, count);
    }
    // Build returns only the first n bytes.
    RmWriter& TruncateAt(uint32_t n) {
        truncateAt = n;
        return *this;
    }

    // --- the result ---

    Bytes Build() const {
        Bytes out = bytes;
        if (headerCountAt != 0 && !headerCount && !headerCountPatched) {
            uint32_t counted = 0;
            for (const ChunkRecord& c : chunks) counted += c.counted;
            for (uint32_t i = 0; i < 4; ++i) {
                out[headerCountAt + i] = static_cast<uint8_t>(counted >> (24 - 8 * i));
            }
        }
        if (truncateAt && *truncateAt < out.size()) out.resize(*truncateAt);
        return out;
    }

    // --- where things landed ---
    const std::vector<ChunkRecord>& Chunks() const { return chunks; }
    const ChunkRecord& LastChunk() const { return chunks.back(); }
    // The n-th chunk with this tag (0-based); asserts that it exists.
    const ChunkRecord& FindChunk(const std::string& tag, size_t n = 0) const {
        for (const ChunkRecord& c : chunks) {
            if (c.tag == tag && n-- == 0) return c;
        }
        assert(false && "no such chunk");
        return chunks.front();
    }
    const std::vector<PacketRecord>& Packets() const { return packets; }
    const std::vector<DataRecord>& DataChunks() const { return dataChunks; }
    const std::vector<MdprRecord>& Mdprs() const { return mdprs; }
    // The offset of the first DATA chunk (0 when there is none).
    uint32_t DataOffset() const { return dataChunks.empty() ? 0 : dataChunks.front().offset; }

private:
    void Patch(uint32_t at, uint32_t width, uint32_t v) {
        for (uint32_t i = 0; i < width; ++i) {
            bytes.at(at + i) = static_cast<uint8_t>(v >> (8 * (width - 1 - i)));
        }
        if (headerCountAt != 0 && at < headerCountAt + 4 && headerCountAt < at + width) {
            headerCountPatched = true;
        }
    }
    void Begin(const char* tag) {
        chunks.push_back({std::string(tag, 4), Size(), 0, true, false});
        PutTag(bytes, tag);
        U32(0);
    }
    RmWriter& End() {
        ChunkRecord& c = chunks.back();
        c.size = Size() - c.offset;
        if (!c.sizeLied) PatchU32(c.offset + 4, c.size);
        return *this;
    }

    Bytes bytes;
    std::vector<ChunkRecord> chunks;
    std::vector<PacketRecord> packets;
    std::vector<DataRecord> dataChunks;
    std::vector<MdprRecord> mdprs;
    uint32_t headerCountAt = 0;
    std::optional<uint32_t> headerCount;
    bool headerCountPatched = false;
    int openData = -1;
    uint32_t dataPacketCountAt = 0;
    std::optional<uint32_t> dataPacketCount;
    std::optional<uint32_t> truncateAt;
};

}  // namespace zutest

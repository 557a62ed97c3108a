#pragma once

// RealAudio files of every codec and layout, written by the test writer
// from a short description: the header's fields and what the packets hold
// (rows of noise for interleaved streams, access-unit tables, whole
// packets). The same description always gives the same bytes, so a file's
// demuxed bytes can be hashed once with another demuxer and the hash kept.

#include <cstdint>
#include <string>
#include <vector>

#include "support/file_recipe.h"
#include "support/rm_writer.h"

namespace zutest {

struct AudioFileSpec {
    int version = 5;  // of the RealAudio header: 4 or 5
    std::string fourCC = "cook";
    std::string interleaver = "genr";
    uint16_t flavor = 0;
    uint16_t height = 1;        // h
    uint16_t frameBytes = 0;    // F
    uint16_t unitBytes = 0;     // s, at offset 44 in both versions
    uint32_t codedBytes = 0;    // the coded frame size, at offset 24
    uint16_t rate = 8000;
    uint16_t channels = 1;
    Bytes codecData;
    std::vector<uint16_t> pattern;  // explicit, version 5 only

    enum class Packets {
        Rows,         // h packets of F bytes of noise a super-block
        AccessUnits,  // each packet a unit table of `units`
        Whole,        // `units`, one a packet, as they stand
    } packets = Packets::Rows;
    uint32_t blocks = 3;      // Rows: super-blocks
    std::vector<Bytes> units;  // AccessUnits (two a packet) and Whole
    // Rows: when set, each row is the next F / s of these units, in turn
    // (units a decoder takes), instead of noise.
    std::vector<Bytes> rowUnits;
    uint32_t packetMs = 20;   // the packets' spacing
};

inline Bytes AudioTypeSpecific(const AudioFileSpec& a) {
    if (a.version == 4) {
        Ra4Params p;
        p.codecFlavor = a.flavor;
        p.codedFrameSize = a.codedBytes;
        p.subPacketHeight = a.height;
        p.frameSize = a.frameBytes;
        p.sampleRate = a.rate;
        p.channels = a.channels;
        p.interleaver = a.interleaver;
        p.fourCC = a.fourCC;
        p.bytesPerMinute = 60000u * (a.frameBytes != 0 ? a.frameBytes : 20) / a.packetMs;
        Bytes b = Ra4TypeSpecific(p);
        // The sub-packet size at 44, and the codec data after the fixed fields.
        b[44] = static_cast<uint8_t>(a.unitBytes >> 8);
        b[45] = static_cast<uint8_t>(a.unitBytes);
        if (!a.codecData.empty()) {
            PutU32(b, static_cast<uint32_t>(a.codecData.size()));
            PutBytes(b, a.codecData);
        }
        return b;
    }
    Ra5Params p;
    p.codecFlavor = a.flavor;
    p.codedFrameSize = a.codedBytes;
    p.subPacketHeight = a.height;
    p.frameSize = a.frameBytes;
    p.subPacketSize = a.unitBytes;
    p.sampleRate = a.rate;
    p.actualSampleRate = a.rate;
    p.channels = a.channels;
    p.interleaver = a.interleaver;
    p.fourCC = a.fourCC;
    p.interleaved = a.height > 1 ? 1 : 0;
    p.bytesPerMinute = 60000u * (a.frameBytes != 0 ? a.frameBytes : 20) / a.packetMs;
    p.pattern = a.pattern;
    p.codecData = a.codecData;
    return Ra5TypeSpecific(p);
}

// The packets of the stream: {timestamp, key, payload}.
struct AudioPacket {
    uint32_t timestampMs;
    bool key;
    Bytes payload;
};

inline std::vector<AudioPacket> AudioPackets(const AudioFileSpec& a) {
    std::vector<AudioPacket> out;
    switch (a.packets) {
        case AudioFileSpec::Packets::Rows:
            for (uint32_t n = 0, next = 0; n < a.blocks * a.height; ++n) {
                Bytes row = Noise(a.frameBytes, 0x40000000u + n);
                if (!a.rowUnits.empty() && a.unitBytes != 0) {
                    row.clear();
                    for (uint32_t k = 0; k < a.frameBytes / a.unitBytes; ++k) {
                        PutBytes(row, a.rowUnits[next++ % a.rowUnits.size()]);
                    }
                }
                out.push_back({n * a.packetMs, n % a.height == 0, row});
            }
            break;
        case AudioFileSpec::Packets::AccessUnits:
            for (size_t n = 0; n * 2 < a.units.size(); ++n) {
                std::vector<Bytes> two(a.units.begin() + n * 2,
                                       a.units.begin() + std::min(a.units.size(), n * 2 + 2));
                out.push_back({static_cast<uint32_t>(n) * a.packetMs, true, AudioUnitsPayload(two).bytes});
            }
            break;
        case AudioFileSpec::Packets::Whole:
            for (size_t n = 0; n < a.units.size(); ++n) {
                out.push_back({static_cast<uint32_t>(n) * a.packetMs, true, a.units[n]});
            }
            break;
    }
    return out;
}

// A RealMedia file whose one stream is the audio described.
inline Bytes RealAudioRmFile(const AudioFileSpec& a) {
    const std::vector<AudioPacket> packets = AudioPackets(a);
    const uint32_t durationMs = static_cast<uint32_t>(packets.size()) * a.packetMs;
    RmWriter w;
    w.FileHeader().Prop(PropWithDuration(durationMs));
    w.Mdpr(MdprOf(kAudioStream, kMimeRealAudio, AudioTypeSpecific(a), durationMs));
    w.BeginData();
    for (const AudioPacket& p : packets) w.Packet(PacketOf(kAudioStream, p.timestampMs, p.key ? 0x02 : 0), p.payload);
    w.EndData();
    return w.Build();
}

// A RealAudio file without the container (a ".ra" file): `a`'s header as
// such a file keeps it (version 4: the fixed fields; version 5: the fields
// before offset 73, where the texts begin; neither has a pattern or codec
// data), the four texts (title, author, copyright, comment) each after its
// length byte, then every packet's payload back to back: the rows of the
// data. The rows play at F bytes per packetMs, as the RealMedia file of the
// same description stamps its packets.
inline Bytes RealAudioBareFile(const AudioFileSpec& a,
                               const std::vector<std::string>& texts = {"", "", "", ""}) {
    AudioFileSpec bare = a;
    bare.codecData.clear();
    bare.pattern.clear();
    Bytes b = AudioTypeSpecific(bare);
    if (a.version == 5) b.resize(73);
    for (const std::string& t : texts) {
        PutU8(b, static_cast<uint32_t>(t.size()));
        PutText(b, t);
    }
    for (const AudioPacket& p : AudioPackets(a)) PutBytes(b, p.payload);
    return b;
}

// A multirate file: a logical audio stream over physical streams 3 and 4
// whose rules select 4, the stream `selected` describes; stream 3 is
// `other`, every byte of its packets inverted so that none of them is the
// selected stream's. One DATA chunk, a packet of each by turns. The
// physical streams' MDPRs follow the logical stream's, or come before it.
inline Bytes RealAudioMultirateFile(const AudioFileSpec& selected, const AudioFileSpec& other,
                                    bool physicalFirst) {
    const std::vector<AudioPacket> packets = AudioPackets(selected);
    std::vector<AudioPacket> others = AudioPackets(other);
    for (AudioPacket& p : others) {
        for (uint8_t& b : p.payload) b = static_cast<uint8_t>(~b);
    }
    const uint32_t durationMs = static_cast<uint32_t>(packets.size()) * selected.packetMs;
    RmWriter w;
    w.FileHeader().Prop(PropWithDuration(durationMs));
    auto physical = [&] {
        w.Mdpr(MdprOf(3, kMimeMultirateAudio, AudioTypeSpecific(other), durationMs));
        w.Mdpr(MdprOf(4, kMimeMultirateAudio, AudioTypeSpecific(selected), durationMs));
    };
    if (physicalFirst) physical();
    LogicalParams logical;
    logical.streams = {3, 4};
    logical.dataOffsets = {0, 0};  // patched once the DATA chunk has landed
    logical.ruleMap = {3, 4};
    w.Mdpr(MdprOf(9, kMimeLogicalAudio, LogicalStreamData(logical), durationMs));
    const uint32_t fields = w.Mdprs().back().typeSpecificOffset;
    if (!physicalFirst) physical();
    w.BeginData();
    for (size_t n = 0; n < packets.size() || n < others.size(); ++n) {
        if (n < others.size()) w.Packet(PacketOf(3, others[n].timestampMs, others[n].key ? 0x02 : 0), others[n].payload);
        if (n < packets.size()) w.Packet(PacketOf(4, packets[n].timestampMs, packets[n].key ? 0x02 : 0), packets[n].payload);
    }
    w.EndData();
    w.PatchU32(fields + LogicalDataOffsetField(2, 0), w.DataOffset());
    w.PatchU32(fields + LogicalDataOffsetField(2, 1), w.DataOffset());
    return w.Build();
}

// One audio stream whose type-specific data hold two headers (MLTI), `a`'s
// first and then `second`'s, its one rule naming the second; the packets
// are `a`'s. A plain stream has no selected rule: `a` is the header a reader
// serves.
inline Bytes RealAudioMultiHeaderFile(const AudioFileSpec& a, const AudioFileSpec& second) {
    const std::vector<AudioPacket> packets = AudioPackets(a);
    const uint32_t durationMs = static_cast<uint32_t>(packets.size()) * a.packetMs;
    RmWriter w;
    w.FileHeader().Prop(PropWithDuration(durationMs));
    w.Mdpr(MdprOf(kAudioStream, kMimeRealAudio,
                  MultiHeaderData({1}, {AudioTypeSpecific(a), AudioTypeSpecific(second)}), durationMs));
    w.BeginData();
    for (const AudioPacket& p : packets) w.Packet(PacketOf(kAudioStream, p.timestampMs, p.key ? 0x02 : 0), p.payload);
    w.EndData();
    return w.Build();
}

}  // namespace zutest

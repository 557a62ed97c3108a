#pragma once

// The one way to describe a test file: a FileRecipe says what a RealMedia
// file holds (its streams and their payload forms, the packet versions, an
// index, one DATA chunk or two, how long it runs), and BuildFile writes it
// with the test writer together with what a reader must deliver for it:
// every sample of every track, its timestamp, key flag and bytes. The
// end-to-end and reliability tests, the fuzz seed corpus and the
// benchmarks all describe their files this way.
//
//   FileRecipe r;
//   r.durationMs = 4000;
//   r.video = VideoForm::Whole;
//   const BuiltFile f = BuildFile(r);  // f.bytes, f.audio, f.video
//
// Payload bytes are noise from a per-piece seed, never a counting pattern,
// so that any run of a few bytes names the one place in the file it came
// from: a test can tell whether a delivered byte lies inside its packet.

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <utility>
#include <vector>

#include "support/rm_writer.h"

namespace zutest {

// The stream numbers every recipe uses.
constexpr uint16_t kAudioStream = 0;
constexpr uint16_t kVideoStream = 1;
// The defaults: 25 frames a second, audio units of 20 ms two to a packet.
constexpr uint32_t kFrameMs = 40;
constexpr uint32_t kUnitMs = 20;

// n bytes of noise from `seed` (xorshift), distinct for distinct seeds.
inline Bytes Noise(size_t n, uint32_t seed) {
    Bytes b(n);
    uint32_t x = seed * 2654435761u + 0x9E3779B9u;
    if (x == 0) x = 1;
    for (size_t i = 0; i < n; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b[i] = static_cast<uint8_t>(x >> 24);
    }
    return b;
}

enum class AudioForm {
    None,
    // RealAudio 5 with a sub-packet height of 1: two audio units a packet.
    Units,
    // RealAudio 5 with h > 1 (FileRecipe::interleaving): super-blocks of h
    // packets of F bytes, which the track cuts into frames through the
    // interleave pattern.
    Interleaved,
    // RealAudio 4 with plain frames: a payload that is no unit table is one
    // sample, as some muxers write a sub-packet height of 1.
    Ra4,
};

enum class VideoForm {
    None,
    Whole,  // a whole frame per packet
    // A cycle of every payload form: a whole frame; a frame in three
    // packets; a frame in two packets whose second carries two whole frames
    // after the last piece; two whole frames in one packet. Key frames
    // travel whole.
    Mixed,
    ThreeFragments,  // every frame in three packets
    TwoPerPacket,    // two whole frames to a packet (a key frame leads its pair)
};

enum class PacketVersions { V0, V1, Alternating };

enum class Layout {
    OneDataChunk,   // audio and video packets interleaved in one DATA chunk
    TwoDataChunks,  // audio in the first DATA chunk; video, from a logical
                    // stream, in a second one (with both streams only)
};

// Interleaved RealAudio 5: h = 4 packets of F = 40 bytes, units of s = 10,
// one frame each 80 ms. The explicit pattern is a permutation of the 16
// units of a super-block.
inline Ra5Params InterleavedParams(bool explicitPattern = false) {
    Ra5Params p;
    p.fourCC = "cook";
    p.interleaver = "genr";
    p.subPacketHeight = 4;
    p.frameSize = 40;
    p.subPacketSize = 10;
    p.codedFrameSize = 40;
    p.sampleRate = 22050;
    p.actualSampleRate = 22050;
    p.channels = 1;
    p.bytesPerMinute = 40 * 60 * 1000 / 80;
    p.codecData = {0x01, 0x02, 0x03, 0x04};
    if (explicitPattern) {
        for (uint16_t k = 0; k < 16; ++k) p.pattern.push_back(static_cast<uint16_t>((k * 5) % 16));
    }
    return p;
}

struct FileRecipe {
    uint32_t durationMs = 10000;
    AudioForm audio = AudioForm::Units;
    VideoForm video = VideoForm::Mixed;
    // Alternating: versions 0 and 1 by turns, packet by packet.
    PacketVersions versions = PacketVersions::Alternating;
    Layout layout = Layout::OneDataChunk;

    // Video: a frame each frameMs, a key frame each keyEveryFrames; frame n
    // holds frameBytes + (n * 37) % frameBytesSpread bytes (frameBytes
    // alone with a spread of 0).
    uint32_t frameMs = kFrameMs;
    uint32_t keyEveryFrames = 50;
    uint32_t frameBytes = 120;
    uint32_t frameBytesSpread = 211;

    // Units and RealAudio 4: a packet each audioPacketMs, every one a key
    // packet. Units: two a packet, each lasting half of it; unit k holds
    // unitBytes + (k * 13) % unitBytesSpread bytes. RealAudio 4: one frame
    // of 20 bytes a packet.
    uint32_t audioPacketMs = 2 * kUnitMs;
    uint32_t unitBytes = 24;
    uint32_t unitBytesSpread = 57;
    // Interleaved: the header. Its rows are packets of F bytes, one a
    // frame's time (F x 60 000 / bytes per minute) apart, and the data end
    // with a whole super-block.
    Ra5Params interleaving = InterleavedParams();

    // INDX chunks after the data. Video: each key frame at least
    // videoIndexEveryMs after the previous entry (0: every key frame).
    // Audio: a key packet at least audioIndexEveryMs after the previous
    // entry (0: no audio index).
    bool index = true;
    uint32_t videoIndexEveryMs = 0;
    uint32_t audioIndexEveryMs = 1000;

    // Audio written ahead of the video: an audio packet goes into the file
    // next to the video stamped this much earlier (some muxers, and files
    // joined by copying, write it so).
    uint32_t audioLeadMs = 0;

    bool cont = false;            // a CONT chunk in the header
    uint32_t ignoredStreams = 0;  // more MDPR chunks, of a kind the reader passes over
    // The header a muxer writes before it knows the sizes, as a copy of a
    // file still being written holds it: PROP's packet count, duration and
    // index offset are 0, each MDPR claims an hour, and the DATA chunk's
    // size covers only its own header, with packets following.
    bool sizesUnknown = false;
    Bytes trailer;                    // after the last packet, inside the (first) DATA chunk
    uint32_t logicalOffsetShift = 0;  // two chunks: added to the DATA offset the logical stream names
    std::optional<uint32_t> cutAt;    // the file ends here
};

// One sample a reader must deliver.
struct ExpectedSample {
    uint32_t timestampMs = 0;
    bool key = false;  // video only
    Bytes bytes;       // video: the frame; audio: the unit or frame
};

struct BuiltFile {
    Bytes bytes;
    std::vector<ExpectedSample> audio;
    std::vector<ExpectedSample> video;
    // Every video key frame, indexed or not: {timestamp, offset of its
    // first packet}.
    std::vector<std::pair<uint32_t, uint32_t>> keyFrames;
    // Every audio packet: {timestamp, offset}.
    std::vector<std::pair<uint32_t, uint32_t>> audioPackets;
    uint32_t dataOffset = 0;  // the (first) DATA chunk
    uint32_t packets = 0;

    // The bytes the samples carry, headers not counted.
    uint64_t PayloadBytes() const {
        uint64_t n = 0;
        for (const auto* track : {&audio, &video}) {
            for (const ExpectedSample& s : *track) n += s.bytes.size();
        }
        return n;
    }
};

// The offset of the first audio packet stamped at or after ts (0: none).
inline uint32_t AudioPacketAt(const BuiltFile& m, uint32_t ts) {
    for (const auto& p : m.audioPackets) {
        if (p.first >= ts) return p.second;
    }
    return 0;
}

// The expected sample stamped exactly ts, or null (samples in time order).
inline const ExpectedSample* FindExpected(const std::vector<ExpectedSample>& want, uint32_t ts) {
    auto it = std::lower_bound(want.begin(), want.end(), ts,
                               [](const ExpectedSample& e, uint32_t t) { return e.timestampMs < t; });
    return it != want.end() && it->timestampMs == ts ? &*it : nullptr;
}

inline Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

namespace recipe_detail {

// Seeds for the pieces, one range per kind, so that no two pieces share one.
constexpr uint32_t kFrameSeeds = 0x10000000;
constexpr uint32_t kUnitSeeds = 0x20000000;
constexpr uint32_t kRowSeeds = 0x30000000;

constexpr uint32_t kUnitFrameBytes = 256;  // F = s of the units header
constexpr uint32_t kRa4FrameBytes = 20;

// Interleaved rows are a frame's time apart.
inline uint32_t RowMs(const Ra5Params& p) {
    assert(p.bytesPerMinute != 0 && uint64_t(p.frameSize) * 60000 % p.bytesPerMinute == 0);
    return static_cast<uint32_t>(uint64_t(p.frameSize) * 60000 / p.bytesPerMinute);
}

// The pattern a header without an explicit one implies: each column of
// units takes the even rows below h, then the odd ones, and the columns
// follow each other.
inline std::vector<uint32_t> ImpliedPattern(uint32_t height, uint32_t units) {
    std::vector<uint32_t> pattern;
    for (uint32_t column = 0; column < units; ++column) {
        for (uint32_t first : {0u, 1u}) {
            for (uint32_t row = first; row < height; row += 2) pattern.push_back(row * units + column);
        }
    }
    return pattern;
}

struct Packet {
    uint16_t stream;
    uint32_t timestampMs;
    bool key;
    Payload payload;
    bool firstOfKeyFrame;  // where a seek to this key frame begins
};

inline Bytes FrameBytes(const FileRecipe& r, uint32_t n) {
    const uint32_t extra = r.frameBytesSpread == 0 ? 0 : (n * 37) % r.frameBytesSpread;
    return Noise(r.frameBytes + extra, kFrameSeeds + n);
}

inline FrameEntry Entry(const Bytes& frame, uint32_t ts) {
    FrameEntry e;
    e.frame = frame;
    e.timestampMs = ts;
    e.wide = ts > 0x3FFF;  // a narrow field holds 14 bits
    return e;
}

// The video packets of the whole file, in frame order, and the frames a
// reader must deliver.
inline std::vector<Packet> VideoPackets(const FileRecipe& r, std::vector<ExpectedSample>* expected) {
    std::vector<Packet> out;
    const uint32_t frames = r.durationMs / r.frameMs;
    auto isKey = [&](uint32_t i) { return i % r.keyEveryFrames == 0; };
    auto add = [&](uint32_t i) {
        expected->push_back({i * r.frameMs, isKey(i), FrameBytes(r, i)});
        return expected->back().bytes;
    };
    auto push = [&](uint32_t i, bool key, Payload p, bool first) {
        out.push_back({kVideoStream, i * r.frameMs, key, std::move(p), first && isKey(i)});
    };
    uint32_t i = 0;
    uint32_t group = 0;
    while (i < frames) {
        // 0: whole; 1: in three packets; 2: a last piece with two whole
        // frames behind it; 3: two whole frames in one packet.
        uint32_t kind = 0;
        if (r.video == VideoForm::Mixed) kind = group++ % 4;
        if (r.video == VideoForm::ThreeFragments) kind = 1;
        if (r.video == VideoForm::TwoPerPacket) kind = 3;
        const uint32_t length = kind == 2 ? 3 : kind == 3 ? 2 : 1;
        // A group that runs past the end, or whose later frames hold a key
        // frame, goes as a whole frame; in the mixed cycle so does a key
        // frame.
        if (length > frames - i || (r.video == VideoForm::Mixed && isKey(i))) kind = 0;
        for (uint32_t j = i + 1; j < i + length && kind != 0; ++j) {
            if (isKey(j)) kind = 0;
        }
        const uint32_t ts = i * r.frameMs;
        if (kind == 0) {
            push(i, isKey(i), VideoWholeFrame(add(i)), true);
            i += 1;
        } else if (kind == 1) {
            // Two partial pieces and a last one.
            const Bytes f = add(i);
            const size_t third = f.size() / 3;
            PartialParams pp;
            pp.packetCount = 3;
            pp.frameLength = static_cast<uint32_t>(f.size());
            push(i, isKey(i), VideoPartialFrame(Bytes(f.begin(), f.begin() + third), pp), true);
            pp.offsetInFrame = static_cast<uint32_t>(third);
            pp.wide = true;
            push(i, false, VideoPartialFrame(Bytes(f.begin() + third, f.begin() + 2 * third), pp), false);
            LastPartialParams lp;
            lp.packetCount = 3;
            lp.frameLength = static_cast<uint32_t>(f.size());
            push(i, false, VideoLastPartialFrame(Bytes(f.begin() + 2 * third, f.end()), {}, lp), false);
            i += 1;
        } else if (kind == 2) {
            const Bytes f = add(i);
            const size_t half = f.size() / 2;
            PartialParams pp;
            pp.frameLength = static_cast<uint32_t>(f.size());
            push(i, isKey(i), VideoPartialFrame(Bytes(f.begin(), f.begin() + half), pp), true);
            const Bytes g = add(i + 1);
            const Bytes h = add(i + 2);
            push(i, false,
                 VideoLastPartialFrame(Bytes(f.begin() + half, f.end()),
                                       {Entry(g, ts + r.frameMs), Entry(h, ts + 2 * r.frameMs)}),
                 false);
            i += 3;
        } else {
            const Bytes f = add(i);
            const Bytes g = add(i + 1);
            push(i, isKey(i), VideoMultipleFrames({Entry(f, ts), Entry(g, ts + r.frameMs)}), true);
            i += 2;
        }
    }
    return out;
}

// The audio packets of the whole file, in time order, and the samples a
// reader must deliver.
inline std::vector<Packet> AudioPackets(const FileRecipe& r, std::vector<ExpectedSample>* expected) {
    std::vector<Packet> out;
    if (r.audio == AudioForm::Units) {
        const uint32_t unitMs = r.audioPacketMs / 2;
        for (uint32_t k = 0; k * r.audioPacketMs < r.durationMs; ++k) {
            const uint32_t ts = k * r.audioPacketMs;
            std::vector<Bytes> units;
            for (uint32_t u = 2 * k; u < 2 * k + 2; ++u) {
                const uint32_t extra = r.unitBytesSpread == 0 ? 0 : (u * 13) % r.unitBytesSpread;
                units.push_back(Noise(r.unitBytes + extra, kUnitSeeds + u));
                expected->push_back({ts + (u - 2 * k) * unitMs, false, units.back()});
            }
            out.push_back({kAudioStream, ts, true, AudioUnitsPayload(units), false});
        }
    } else if (r.audio == AudioForm::Ra4) {
        for (uint32_t k = 0; k * r.audioPacketMs < r.durationMs; ++k) {
            const uint32_t ts = k * r.audioPacketMs;
            Bytes frame = Noise(kRa4FrameBytes, kUnitSeeds + k);
            // A nonzero first byte makes the first word a unit count of 16
            // or more, whose table cannot fit: the payload is a plain frame.
            frame[0] |= 0x80;
            expected->push_back({ts, false, frame});
            out.push_back({kAudioStream, ts, true, WholePayload(frame), false});
        }
    } else if (r.audio == AudioForm::Interleaved) {
        const Ra5Params& p = r.interleaving;
        const uint32_t height = p.subPacketHeight;
        const uint32_t frameSize = p.frameSize;
        const uint32_t unitSize = p.subPacketSize;
        const uint32_t units = frameSize / unitSize;
        const uint32_t rowMs = RowMs(p);
        std::vector<uint32_t> pattern(p.pattern.begin(), p.pattern.end());
        if (pattern.empty()) pattern = ImpliedPattern(height, units);
        assert(height > 1 && frameSize % unitSize == 0 && pattern.size() == height * units);
        const uint32_t rows = r.durationMs / rowMs / height * height;
        for (uint32_t block = 0; block < rows; block += height) {
            std::vector<Bytes> blockRows;
            for (uint32_t j = 0; j < height; ++j) {
                const uint32_t row = block + j;
                blockRows.push_back(Noise(frameSize, kRowSeeds + row));
                out.push_back({kAudioStream, row * rowMs, j == 0, WholePayload(blockRows.back()), false});
            }
            // Frame j, unit k is unit t % c of row t / c, t = pattern[j x c + k].
            for (uint32_t j = 0; j < height; ++j) {
                Bytes frame;
                for (uint32_t k = 0; k < units; ++k) {
                    const uint32_t t = pattern[j * units + k];
                    const Bytes& source = blockRows[t / units];
                    const auto from = source.begin() + (t % units) * unitSize;
                    frame.insert(frame.end(), from, from + unitSize);
                }
                expected->push_back({(block + j) * rowMs, false, frame});
            }
        }
    }
    return out;
}

inline PacketParams Header(const FileRecipe& r, const Packet& p, uint32_t serial) {
    const bool v1 = r.versions == PacketVersions::V1 ||
                    (r.versions == PacketVersions::Alternating && serial % 2 == 1);
    return v1 ? Packet1Of(p.stream, p.timestampMs, p.key ? 0 : 1)
              : PacketOf(p.stream, p.timestampMs, p.key ? 0x02 : 0);
}

}  // namespace recipe_detail

// The audio stream's type-specific data (empty without audio).
inline Bytes AudioTypeSpecific(const FileRecipe& r) {
    switch (r.audio) {
        case AudioForm::Units: {
            // h = 1, F = s = 256, one frame (one unit) lasting half a packet.
            Ra5Params p;
            const uint32_t unitMs = r.audioPacketMs / 2;
            assert(unitMs != 0 && recipe_detail::kUnitFrameBytes * 60000 % unitMs == 0);
            p.bytesPerMinute = recipe_detail::kUnitFrameBytes * 60000 / unitMs;
            p.codecData = {0x12, 0x10};
            return Ra5TypeSpecific(p);
        }
        case AudioForm::Ra4: {
            Ra4Params p;
            p.frameSize = recipe_detail::kRa4FrameBytes;
            p.codedFrameSize = recipe_detail::kRa4FrameBytes;
            p.bytesPerMinute = recipe_detail::kRa4FrameBytes * 60000 / r.audioPacketMs;
            return Ra4TypeSpecific(p);
        }
        case AudioForm::Interleaved:
            return Ra5TypeSpecific(r.interleaving);
        case AudioForm::None:
            break;
    }
    return {};
}

// Writes the file of a recipe into `w` (cut, when asked, by w's Build), so
// that a test can still change it, and returns what a reader must deliver
// (bytes empty). Packets of both streams follow in time order, audio first
// on a tie.
inline BuiltFile ComposeFile(RmWriter& w, const FileRecipe& r) {
    using namespace recipe_detail;
    BuiltFile m;
    std::vector<Packet> vp;
    std::vector<Packet> ap;
    const bool audio = r.audio != AudioForm::None;
    const bool video = r.video != VideoForm::None;
    if (video) vp = VideoPackets(r, &m.video);
    if (audio) ap = AudioPackets(r, &m.audio);
    const bool two = r.layout == Layout::TwoDataChunks && audio && video;
    const uint32_t mdprMs = r.sizesUnknown ? 3600000 : r.durationMs;

    w.FileHeader().Prop(r.sizesUnknown ? PropParams{} : PropWithDuration(r.durationMs));
    if (r.cont) w.Cont({"title", "author", "(c)", "a seed"});
    if (audio) w.Mdpr(MdprOf(kAudioStream, kMimeRealAudio, AudioTypeSpecific(r), mdprMs));
    size_t logicalMdpr = 0;
    if (video && !two) w.Mdpr(MdprOf(kVideoStream, kMimeRealVideo, RvTypeSpecific(), mdprMs));
    if (two) {
        // The DATA offset is patched in once the second chunk has landed.
        LogicalParams lp;
        lp.streams = {kVideoStream};
        lp.dataOffsets = {0};
        lp.ruleMap = {kVideoStream};
        w.Mdpr(MdprOf(9, kMimeLogicalVideo, LogicalStreamData(lp), mdprMs));
        logicalMdpr = w.Mdprs().size() - 1;
        w.Mdpr(MdprOf(kVideoStream, kMimeMultirateVideo, RvTypeSpecific(), mdprMs));
    }
    for (uint32_t i = 0; i < r.ignoredStreams; ++i) {
        w.Mdpr(MdprOf(static_cast<uint16_t>(2 + i), "application/x-pn-imagemap", Pattern(64), mdprMs));
    }

    std::vector<std::pair<uint32_t, uint32_t>> audioIndex;
    std::vector<std::pair<uint32_t, uint32_t>> videoIndex;
    uint32_t serial = 0;
    auto write = [&](const Packet& p) {
        if (p.stream == kVideoStream && p.firstOfKeyFrame) {
            m.keyFrames.push_back({p.timestampMs, w.Size()});
            if (r.videoIndexEveryMs == 0 || videoIndex.empty() ||
                p.timestampMs - videoIndex.back().first >= r.videoIndexEveryMs) {
                videoIndex.push_back({p.timestampMs, w.Size()});
            }
        }
        if (p.stream == kAudioStream) m.audioPackets.push_back({p.timestampMs, w.Size()});
        if (p.stream == kAudioStream && p.key && r.audioIndexEveryMs != 0 &&
            (audioIndex.empty() || p.timestampMs >= audioIndex.back().first + r.audioIndexEveryMs)) {
            audioIndex.push_back({p.timestampMs, w.Size()});
        }
        w.Packet(Header(r, p, serial++), p.payload);
        ++m.packets;
    };
    DataParams data;
    if (r.sizesUnknown) data.packetCount = 0;
    w.BeginData(data);
    if (r.sizesUnknown) w.LieAboutSize(18);
    m.dataOffset = w.LastChunk().offset;
    size_t a = 0;
    size_t v = 0;
    if (two) {
        for (const Packet& p : ap) write(p);
    } else {
        while (a < ap.size() || v < vp.size()) {
            if (v == vp.size() ||
                (a < ap.size() && ap[a].timestampMs <= uint64_t(vp[v].timestampMs) + r.audioLeadMs)) {
                write(ap[a++]);
            } else {
                write(vp[v++]);
            }
        }
    }
    w.Raw(r.trailer);
    w.EndData();
    if (two) {
        w.BeginData();
        const uint32_t second = w.LastChunk().offset;
        for (const Packet& p : vp) write(p);
        w.EndData();
        w.PatchU32(w.Mdprs()[logicalMdpr].typeSpecificOffset + LogicalDataOffsetField(1, 0),
                   second + r.logicalOffsetShift);
    }
    if (r.index) {
        if (!audioIndex.empty()) w.Indx(IndexOf(kAudioStream, audioIndex));
        if (!videoIndex.empty()) w.Indx(IndexOf(kVideoStream, videoIndex));
    }
    if (r.cutAt) w.TruncateAt(*r.cutAt);
    return m;
}

inline BuiltFile BuildFile(const FileRecipe& r) {
    RmWriter w;
    BuiltFile m = ComposeFile(w, r);
    m.bytes = w.Build();
    return m;
}

}  // namespace zutest

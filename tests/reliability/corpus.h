#pragma once

// The reliability corpus, built with the test writer: small, well-formed
// files that reach every path a real file takes (every RealVideo payload
// form, packet versions 0 and 1, audio units, interleaved audio with a
// generated and an explicit pattern, RealAudio 4, multirate streams in two
// DATA chunks, with and without an index, a file cut inside its DATA chunk).
// The fault-injection, stress and hostile-file tests build on it; the fuzz
// seed writer puts it out as the seed corpus (so that mutations start deep in
// the parser instead of at the first tag) and the replay test runs every
// fuzz target over it.
//
// Payload bytes are noise from a per-piece seed, never a counting pattern,
// so that any run of a few bytes names the one place in the file it came
// from: a test can tell whether a delivered byte lies inside its packet.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "support/rm_writer.h"

namespace zutest {
namespace corpus {

struct Seed {
    std::string name;
    Bytes bytes;
};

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

enum class Audio { None, Units, Interleaved, InterleavedExplicit, Ra4 };
enum class Video { None, Whole, Mixed };

struct Recipe {
    Audio audio = Audio::Units;
    Video video = Video::Whole;
    uint16_t packetVersion = 0;
    bool index = true;
    uint32_t frames = 24;  // video frames, spacingMs apart
    uint32_t spacingMs = 40;
    bool cont = false;
    std::optional<uint32_t> cutAt;  // cut the file here (inside DATA)
};

constexpr uint16_t kAudioStream = 0;
constexpr uint16_t kVideoStream = 1;

// Interleaved RealAudio 5: h = 4 packets of F = 40 bytes, units of s = 10.
inline Ra5Params InterleavedParams(bool explicitPattern) {
    Ra5Params p;
    p.fourCC = "cook";
    p.subPacketHeight = 4;
    p.frameSize = 40;
    p.subPacketSize = 10;
    p.codedFrameSize = 40;
    p.sampleRate = 22050;
    p.actualSampleRate = 22050;
    p.channels = 1;
    p.bytesPerMinute = 40 * 60 * 1000 / 100;  // one 40-byte frame per 100 ms
    p.codecData = {0x01, 0x02, 0x03, 0x04};
    if (explicitPattern) {
        for (uint16_t k = 0; k < 16; ++k) p.pattern.push_back(static_cast<uint16_t>((k * 5) % 16));
    }
    return p;
}

inline Bytes AudioTypeSpecific(Audio audio) {
    switch (audio) {
        case Audio::Interleaved:
            return Ra5TypeSpecific(InterleavedParams(false));
        case Audio::InterleavedExplicit:
            return Ra5TypeSpecific(InterleavedParams(true));
        case Audio::Ra4: {
            Ra4Params p;
            p.frameSize = 20;
            p.codedFrameSize = 20;
            p.bytesPerMinute = 20 * 60 * 1000 / 100;
            return Ra4TypeSpecific(p);
        }
        default: {
            Ra5Params p;  // raac, h = 1: payloads carry audio units
            p.codecData = {0x12, 0x10};
            return Ra5TypeSpecific(p);
        }
    }
}

inline PacketParams Header(const Recipe& s, uint16_t stream, uint32_t timeMs, bool key) {
    return s.packetVersion == 1 ? Packet1Of(stream, timeMs, key ? 0 : 1)
                                : PacketOf(stream, timeMs, key ? 0x02 : 0);
}

// One audio packet at `timeMs`, the n-th of the stream.
inline void AudioPacket(RmWriter& w, const Recipe& s, uint32_t n, uint32_t timeMs) {
    const uint32_t seed = 1000 + 2 * n;
    switch (s.audio) {
        case Audio::Interleaved:
        case Audio::InterleavedExplicit:
            w.Packet(Header(s, kAudioStream, timeMs, n % 4 == 0), WholePayload(Noise(40, seed)));
            break;
        case Audio::Ra4:
            w.Packet(Header(s, kAudioStream, timeMs, true), WholePayload(Noise(20, seed)));
            break;
        default:
            w.Packet(Header(s, kAudioStream, timeMs, true),
                     AudioUnitsPayload({Noise(24, seed), Noise(17, seed + 1)}));
            break;
    }
}

// The packets of video frame n at `timeMs`, in one of the payload forms.
inline void VideoFrame(RmWriter& w, const Recipe& s, uint32_t n, uint32_t timeMs) {
    const bool key = n % 12 == 0;
    const uint32_t size = key ? 300 : 90 + (n * 13) % 60;
    const Bytes frame = Noise(size, 2000 + n);
    const uint32_t form = s.video == Video::Whole ? 1 : n % 4;
    if (form == 1) {
        w.Packet(Header(s, kVideoStream, timeMs, key), VideoWholeFrame(frame, uint8_t(n)));
        return;
    }
    const uint32_t third = size / 3;
    const Bytes a(frame.begin(), frame.begin() + third);
    const Bytes b(frame.begin() + third, frame.begin() + 2 * third);
    const Bytes c(frame.begin() + 2 * third, frame.end());
    if (form == 0) {
        // Three pieces, each in a packet of its own (form 0).
        PartialParams q;
        q.packetCount = 3;
        q.frameLength = size;
        q.wide = n % 8 == 0;
        for (const Bytes* piece : {&a, &b, &c}) {
            w.Packet(Header(s, kVideoStream, timeMs, key && piece == &a), VideoPartialFrame(*piece, q));
            q.offsetInFrame += static_cast<uint32_t>(piece->size());
        }
    } else if (form == 2) {
        // The first two pieces partial, the last piece followed by a whole
        // frame 20 ms later in the same packet (form 2).
        PartialParams q;
        q.packetCount = 2;
        q.frameLength = size;
        Bytes ab = a;
        ab.insert(ab.end(), b.begin(), b.end());
        w.Packet(Header(s, kVideoStream, timeMs, key), VideoPartialFrame(ab, q));
        FrameEntry extra;
        extra.frame = Noise(40, 3000 + n);
        extra.timestampMs = timeMs + 20;
        extra.wide = extra.timestampMs > 0x3FFF;  // a narrow field holds 14 bits
        LastPartialParams l;
        l.packetCount = 2;
        l.frameLength = size;
        w.Packet(Header(s, kVideoStream, timeMs, false), VideoLastPartialFrame(c, {extra}, l));
    } else {
        // Two whole frames in one packet (form 3), the second 20 ms later.
        FrameEntry first;
        first.frame = frame;
        first.timestampMs = timeMs;
        first.wide = timeMs + 20 > 0x3FFF;
        FrameEntry second;
        second.frame = Noise(33, 4000 + n);
        second.timestampMs = timeMs + 20;
        second.wide = true;
        w.Packet(Header(s, kVideoStream, timeMs, key), VideoMultipleFrames({first, second}));
    }
}

// Writes the file of `s` into `w` (cut, when asked, by w's Build).
inline void Compose(RmWriter& w, const Recipe& s) {
    const uint32_t durationMs = s.frames * s.spacingMs;
    w.FileHeader().Prop(PropWithDuration(durationMs));
    if (s.cont) w.Cont({"title", "author", "(c)", "a seed"});
    if (s.audio != Audio::None) {
        w.Mdpr(MdprOf(kAudioStream, kMimeRealAudio, AudioTypeSpecific(s.audio), durationMs));
    }
    if (s.video != Video::None) {
        RvParams rv;
        rv.width = 176;
        rv.height = 144;
        w.Mdpr(MdprOf(kVideoStream, kMimeRealVideo, RvTypeSpecific(rv), durationMs));
    }
    w.BeginData();
    std::vector<std::pair<uint32_t, uint32_t>> audioIndex, videoIndex;
    uint32_t audioPackets = 0;
    for (uint32_t n = 0; n < s.frames; ++n) {
        const uint32_t t = n * s.spacingMs;
        if (s.audio != Audio::None && n % 2 == 0) {
            if (audioPackets % 4 == 0) audioIndex.push_back({t, w.Size()});
            AudioPacket(w, s, audioPackets++, t);
        }
        if (s.video != Video::None) {
            if (n % 12 == 0) videoIndex.push_back({t, w.Size()});
            VideoFrame(w, s, n, t);
        }
    }
    w.EndData();
    if (s.index) {
        if (s.audio != Audio::None) w.Indx(IndexOf(kAudioStream, audioIndex));
        if (s.video != Video::None) w.Indx(IndexOf(kVideoStream, videoIndex));
    }
    if (s.cutAt) w.TruncateAt(*s.cutAt);
}

inline Bytes Build(const Recipe& s) {
    RmWriter w;
    Compose(w, s);
    return w.Build();
}

// A multirate file: a logical video stream over physical streams 1 and 2,
// whose rule map selects stream 2, carried in a second DATA chunk; a plain
// audio stream in the first.
inline Bytes Multirate(bool index) {
    RmWriter w;
    w.FileHeader().Prop(PropWithDuration(960));
    w.Mdpr(MdprOf(kAudioStream, kMimeRealAudio, AudioTypeSpecific(Audio::Units), 960));
    LogicalParams logical;
    logical.streams = {1, 2};
    logical.dataOffsets = {0, 0};  // patched once the DATA chunks have landed
    logical.ruleMap = {1, 2};
    w.Mdpr(MdprOf(10, kMimeLogicalVideo, LogicalStreamData(logical), 960));
    const size_t logicalMdpr = w.Mdprs().size() - 1;
    RvParams low;
    low.width = 88;
    low.height = 72;
    w.Mdpr(MdprOf(1, kMimeMultirateVideo, RvTypeSpecific(low), 960));
    w.Mdpr(MdprOf(2, kMimeMultirateVideo, RvTypeSpecific(RvParams{}), 960));

    Recipe s;
    s.audio = Audio::Units;
    w.BeginData();
    for (uint32_t n = 0; n < 12; ++n) {
        AudioPacket(w, s, n, n * 80);
        w.Packet(PacketOf(1, n * 80, n % 6 == 0 ? 0x02 : 0), VideoWholeFrame(Noise(50, 5000 + n)));
    }
    w.EndData();
    const uint32_t second = w.Size();
    std::vector<std::pair<uint32_t, uint32_t>> videoIndex;
    w.BeginData();
    for (uint32_t n = 0; n < 24; ++n) {
        if (n % 6 == 0) videoIndex.push_back({n * 40, w.Size()});
        w.Packet(PacketOf(2, n * 40, n % 6 == 0 ? 0x02 : 0),
                 VideoWholeFrame(Noise(120 + n, 6000 + n)));
    }
    w.EndData();
    if (index) w.Indx(IndexOf(2, videoIndex));
    const uint32_t fields = w.Mdprs()[logicalMdpr].typeSpecificOffset;
    w.PatchU32(fields + LogicalDataOffsetField(2, 0), w.DataOffset());
    w.PatchU32(fields + LogicalDataOffsetField(2, 1), second);
    return w.Build();
}

// The header a muxer writes before it knows the sizes, as a copy of a file
// still being written holds it: PROP's packet count, duration and index
// offset are 0, each MDPR claims an hour, and the DATA chunk's size covers
// only its own header, with packets following.
inline Bytes StillBeingWritten() {
    Recipe s;
    s.index = false;
    RmWriter w;
    w.FileHeader().Prop(PropParams{});
    w.Mdpr(MdprOf(kAudioStream, kMimeRealAudio, AudioTypeSpecific(Audio::Units), 3600000));
    w.Mdpr(MdprOf(kVideoStream, kMimeRealVideo, RvTypeSpecific(), 3600000));
    DataParams d;
    d.packetCount = 0;
    w.BeginData(d).LieAboutSize(18);
    for (uint32_t n = 0; n < 10; ++n) {
        AudioPacket(w, s, n, n * 80);
        VideoFrame(w, s, n, n * 80);
    }
    w.EndData();
    return w.Build();
}

inline std::vector<Seed> ContainerSeeds() {
    std::vector<Seed> out;
    auto add = [&](const std::string& name, const Recipe& s) { out.push_back({name, Build(s)}); };
    Recipe s;
    add("units-whole-v0-index", s);
    s.index = false;
    add("units-whole-v0", s);
    s = Recipe{};
    s.video = Video::Mixed;
    s.cont = true;
    add("units-mixed-v0-index", s);
    s.packetVersion = 1;
    add("units-mixed-v1-index", s);
    s.index = false;
    add("units-mixed-v1", s);
    s = Recipe{};
    s.audio = Audio::Interleaved;
    s.video = Video::Mixed;
    add("interleaved-mixed-v0-index", s);
    s.index = false;
    s.packetVersion = 1;
    add("interleaved-mixed-v1", s);
    s = Recipe{};
    s.audio = Audio::InterleavedExplicit;
    s.video = Video::None;
    add("interleaved-explicit-audio-only", s);
    s = Recipe{};
    s.audio = Audio::Ra4;
    s.video = Video::Whole;
    add("ra4-whole-v0-index", s);
    s = Recipe{};
    s.audio = Audio::None;
    s.video = Video::Mixed;
    add("video-only-mixed-index", s);
    s = Recipe{};
    s.audio = Audio::Units;
    s.video = Video::None;
    s.index = false;
    add("audio-only-units", s);
    s = Recipe{};
    s.video = Video::Mixed;
    const Bytes whole = Build(s);
    s.cutAt = static_cast<uint32_t>(whole.size() * 2 / 3);
    add("mixed-cut-inside-data", s);
    out.push_back({"multirate-index", Multirate(true)});
    out.push_back({"multirate", Multirate(false)});
    out.push_back({"still-being-written", StillBeingWritten()});
    return out;
}

// Codec data (version word at offset 4) and frames for the probe target:
// the first byte of a seed is the codec data's length.
inline std::vector<Seed> ProbeSeeds() {
    std::vector<Seed> out;
    const struct {
        const char* name;
        uint32_t version;
        Bytes frame;
    } cases[] = {
        {"v40-slice", 0x40000000u, {0x40, 0x11, 0x22, 0x33}},
        {"v32-slice", 0x30200000u, {0x18, 0x11, 0x22, 0x33}},
        {"v3-startcode3", 0x30800000u, {0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x02, 0x80}},
        {"v4-startcode4", 0x40800000u, {0x55, 0x55, 0x55, 0x55, 0x00, 0x00, 0x00, 0x01, 0x40}},
        {"unknown-version", 0x20000000u, {0x00, 0x01, 0x80}},
    };
    for (const auto& c : cases) {
        Bytes b;
        PutU8(b, 8);
        PutU32(b, 0x01080000u);
        PutU32(b, c.version);
        PutBytes(b, c.frame);
        out.push_back({std::string("probe-") + c.name, b});
    }
    return out;
}

}  // namespace corpus
}  // namespace zutest

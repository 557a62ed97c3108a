#pragma once

// The reliability corpus: small, well-formed files, described as file
// recipes, that reach every path a real file takes (every RealVideo payload
// form, packet versions 0 and 1, audio units, interleaved audio with an
// implied and an explicit pattern, RealAudio 4, multirate streams in two
// DATA chunks, with and without an index, a file cut inside its DATA chunk,
// one still being written, RealAudio files without the container). The fault-injection, stress and hostile-file
// tests build on it; the fuzz seed writer puts it out as the seed corpus (so
// that mutations start deep in the parser instead of at the first tag) and
// the replay test runs every fuzz target over it.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "support/file_recipe.h"
#include "support/realaudio_files.h"
#include "support/rm_writer.h"

namespace zutest {
namespace corpus {

struct Seed {
    std::string name;
    Bytes bytes;
};

// The corpus's files are short: 24 video frames 40 ms apart, a key frame
// each 12, an audio packet each other frame, packets of version 0, and an
// index with an audio entry each fourth packet.
inline FileRecipe ShortRecipe() {
    FileRecipe r;
    r.durationMs = 24 * kFrameMs;
    r.video = VideoForm::Whole;
    r.versions = PacketVersions::V0;
    r.keyEveryFrames = 12;
    r.frameBytes = 90;
    r.frameBytesSpread = 60;
    r.audioPacketMs = 2 * kFrameMs;
    r.unitBytes = 17;
    r.unitBytesSpread = 8;
    r.audioIndexEveryMs = 4 * r.audioPacketMs;
    return r;
}

inline Bytes Build(const FileRecipe& r) { return BuildFile(r).bytes; }

// A multirate file: a logical video stream over physical streams 1 and 2,
// whose rule map selects stream 2, carried in a second DATA chunk; a plain
// audio stream in the first. The physical streams' MDPRs follow the logical
// stream's, or come before it.
inline Bytes Multirate(bool index, bool physicalFirst = false) {
    RmWriter w;
    w.FileHeader().Prop(PropWithDuration(960));
    w.Mdpr(MdprOf(kAudioStream, kMimeRealAudio, AudioTypeSpecific(ShortRecipe()), 960));
    auto physical = [&w] {
        RvParams low;
        low.width = 88;
        low.height = 72;
        w.Mdpr(MdprOf(1, kMimeMultirateVideo, RvTypeSpecific(low), 960));
        w.Mdpr(MdprOf(2, kMimeMultirateVideo, RvTypeSpecific(RvParams{}), 960));
    };
    if (physicalFirst) physical();
    LogicalParams logical;
    logical.streams = {1, 2};
    logical.dataOffsets = {0, 0};  // patched once the DATA chunks have landed
    logical.ruleMap = {1, 2};
    w.Mdpr(MdprOf(10, kMimeLogicalVideo, LogicalStreamData(logical), 960));
    const size_t logicalMdpr = w.Mdprs().size() - 1;
    if (!physicalFirst) physical();

    w.BeginData();
    for (uint32_t n = 0; n < 12; ++n) {
        w.Packet(PacketOf(kAudioStream, n * 80, 0x02),
                 AudioUnitsPayload({Noise(24, 1000 + 2 * n), Noise(17, 1001 + 2 * n)}));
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

// An audio-only file whose stream holds two codec headers ("MLTI"): the
// reader builds the track from the first.
inline Bytes MultiHeaderAudio() {
    const Bytes header = AudioTypeSpecific(ShortRecipe());
    Ra5Params other;
    other.sampleRate = 8000;
    other.actualSampleRate = 8000;
    RmWriter w;
    w.FileHeader().Prop(PropWithDuration(960));
    w.Mdpr(MdprOf(kAudioStream, kMimeRealAudio, MultiHeaderData({1, 0}, {header, Ra5TypeSpecific(other)}), 960));
    w.BeginData();
    for (uint32_t n = 0; n < 12; ++n) {
        w.Packet(PacketOf(kAudioStream, n * 80, 0x02),
                 AudioUnitsPayload({Noise(24, 1000 + 2 * n), Noise(17, 1001 + 2 * n)}));
    }
    w.EndData();
    return w.Build();
}

inline std::vector<Seed> ContainerSeeds() {
    std::vector<Seed> out;
    auto add = [&](const std::string& name, const FileRecipe& r) { out.push_back({name, Build(r)}); };
    FileRecipe r = ShortRecipe();
    add("units-whole-v0-index", r);
    r.index = false;
    add("units-whole-v0", r);
    r = ShortRecipe();
    r.video = VideoForm::Mixed;
    r.cont = true;
    add("units-mixed-v0-index", r);
    r.versions = PacketVersions::V1;
    add("units-mixed-v1-index", r);
    r.index = false;
    add("units-mixed-v1", r);
    r = ShortRecipe();
    r.audio = AudioForm::Interleaved;
    r.video = VideoForm::Mixed;
    add("interleaved-mixed-v0-index", r);
    r.index = false;
    r.versions = PacketVersions::V1;
    add("interleaved-mixed-v1", r);
    r = ShortRecipe();
    r.audio = AudioForm::Interleaved;
    r.interleaving = InterleavedParams(/*explicitPattern=*/true);
    r.video = VideoForm::None;
    add("interleaved-explicit-audio-only", r);
    r = ShortRecipe();
    r.audio = AudioForm::Ra4;
    add("ra4-whole-v0-index", r);
    r = ShortRecipe();
    r.audio = AudioForm::None;
    r.video = VideoForm::Mixed;
    add("video-only-mixed-index", r);
    r = ShortRecipe();
    r.video = VideoForm::None;
    r.index = false;
    add("audio-only-units", r);
    r = ShortRecipe();
    r.video = VideoForm::Mixed;
    r.cutAt = static_cast<uint32_t>(Build(r).size() * 2 / 3);
    add("mixed-cut-inside-data", r);
    out.push_back({"multirate-index", Multirate(true)});
    out.push_back({"multirate", Multirate(false)});
    out.push_back({"multirate-physical-first", Multirate(false, true)});
    out.push_back({"multi-header-audio", MultiHeaderAudio()});
    // RealAudio files without the container: 28.8 in version 4, Sipro in
    // version 5, each with its texts.
    AudioFileSpec bare;
    bare.version = 4;
    bare.fourCC = "28_8";
    bare.interleaver = "Int4";
    bare.flavor = 2;
    bare.height = 12;
    bare.frameBytes = 228;
    bare.unitBytes = 38;
    bare.codedBytes = 38;
    bare.blocks = 2;
    out.push_back({"bare-ra4-28_8", RealAudioBareFile(bare, {"title", "author", "copyright", "comment"})});
    bare.version = 5;
    bare.fourCC = bare.interleaver = "sipr";
    bare.flavor = 1;
    bare.height = 6;
    bare.frameBytes = 152;
    bare.unitBytes = bare.codedBytes = 19;
    out.push_back({"bare-ra5-sipr", RealAudioBareFile(bare, {"", "", "", "c"})});
    r = ShortRecipe();
    r.durationMs = 10 * 80;
    r.frameMs = 80;
    r.index = false;
    r.sizesUnknown = true;
    add("still-being-written", r);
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

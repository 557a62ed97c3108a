// The full open with background scanning, end to end through the exported
// functions: what the scanners deliver, how they are laid out, where the
// data end, and how the open and the close fail.
#include <gtest/gtest.h>

#include <thread>

#include "support/file_recipe.h"
#include "support/gated_host.h"
#include "support/session.h"

namespace {

using zutest::Layout;
using zutest::BuiltFile;
using zutest::OpenFile;
using zutest::FileRecipe;
using zutest::Concat;
using zutest::Bytes;
using zutest::CallKind;
using zutest::Pattern;

size_t ScannerOpens(const zutest::MemoryFile& file) {
    size_t n = 0;
    for (const zutest::Call& c : file.Calls()) {
        n += c.kind == CallKind::Open && c.a == OPEN_MODE_SCANNER && c.result == 1;
    }
    return n;
}

// Every payload form and both packet versions, in both layouts: one scanner
// serving both tracks from one DATA chunk, or a scanner per DATA chunk,
// each on its own handle. The variant open scans the same way.
TEST(Scanning, EverySampleArrivesInEachLayout) {
    struct Case {
        const char* name;
        Layout layout;
        uint32_t (*open)(zuRealReadFile**, const uint16_t*, const FileOperations*);
        size_t scanners;
    };
    const Case cases[] = {
        {"one DATA chunk", Layout::OneDataChunk, zuRealReadFileOpen, 1},
        {"two DATA chunks", Layout::TwoDataChunks, zuRealReadFileOpen, 2},
        {"variant open", Layout::OneDataChunk, zuRealReadOMAFileOpen, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FileRecipe plan;
        plan.durationMs = 12000;
        plan.layout = c.layout;
        const BuiltFile m = zutest::BuildFile(plan);
        OpenFile f(m.bytes, c.open);
        ASSERT_EQ(ERR_NONE, f.code);
        ASSERT_NE(nullptr, f.audio);
        ASSERT_NE(nullptr, f.video);
        EXPECT_EQ(c.scanners, ScannerOpens(f.memory));
        zutest::ExpectSamples(m.video, 0, zutest::FetchAll(f.video, true), true);
        zutest::ExpectSamples(m.audio, 0, zutest::FetchAll(f.audio, false), false);
        f.Close();
        EXPECT_EQ(0, f.memory.OpenHandles());
        EXPECT_EQ(0, f.memory.DoubleCloses());
    }
}

// The other audio and video forms a recipe writes, each sample as the
// recipe lists it: interleaved frames cut through an implied and an
// explicit pattern, RealAudio 4 plain frames, key frames in three packets,
// a key frame leading two frames in one packet.
TEST(Scanning, EveryRecipeFormDeliversItsListedSamples) {
    struct Case {
        const char* name;
        zutest::AudioForm audio;
        bool explicitPattern;
        zutest::VideoForm video;
        zutest::PacketVersions versions;
    };
    const Case cases[] = {
        {"interleaved, three fragments a frame, v1", zutest::AudioForm::Interleaved, false,
         zutest::VideoForm::ThreeFragments, zutest::PacketVersions::V1},
        {"interleaved with a pattern, two frames a packet, v0", zutest::AudioForm::Interleaved, true,
         zutest::VideoForm::TwoPerPacket, zutest::PacketVersions::V0},
        {"plain RealAudio 4 frames, whole frames", zutest::AudioForm::Ra4, false, zutest::VideoForm::Whole,
         zutest::PacketVersions::Alternating},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FileRecipe recipe;
        recipe.durationMs = 4000;
        recipe.keyEveryFrames = 10;
        recipe.audio = c.audio;
        recipe.interleaving = zutest::InterleavedParams(c.explicitPattern);
        recipe.video = c.video;
        recipe.versions = c.versions;
        const BuiltFile m = zutest::BuildFile(recipe);
        ASSERT_FALSE(m.audio.empty());
        OpenFile f(m.bytes);
        ASSERT_EQ(ERR_NONE, f.code);
        zutest::ExpectSamples(m.video, 0, zutest::FetchAll(f.video, true), true);
        zutest::ExpectSamples(m.audio, 0, zutest::FetchAll(f.audio, false), false);
    }
}

// A multirate video stream whose DATA chunk interleaves two physical
// streams: only the selected one reaches the track.
TEST(Scanning, MultirateScansTheSelectedStreamOnly) {
    const Bytes low = Pattern(30, 1), high = Pattern(90, 2);
    uint32_t data = 0;
    zutest::RmWriter w;
    for (int pass = 0; pass < 2; ++pass) {
        w = zutest::RmWriter();
        w.FileHeader();
        zutest::LogicalParams lp;
        lp.streams = {1, 2};
        lp.dataOffsets = {data, data};
        lp.ruleMap = {1, 2};
        w.Mdpr(zutest::MdprOf(9, zutest::kMimeLogicalVideo, zutest::LogicalStreamData(lp)));
        w.Mdpr(zutest::MdprOf(1, zutest::kMimeMultirateVideo, zutest::RvTypeSpecific()));
        w.Mdpr(zutest::MdprOf(2, zutest::kMimeMultirateVideo, zutest::RvTypeSpecific()));
        w.BeginData();
        data = w.LastChunk().offset;
        for (uint32_t i = 0; i < 5; ++i) {
            w.Packet(zutest::PacketOf(1, i * 40, 0x02), zutest::VideoWholeFrame(low));
            w.Packet(zutest::PacketOf(2, i * 40, 0x02),
                     zutest::VideoWholeFrame(Pattern(90, static_cast<uint8_t>(i))));
        }
        w.EndData();
    }
    OpenFile f(w.Build());
    ASSERT_EQ(ERR_NONE, f.code);
    ASSERT_NE(nullptr, f.video);
    const std::vector<zutest::Sample> got = zutest::FetchAll(f.video, true);
    ASSERT_EQ(5u, got.size());
    for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ(Pattern(90, static_cast<uint8_t>(i)), got[i].bytes);
}

// Interleaved audio (a sub-packet height of 2) travels in whole packets; the
// track cuts each output frame from a super-block. With F = 40, s = 20 and
// the generated pattern 0, 2, 1, 3, frame 0 of a block is the first halves
// of its two packets and frame 1 their second halves.
TEST(Scanning, InterleavedAudioArrivesInWholePackets) {
    zutest::Ra5Params p;
    p.subPacketHeight = 2;
    p.frameSize = 40;
    p.subPacketSize = 20;
    p.interleaver = "genr";
    p.fourCC = "cook";
    zutest::RmWriter w;
    w.FileHeader().Mdpr(zutest::MdprOf(zutest::kAudioStream, zutest::kMimeRealAudio,
                                       zutest::Ra5TypeSpecific(p)));
    w.BeginData();
    std::vector<Bytes> packets;
    // A packet before the first key packet is not queued: the queue starts
    // at a super-block.
    w.Packet(zutest::PacketOf(zutest::kAudioStream, 0), Pattern(40, 0xF0));
    for (uint32_t i = 0; i < 8; ++i) {
        packets.push_back(Pattern(40, static_cast<uint8_t>(i * 40)));
        w.Packet(zutest::PacketOf(zutest::kAudioStream, 100 + i * 100, i % 2 == 0 ? 0x02 : 0),
                 packets.back());
    }
    w.EndData();
    OpenFile f(w.Build());
    ASSERT_EQ(ERR_NONE, f.code);
    ASSERT_NE(nullptr, f.audio);
    const std::vector<zutest::Sample> got = zutest::FetchAll(f.audio, false);
    ASSERT_EQ(packets.size(), got.size());
    for (size_t i = 0; i < got.size(); ++i) {
        const Bytes& a = packets[i - i % 2];
        const Bytes& b = packets[i - i % 2 + 1];
        const size_t half = (i % 2) * 20;
        Bytes want(a.begin() + half, a.begin() + half + 20);
        want.insert(want.end(), b.begin() + half, b.begin() + half + 20);
        EXPECT_EQ(want, got[i].bytes) << i;
        EXPECT_EQ(100 + i * 100, got[i].timestampMs) << i;
    }
}

// The open returns once each track has three seconds queued past the start,
// not after a whole scan: the scan then goes on in the background.
TEST(Scanning, OpenWaitsForThreeSecondsOfEachTrack) {
    FileRecipe plan;
    plan.durationMs = 60000;
    const BuiltFile m = zutest::BuildFile(plan);
    OpenFile f(m.bytes);
    ASSERT_EQ(ERR_NONE, f.code);
    EXPECT_GE(zutest::TailTimestamp(f.video), 3000u);
    EXPECT_GE(zutest::TailTimestamp(f.audio), 3000u);
}

// A file shorter than three seconds opens when its scan reaches the end:
// from then on a request past the last sample ends at once, with no retry.
TEST(Scanning, ShortFileOpensAtTheEndOfItsData) {
    FileRecipe plan;
    plan.durationMs = 2000;
    const BuiltFile m = zutest::BuildFile(plan);
    OpenFile f(m.bytes);
    ASSERT_EQ(ERR_NONE, f.code);
    SampleRecord r{};
    r.index = static_cast<uint32_t>(m.video.size());
    EXPECT_EQ(ERR_END_OF_STREAM, zuRealReadTrackGetSampleByIndex(f.file, f.video, &r));
    r.index = static_cast<uint32_t>(m.audio.size());
    EXPECT_EQ(ERR_END_OF_STREAM, zuRealReadTrackGetSampleByIndex(f.file, f.audio, &r));
    // The last video frame, still being assembled when the data ended, is
    // queued by the end of the scan.
    r.index = static_cast<uint32_t>(m.video.size() - 1);
    EXPECT_EQ(ERR_NONE, zuRealReadTrackGetSampleByIndex(f.file, f.video, &r));
    EXPECT_EQ(m.video.back().timestampMs, r.timestamp);
}

// The bytes of one packet as the writer lays it out.
Bytes PacketBytes(const zutest::PacketParams& header, const zutest::Payload& payload) {
    zutest::RmWriter w;
    w.BeginData(zutest::DataParams{1, {}, 0});
    w.Packet(header, payload);
    const zutest::PacketRecord& p = w.Packets().back();
    const Bytes all = w.Build();
    return Bytes(all.begin() + p.offset, all.begin() + p.offset + p.length);
}

// Where the data end, and what the scan does with a header that is no
// packet before they do. It stops at the data end (the INDX chunk after
// DATA, the end of the file) and queues the frame it was assembling. A
// header that is no packet inside the DATA chunk (a version 2, a length
// below the header's own size) is damage: the scan passes over it to the
// next packet, reports it, and hands none of its bytes out. A frame entry
// that overruns its packet ends only that packet; from that entry on the
// packet is damage.
TEST(Scanning, TheScanEndsAtTheDataEndAndPassesOverHeadersThatAreNoPackets) {
    FileRecipe base;
    base.durationMs = 4000;
    const uint32_t end = base.durationMs;
    const Bytes extra = Pattern(77, 0x33);
    const Bytes extraPacket =
        PacketBytes(zutest::PacketOf(zutest::kVideoStream, end, 0x02), zutest::VideoWholeFrame(extra));
    Bytes version2 = {0, 2, 0, 20};
    version2.resize(20, 0);
    Bytes tooShort = {0, 0, 0, 11};
    tooShort.resize(11, 0);
    Bytes overrun;  // two frame entries, the second claiming 500 bytes
    {
        zutest::FrameEntry good;
        good.frame = Pattern(9, 0x44);
        good.timestampMs = end - 20;
        zutest::FrameEntry bad = good;
        bad.lengthField = 500;
        bad.timestampMs = end - 10;
        overrun = PacketBytes(zutest::PacketOf(zutest::kVideoStream, end - 20),
                              zutest::VideoMultipleFrames({good, bad}));
    }
    struct Case {
        const char* name;
        Bytes trailer;
        bool index;
        std::vector<zutest::ExpectedSample> more;  // video frames after the planned ones
        uint32_t skipped;                 // bytes passed over as damage
    };
    const Case cases[] = {
        {"INDX after DATA", {}, true, {}, 0},
        {"the end of the file", {}, false, {}, 0},
        {"a version-2 packet", Concat({version2, extraPacket}), true, {{end, true, extra}},
         uint32_t(version2.size())},
        {"a packet shorter than its header", Concat({tooShort, extraPacket}), false, {{end, true, extra}},
         uint32_t(tooShort.size())},
        // The second entry: its own byte, L and T (2 bytes each), the
        // sequence byte and the 9 bytes the packet holds of it.
        {"an entry that overruns its packet", Concat({overrun, extraPacket}), true,
         {{end - 20, false, Pattern(9, 0x44)}, {end, true, extra}}, 1 + 2 + 2 + 1 + 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FileRecipe plan = base;
        plan.trailer = c.trailer;
        plan.index = c.index;
        BuiltFile m = zutest::BuildFile(plan);
        m.video.insert(m.video.end(), c.more.begin(), c.more.end());
        OpenFile f(m.bytes);
        ASSERT_EQ(ERR_NONE, f.code);
        zutest::ExpectSamples(m.video, 0, zutest::FetchAll(f.video, true), true);
        zutest::ExpectSamples(m.audio, 0, zutest::FetchAll(f.audio, false), false);
        DamageReport report{};
        ASSERT_EQ(ERR_NONE, zuRealReadFileGetParameter(f.file, PARAM_DAMAGE_REPORT, &report));
        EXPECT_EQ(c.skipped != 0 ? 1u : 0u, report.resyncs);
        EXPECT_EQ(c.skipped, report.bytesSkipped);
        EXPECT_EQ(0u, report.endedInsidePacket);
        EXPECT_EQ(c.more.empty() ? m.video.back().timestampMs : end, report.lastTimestampMs);
    }
}

TEST(Scanning, OpenFailsCleanly) {
    // No track: the full open fails, the headers-only open succeeds with
    // none, and a seek on it fails at once.
    {
        zutest::RmWriter w;
        w.FileHeader().Prop().Data();
        OpenFile full(w.Build());
        EXPECT_EQ(ERR_FAILED, full.code);
        EXPECT_EQ(0, full.memory.OpenHandles());
        OpenFile fp(w.Build(), zuRealReadFileOpenFP);
        ASSERT_EQ(ERR_NONE, fp.code);
        uint32_t count = 9;
        EXPECT_EQ(ERR_NONE, zuRealReadFileGetParameter(fp.file, PARAM_TRACK_COUNT, &count));
        EXPECT_EQ(0u, count);
        EXPECT_EQ(ERR_FAILED, fp.Seek(1000));
    }
    FileRecipe plan;
    plan.durationMs = 4000;
    // A headers-only reader with tracks refuses a seek too.
    {
        OpenFile fp(zutest::BuildFile(plan).bytes, zuRealReadFileOpenFP);
        ASSERT_EQ(ERR_NONE, fp.code);
        EXPECT_EQ(ERR_FAILED, fp.Seek(1000));
    }
    // The second scanner's handle cannot be opened; then, a DATA offset
    // that points at no DATA chunk. Every handle opened is closed once.
    plan.layout = Layout::TwoDataChunks;
    {
        zutest::MemoryFile file(zutest::BuildFile(plan).bytes);
        file.RefuseOpenNumber(3);
        zuRealReadFile* handle = nullptr;
        EXPECT_EQ(ERR_FAILED, zuRealReadFileOpen(&handle, file.Name(), zutest::MemoryFile::Operations()));
        EXPECT_EQ(nullptr, handle);
        EXPECT_EQ(0, file.OpenHandles());
        EXPECT_EQ(0, file.DoubleCloses());
    }
    {
        plan.logicalOffsetShift = 1;
        zutest::MemoryFile file(zutest::BuildFile(plan).bytes);
        zuRealReadFile* handle = nullptr;
        EXPECT_EQ(ERR_FAILED, zuRealReadFileOpen(&handle, file.Name(), zutest::MemoryFile::Operations()));
        EXPECT_EQ(0, file.OpenHandles());
        EXPECT_EQ(0, file.DoubleCloses());
    }
}

// A host that answers CALLBACK_RETRY for ever on a scanner's handle cannot
// hold the close: the stop request ends the scanner's retry loop.
TEST(Scanning, CloseEndsAScannerThatTheHostKeepsRetrying) {
    zutest::GatedHost host;
    FileRecipe plan;
    plan.durationMs = 60000;
    plan.frameBytes = 3000;  // about 75 KB a second: many stream windows
    const BuiltFile m = zutest::BuildFile(plan);
    // The open needs the first seconds; the scanner meets the gate later,
    // well before the end of its DATA chunk.
    host.CloseGateAfter(20, true);
    OpenFile f(m.bytes, zuRealReadFileOpen, host.Operations());
    ASSERT_EQ(ERR_NONE, f.code);
    for (int i = 0; i < zutest::kRetryLimit && host.Blocked() < 1000; ++i) zutest::Pause();
    ASSERT_GE(host.Blocked(), 1000);
    f.Close();
    EXPECT_EQ(0, f.memory.OpenHandles());
}

}  // namespace

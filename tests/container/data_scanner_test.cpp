// The data scanner driven packet by packet on the test's thread, over DATA
// chunks from the test writer, feeding real tracks. What the scanner hands
// over is checked through what the tracks then deliver: frame bytes and
// timestamps, key flags, audio units.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "container/data_scanner.h"
#include "support/file_recipe.h"
#include "support/memory_file.h"
#include "support/rm_writer.h"
#include "support/test_reader.h"
#include "tracks/real_audio_track.h"
#include "tracks/real_video_track.h"

namespace {

using zurealread::DataScanner;
using zurealread::RealAudioTrack;
using zurealread::RealTrack;
using zurealread::RealVideoTrack;
using zutest::Bytes;
using zutest::kAudioStream;
using zutest::kVideoStream;
using zutest::MemoryFile;
using zutest::Pattern;
using zutest::RmWriter;

// A reader that owns tracks made by the test and one scanner over them.
class Harness : public zutest::TestReader {
public:
    explicit Harness(MemoryFile& file) : TestReader(file), memory(file) {}

    RealVideoTrack* AddVideo(uint16_t stream = kVideoStream) {
        const Bytes ts = zutest::RvTypeSpecific();
        auto* t = new RealVideoTrack(static_cast<uint8_t>(stream), 0, ts.data(),
                                     static_cast<uint32_t>(ts.size()), this);
        tracks[trackCount++].reset(t);
        return t;
    }
    // Audio units: a version-5 header with a sub-packet height of 1, whose
    // frames last kUnitMs.
    RealAudioTrack* AddUnitAudio(uint16_t stream = kAudioStream) {
        zutest::Ra5Params p;
        p.subPacketHeight = 1;
        p.frameSize = 256;
        p.subPacketSize = 256;
        p.bytesPerMinute = 256 * 60000 / kUnitMs;
        return AddAudio(stream, zutest::Ra5TypeSpecific(p));
    }
    RealAudioTrack* AddAudio(uint16_t stream, const Bytes& ts) {
        auto* t = new RealAudioTrack(static_cast<uint8_t>(stream), 0, ts.data(),
                                     static_cast<uint32_t>(ts.size()), this);
        tracks[trackCount++].reset(t);
        return t;
    }

    std::unique_ptr<RealTrack>* Slots() { return tracks; }

    // A scanner serving every track, at the writer's first DATA chunk.
    DataScanner& Scanner(uint32_t dataOffset) {
        scanners[0].reset(new DataScanner());
        EXPECT_TRUE(scanners[0]->Init(memory.Name(), MemoryFile::Operations(), tracks, trackCount,
                                      dataOffset));
        return *scanners[0];
    }
    // The same, with the data end the header walk would have found.
    DataScanner& Scanner(uint32_t dataOffset, uint32_t dataEnd) {
        DataScanner& s = Scanner(dataOffset);
        s.SetPacketRule(zurealread::PacketRule(), dataEnd);
        return s;
    }

    // Reads packets until the scan ends, then runs the end-of-scan step.
    int ScanAll() {
        int packets = 0;
        while (scanners[0]->ReadPacket()) ++packets;
        scanners[0]->MarkEndOfData(true);
        return packets;
    }

    static constexpr uint32_t kUnitMs = 20;

private:
    MemoryFile& memory;
};

struct Sample {
    uint32_t timestampMs = 0;
    bool key = false;
    uint16_t flags = 0;  // video: the packet flags with bit 7 cleared
    Bytes bytes;         // video: the frame bytes; audio: the payload
};

// Every sample of the track by index, until the end of the stream.
std::vector<Sample> AllSamples(RealTrack* track) {
    std::vector<Sample> out;
    for (uint32_t i = 0;; ++i) {
        SampleRecord r{};
        r.index = i;
        const uint32_t code = track->GetSampleByIndex(&r);
        if (code == ERR_END_OF_STREAM) break;
        EXPECT_EQ(ERR_NONE, code) << "sample " << i;
        if (code != ERR_NONE) break;
        std::vector<uint8_t> buffer(r.size & ~ZUREALREAD_KEY_FRAME_BIT);
        r.buffer = buffer.data();
        EXPECT_EQ(ERR_NONE, track->GetSampleByIndex(&r));
        Sample s;
        if (track->isVideo) {
            VideoSampleHeader h;
            std::memcpy(&h, buffer.data(), sizeof h);
            s.timestampMs = h.timestamp;
            s.key = (r.size & ZUREALREAD_KEY_FRAME_BIT) != 0;
            s.flags = h.flags;
            const auto* data = static_cast<const uint8_t*>(h.data);
            s.bytes.assign(data, data + h.dataLength);
        } else {
            AudioSampleHeader h;
            std::memcpy(&h, buffer.data(), sizeof h);
            s.timestampMs = h.timestamp;
            const auto* data = static_cast<const uint8_t*>(h.payload);
            s.bytes.assign(data, data + h.payloadLength);
        }
        out.push_back(std::move(s));
    }
    return out;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

zutest::FrameEntry Entry(const Bytes& frame, uint32_t timestampMs, bool wide = false) {
    zutest::FrameEntry e;
    e.frame = frame;
    e.timestampMs = timestampMs;
    e.wide = wide;
    return e;
}

// The four payload forms, in the order a muxer writes them, with narrow and
// wide number fields: every fragment lands in the right frame with its bytes.
TEST(DataScanner, VideoPayloadFormsBecomeFrames) {
    const Bytes whole = Pattern(100, 1), partA = Pattern(60, 2), partB = Pattern(50, 3);
    const Bytes e80 = Pattern(30, 4), e120 = Pattern(20, 5);
    const Bytes e160 = Pattern(10, 6), e200 = Pattern(11, 7), e240 = Pattern(300, 8);
    const Bytes last = Pattern(70, 9);
    RmWriter w;
    w.FileHeader().BeginData();
    w.Packet(zutest::PacketOf(kVideoStream, 0, 0x02), zutest::VideoWholeFrame(whole));
    w.Packet(zutest::PacketOf(kVideoStream, 40), zutest::VideoPartialFrame(partA));
    zutest::LastPartialParams lp;
    lp.wide = true;
    w.Packet(zutest::PacketOf(kVideoStream, 40),
             zutest::VideoLastPartialFrame(partB, {Entry(e80, 80), Entry(e120, 120, true)}, lp));
    w.Packet(zutest::Packet1Of(kVideoStream, 160, 0),
             zutest::VideoMultipleFrames({Entry(e160, 160), Entry(e200, 200, true), Entry(e240, 240)}));
    w.Packet(zutest::Packet1Of(kVideoStream, 280, 5, 0x01), zutest::VideoWholeFrame(last));
    w.EndData();
    MemoryFile file(w.Build());
    Harness h(file);
    RealVideoTrack* video = h.AddVideo();
    h.Scanner(w.DataOffset());
    EXPECT_EQ(5, h.ScanAll());

    struct Want {
        uint32_t ts;
        bool key;
        uint16_t flags;
        Bytes bytes;
    };
    const std::vector<Want> want = {
        {0, true, 0x02, whole},
        {40, false, 0, Concat({partA, partB})},
        {80, false, 0, e80},
        {120, false, 0, e120},
        {160, true, 0, e160},  // rule 0: the packet's key flag, on its first frame only
        {200, false, 0, e200},
        {240, false, 0, e240},
        {280, false, 0x01, last},
    };
    const std::vector<Sample> got = AllSamples(video);
    ASSERT_EQ(want.size(), got.size());
    for (size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE("frame " + std::to_string(i));
        EXPECT_EQ(want[i].ts, got[i].timestampMs);
        EXPECT_EQ(want[i].key, got[i].key);
        EXPECT_EQ(want[i].flags, got[i].flags);
        EXPECT_EQ(want[i].bytes, got[i].bytes);
    }
}

// The data end the reader gives ends the scan before any packet that would
// start there or later; a packet that starts before it is read whole.
TEST(DataScanner, ScanEndsAtTheDataEnd) {
    RmWriter w;
    w.FileHeader().BeginData();
    for (uint32_t n = 0; n < 4; ++n) {
        w.Packet(zutest::PacketOf(kVideoStream, n * 40, 0x02),
                 zutest::VideoWholeFrame(Pattern(30, uint8_t(n))));
    }
    w.EndData();
    const uint32_t third = w.Packets()[2].offset;
    const struct {
        const char* name;
        uint32_t dataEnd;
        int packets;
    } kCases[] = {
        {"at the first packet", w.DataChunks()[0].firstPacketOffset, 0},
        {"at the third packet", third, 2},
        {"inside the third packet", third + 1, 3},
        {"at the end of the chunk", w.Size(), 4},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        MemoryFile file(w.Build());
        Harness h(file);
        RealVideoTrack* video = h.AddVideo();
        h.Scanner(w.DataOffset(), c.dataEnd);
        EXPECT_EQ(c.packets, h.ScanAll());
        const std::vector<Sample> got = AllSamples(video);
        ASSERT_EQ(static_cast<size_t>(c.packets), got.size());
        for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(Pattern(30, uint8_t(i)), got[i].bytes);
    }
}

// The packet flags the tracks see: bit 7 marks a key packet, the rest is the
// flags byte (version 0) or the rule flags (version 1).
TEST(DataScanner, PacketFlagsCarryTheKeyBit) {
    struct Case {
        const char* name;
        zutest::PacketParams header;
        bool key;
        uint16_t flags;
    };
    const Case cases[] = {
        {"version 0, flags 0x02", zutest::PacketOf(kVideoStream, 0, 0x02), true, 0x02},
        {"version 0, flags 0x00", zutest::PacketOf(kVideoStream, 0, 0x00), false, 0x00},
        {"version 1, rule 0", zutest::Packet1Of(kVideoStream, 0, 0, 0x00), true, 0x00},
        {"version 1, rule 5, flags 0x01", zutest::Packet1Of(kVideoStream, 0, 5, 0x01), false, 0x01},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RmWriter w;
        w.FileHeader().BeginData();
        w.Packet(c.header, zutest::VideoWholeFrame(Pattern(10)));
        w.EndData();
        MemoryFile file(w.Build());
        Harness h(file);
        RealVideoTrack* video = h.AddVideo();
        h.Scanner(w.DataOffset());
        h.ScanAll();
        const std::vector<Sample> got = AllSamples(video);
        ASSERT_EQ(1u, got.size());
        EXPECT_EQ(c.key, got[0].key);
        EXPECT_EQ(c.flags, got[0].flags);
    }
}

// Number fields, written by hand: the 2-byte form (bit 14), the 4-byte form,
// and bit 15, which changes nothing. The frame entry's T is the field under
// test (its packet is stamped a little earlier, as a frame entry lies near
// its packet's time); its frame's timestamp shows the value read, and the
// next packet shows that the field's length was right.
TEST(DataScanner, NumberFieldsHaveTwoForms) {
    struct Case {
        const char* name;
        Bytes field;
        uint32_t value;
    };
    const Case cases[] = {
        {"2 bytes, bit 14", {0x41, 0x23}, 0x123},
        {"2 bytes, bits 15 and 14", {0xC1, 0x23}, 0x123},
        {"4 bytes", {0x00, 0x01, 0x00, 0x02}, 65538},
        {"4 bytes, bit 15", {0x80, 0x01, 0x00, 0x02}, 65538},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes frame = Pattern(5, 3);
        Bytes payload = {0xC0, 0x40, 0x05};  // b, L = 5 (2 bytes)
        payload.insert(payload.end(), c.field.begin(), c.field.end());
        payload.push_back(0);  // sequence byte
        payload.insert(payload.end(), frame.begin(), frame.end());
        RmWriter w;
        w.FileHeader().BeginData();
        w.Packet(zutest::PacketOf(kVideoStream, c.value - 7), payload);
        w.Packet(zutest::PacketOf(kVideoStream, 70000), zutest::VideoWholeFrame(Pattern(4, 9)));
        w.EndData();
        MemoryFile file(w.Build());
        Harness h(file);
        RealVideoTrack* video = h.AddVideo();
        h.Scanner(w.DataOffset());
        EXPECT_EQ(2, h.ScanAll());
        const std::vector<Sample> got = AllSamples(video);
        ASSERT_EQ(2u, got.size());
        EXPECT_EQ(c.value, got[0].timestampMs);
        EXPECT_EQ(frame, got[0].bytes);
        EXPECT_EQ(70000u, got[1].timestampMs);
        EXPECT_EQ(Pattern(4, 9), got[1].bytes);
    }
}

// A payload whose fields claim more than the packet holds: what lies inside
// the packet before the bad field is kept, nothing outside the packet is
// ever handed over, and the scan goes on at the next packet header, found
// from the packet length. The next packet is a whole frame that would be
// misread if the scanner had lost its place.
TEST(DataScanner, PayloadOverrunsEndOnlyTheirPacket) {
    struct Case {
        const char* name;
        Bytes payload;
        std::vector<Bytes> keptFrames;  // frames from the bad packet, in order
    };
    const Bytes good = Pattern(8, 0x20);
    Bytes entries;  // form 3: a good 8-byte entry, then one that claims 200 bytes
    {
        zutest::Payload p = zutest::VideoMultipleFrames({Entry(good, 10)});
        entries = p.bytes;
        const Bytes bad = {0xC0, 0x40, 200, 0x40, 20, 0, 1, 2, 3};
        entries.insert(entries.end(), bad.begin(), bad.end());
    }
    Bytes form2;  // form 2 whose fragment claims 100 bytes of a 10-byte rest
    {
        zutest::LastPartialParams lp;
        lp.fragmentLengthField = 100;
        form2 = zutest::VideoLastPartialFrame(Pattern(10), {}, lp).bytes;
    }
    const Case cases[] = {
        {"frame entry longer than the packet", entries, {good}},
        {"form 2 fragment longer than the packet", form2, {}},
        {"number field cut by the packet end", {0x00, 0x81, 0x00}, {}},
        {"4-byte timestamp cut by the packet end", {0xC0, 0x40, 0x02, 0x00, 0x01}, {}},
        {"sequence byte missing", {0x40}, {}},
        {"empty payload", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes next = Pattern(12, 0x50);
        RmWriter w;
        w.FileHeader().BeginData();
        w.Packet(zutest::PacketOf(kVideoStream, 0, 0x02), zutest::VideoWholeFrame(Pattern(6)));
        w.Packet(zutest::PacketOf(kVideoStream, 5), c.payload);
        w.Packet(zutest::PacketOf(kVideoStream, 40), zutest::VideoWholeFrame(next));
        w.EndData();
        MemoryFile file(w.Build());
        Harness h(file);
        RealVideoTrack* video = h.AddVideo();
        h.Scanner(w.DataOffset());
        EXPECT_EQ(3, h.ScanAll());
        std::vector<Bytes> want = {Pattern(6)};
        want.insert(want.end(), c.keptFrames.begin(), c.keptFrames.end());
        want.push_back(next);
        std::vector<Bytes> got;
        for (const Sample& s : AllSamples(video)) got.push_back(s.bytes);
        EXPECT_EQ(want, got);
    }
}

// The scan ends at the first header that is not a packet, commits the frame
// it was assembling, and stays ended: reading on would take the bytes after
// the bad header for packets.
TEST(DataScanner, HeadersThatAreNotPacketsEndTheScan) {
    struct Case {
        const char* name;
        std::function<void(RmWriter&)> after;  // what follows the good packets
    };
    // Bytes that read as a valid version-0 packet of 12 bytes if the scanner
    // kept going from the middle of a bad header.
    const Bytes decoy = {0, 0, 0, 12, 0, kVideoStream, 0, 0, 0, 99, 0, 0};
    const Case cases[] = {
        {"version 2", [&](RmWriter& w) { w.U16(2).U16(12).Raw(decoy); }},
        {"version 0 shorter than its header", [&](RmWriter& w) { w.U16(0).U16(11).Raw(decoy); }},
        {"version 1 shorter than its header", [&](RmWriter& w) { w.U16(1).U16(12).Raw(decoy); }},
        {"the next chunk's tag", [&](RmWriter& w) { w.Raw({'I', 'N', 'D', 'X'}).Raw(decoy); }},
        {"the end of the file", [](RmWriter&) {}},
        {"a header cut short", [](RmWriter& w) { w.U16(0).U16(20).U8(0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RmWriter w;
        w.FileHeader().BeginData();
        w.Packet(zutest::PacketOf(kVideoStream, 0, 0x02), zutest::VideoWholeFrame(Pattern(6)));
        w.Packet(zutest::PacketOf(kVideoStream, 40), zutest::VideoWholeFrame(Pattern(7)));
        c.after(w);
        w.EndData();
        MemoryFile file(w.Build());
        Harness h(file);
        RealVideoTrack* video = h.AddVideo();
        DataScanner& scanner = h.Scanner(w.DataOffset());
        EXPECT_TRUE(scanner.ReadPacket());
        EXPECT_TRUE(scanner.ReadPacket());
        EXPECT_FALSE(scanner.ReadPacket());
        EXPECT_TRUE(scanner.ScanEnded());
        EXPECT_FALSE(scanner.ReadPacket());
        EXPECT_FALSE(scanner.ReadPacket());
        scanner.MarkEndOfData(true);
        EXPECT_TRUE(video->endOfData.load());
        const std::vector<Sample> got = AllSamples(video);
        ASSERT_EQ(2u, got.size());
        EXPECT_EQ(Pattern(7), got[1].bytes);
    }
}

// Packets of a stream no served track carries are passed over by their
// length, wherever they lie, and change nothing in the tracks.
TEST(DataScanner, PacketsOfOtherStreamsArePassedOver) {
    RmWriter w;
    w.FileHeader().BeginData();
    w.Packet(zutest::PacketOf(kVideoStream, 0, 0x02), zutest::VideoWholeFrame(Pattern(6)));
    w.Packet(zutest::PacketOf(7, 0), Pattern(40000, 1));  // beyond the stream window
    w.Packet(zutest::PacketOf(kVideoStream + 256, 0), zutest::VideoWholeFrame(Pattern(3)));
    w.Packet(zutest::PacketOf(kVideoStream, 40), zutest::VideoWholeFrame(Pattern(7)));
    w.EndData();
    MemoryFile file(w.Build());
    Harness h(file);
    RealVideoTrack* video = h.AddVideo();
    h.Scanner(w.DataOffset());
    EXPECT_EQ(4, h.ScanAll());
    // Stream 257 has the low byte of stream 1: it feeds the track, and with
    // the previous packet's timestamp its fragment joins that frame.
    const std::vector<Sample> got = AllSamples(video);
    ASSERT_EQ(2u, got.size());
    EXPECT_EQ(Concat({Pattern(6), Pattern(3)}), got[0].bytes);
    EXPECT_EQ(Pattern(7), got[1].bytes);
}

// Audio units: each unit becomes a sample at its own place, the units of
// one packet a frame apart. A table that does not fit in its payload is no
// table: the payload goes over whole.
TEST(DataScanner, AudioUnitPayloads) {
    const Bytes u100 = Pattern(100, 1), u50 = Pattern(50, 2), u7 = Pattern(7, 3);
    struct Case {
        const char* name;
        zutest::Payload payload;
        std::vector<Bytes> samples;
    };
    Bytes overrun = zutest::AudioUnitsPayload({u100, u50}).bytes;
    overrun.resize(overrun.size() - 1);  // the last unit lacks a byte
    const Bytes tableTooLong = {0x01, 0x00, 0x00, 0x01};  // 16 units, 4 bytes of payload
    const Case cases[] = {
        {"two units", zutest::AudioUnitsPayload({u100, u50}), {u100, u50}},
        {"fewer than one unit (h below 16)", zutest::AudioUnitsPayload({u7}, 0x000F), {}},
        {"units overrun the payload", zutest::WholePayload(overrun), {overrun}},
        {"table longer than the payload", zutest::WholePayload(tableTooLong), {tableTooLong}},
        {"a payload of one byte", zutest::WholePayload({0x42}), {{0x42}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RmWriter w;
        w.FileHeader().BeginData();
        w.Packet(zutest::PacketOf(kAudioStream, 1000, 0x02), c.payload);
        w.Packet(zutest::PacketOf(kAudioStream, 2000, 0x02), zutest::AudioUnitsPayload({u7}));
        w.EndData();
        MemoryFile file(w.Build());
        Harness h(file);
        RealAudioTrack* audio = h.AddUnitAudio();
        ASSERT_TRUE(audio->UsesAudioUnits());
        h.Scanner(w.DataOffset());
        EXPECT_EQ(2, h.ScanAll());
        const std::vector<Sample> got = AllSamples(audio);
        ASSERT_EQ(c.samples.size() + 1, got.size());
        for (size_t i = 0; i < c.samples.size(); ++i) {
            EXPECT_EQ(c.samples[i], got[i].bytes) << i;
            EXPECT_EQ(1000 + i * Harness::kUnitMs, got[i].timestampMs) << i;
        }
        EXPECT_EQ(u7, got.back().bytes);
        EXPECT_EQ(2000u, got.back().timestampMs);
    }
}

// A track that takes whole packets (here one without a usable header) gets
// every payload as it stands, even one that looks like a unit table.
TEST(DataScanner, AudioWithoutUnitsTakesWholePayloads) {
    const Bytes looksLikeUnits = zutest::AudioUnitsPayload({Pattern(4), Pattern(5)}).bytes;
    RmWriter w;
    w.FileHeader().BeginData();
    w.Packet(zutest::PacketOf(kAudioStream, 0, 0x02), looksLikeUnits);
    w.Packet(zutest::PacketOf(kAudioStream, 100, 0x02), Pattern(33));
    w.EndData();
    MemoryFile file(w.Build());
    Harness h(file);
    RealAudioTrack* audio = h.AddAudio(kAudioStream, Bytes{'M', 'L', 'T', 'I'});
    ASSERT_FALSE(audio->UsesAudioUnits());
    h.Scanner(w.DataOffset());
    h.ScanAll();
    const std::vector<Sample> got = AllSamples(audio);
    ASSERT_EQ(2u, got.size());
    EXPECT_EQ(looksLikeUnits, got[0].bytes);
    EXPECT_EQ(Pattern(33), got[1].bytes);
}

// One scanner serves an audio and a video track from one DATA chunk.
TEST(DataScanner, OneScannerFeedsTwoTracks) {
    RmWriter w;
    w.FileHeader().BeginData();
    for (uint32_t i = 0; i < 4; ++i) {
        w.Packet(zutest::PacketOf(kAudioStream, i * 40, 0x02),
                 zutest::AudioUnitsPayload({Pattern(10, static_cast<uint8_t>(i))}));
        w.Packet(zutest::PacketOf(kVideoStream, i * 40, i == 0 ? 0x02 : 0),
                 zutest::VideoWholeFrame(Pattern(20, static_cast<uint8_t>(i))));
    }
    w.EndData();
    MemoryFile file(w.Build());
    Harness h(file);
    RealAudioTrack* audio = h.AddUnitAudio();
    RealVideoTrack* video = h.AddVideo();
    h.Scanner(w.DataOffset());
    EXPECT_EQ(8, h.ScanAll());
    const std::vector<Sample> a = AllSamples(audio), v = AllSamples(video);
    ASSERT_EQ(4u, a.size());
    ASSERT_EQ(4u, v.size());
    for (uint32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(Pattern(10, static_cast<uint8_t>(i)), a[i].bytes);
        EXPECT_EQ(Pattern(20, static_cast<uint8_t>(i)), v[i].bytes);
        EXPECT_EQ(i * 40, v[i].timestampMs);
    }
}

// A seek's positioning: the video track's first frame is the last key frame
// at or before the target and the audio track's first sample the one that
// plays at that frame's time, whether the way there comes from the index
// (the audio written before the video key packet included), from what an
// earlier scan learnt, or from a walk over the packets. The audio packet
// of 4000 ms lies before the video packet of 4000 ms in the file.
TEST(DataScanner, PrepareSeekLandsOnTheKeyFrameWithItsAudio) {
    RmWriter w;
    w.FileHeader().BeginData();
    for (uint32_t i = 0; i < 6; ++i) {
        w.Packet(zutest::PacketOf(kAudioStream, i * 1000, 0x02),
                 zutest::AudioUnitsPayload({Pattern(10, static_cast<uint8_t>(i))}));
        w.Packet(zutest::PacketOf(kVideoStream, i * 1000, i % 2 == 0 ? 0x02 : 0),
                 zutest::VideoWholeFrame(Pattern(20, static_cast<uint8_t>(i))));
    }
    w.EndData();
    const auto& packets = w.Packets();
    MemoryFile file(w.Build());
    Harness h(file);
    RealAudioTrack* audio = h.AddUnitAudio();
    RealVideoTrack* video = h.AddVideo();
    DataScanner& scanner = h.Scanner(w.DataOffset());
    auto expectLanding = [&](const char* how, uint32_t target, uint32_t landing) {
        SCOPED_TRACE(how);
        SCOPED_TRACE(target);
        audio->Reset();
        video->Reset();
        EXPECT_EQ(landing, scanner.PrepareSeek(target, zurealread::kNoTimestamp));
        h.ScanAll();
        const std::vector<Sample> v = AllSamples(video);
        const std::vector<Sample> a = AllSamples(audio);
        ASSERT_EQ(6 - landing / 1000, v.size());
        ASSERT_EQ(6 - landing / 1000, a.size());
        for (size_t i = 0; i < v.size(); ++i) {
            EXPECT_EQ(landing + i * 1000, v[i].timestampMs);
            EXPECT_EQ(landing + i * 1000, a[i].timestampMs);
        }
        EXPECT_TRUE(v[0].key);
    };
    expectLanding("a walk from the first packet", 4500, 4000);
    expectLanding("a walk from the first packet", 3999, 2000);
    expectLanding("a walk from the first packet", 0, 0);
    expectLanding("past the end", 90000, 4000);

    // The index names the video key packets only; the audio before the one
    // at 4000 ms is found all the same.
    ASSERT_TRUE(video->SetIndexSize(2));
    *video->IndexEntryAt(0) = {0, packets[1].offset};
    *video->IndexEntryAt(1) = {4000, packets[9].offset};
    expectLanding("through the index", 4500, 4000);
    expectLanding("through the index", 2500, 2000);

    // The scans so far have met every key frame; a seek begins at the map
    // entry of the landing, which starts at the audio before it.
    ASSERT_TRUE(video->SetIndexSize(0));
    ASSERT_GE(scanner.KeyFrames().Count(), 3u);
    const zurealread::KeyFrameMap::Entry* e = scanner.KeyFrames().Before(4000, nullptr);
    ASSERT_NE(nullptr, e);
    EXPECT_EQ(4000u, e->timestampMs);
    EXPECT_EQ(packets[8].offset, e->offset);
    expectLanding("through the map", 4000, 4000);

    // At the first packet on request, whatever the scan had reached.
    audio->Reset();
    video->Reset();
    ASSERT_TRUE(scanner.ScanEnded());
    ASSERT_TRUE(scanner.RestartAtFirstPacket());
    EXPECT_FALSE(scanner.ScanEnded());
    EXPECT_EQ(12, h.ScanAll());
    EXPECT_EQ(6u, AllSamples(video).size());
}

TEST(DataScanner, InitChecksItsArgumentsAndTheDataHeader) {
    RmWriter w;
    w.FileHeader().BeginData(zutest::DataParams{1, {}, 0});  // version 1: a 10-byte header
    w.Packet(zutest::PacketOf(kVideoStream, 0, 0x02), zutest::VideoWholeFrame(Pattern(6)));
    w.EndData();
    MemoryFile file(w.Build());
    Harness h(file);
    h.AddVideo();
    DataScanner scanner;
    const size_t opens = file.CountCalls(zutest::CallKind::Open);
    EXPECT_FALSE(scanner.Init(file.Name(), MemoryFile::Operations(), h.Slots(), 1, 0));
    EXPECT_FALSE(scanner.Init(file.Name(), nullptr, h.Slots(), 1, w.DataOffset()));
    EXPECT_FALSE(scanner.Init(file.Name(), MemoryFile::Operations(), nullptr, 1, w.DataOffset()));
    EXPECT_FALSE(scanner.Init(file.Name(), MemoryFile::Operations(), h.Slots(), 0, w.DataOffset()));
    EXPECT_EQ(opens, file.CountCalls(zutest::CallKind::Open));  // none of them opened the file
    // Not at a DATA tag: the open handle is closed with the scanner.
    EXPECT_FALSE(scanner.Init(file.Name(), MemoryFile::Operations(), h.Slots(), 1, 1));
    EXPECT_EQ(2, file.OpenHandles());
    scanner.Close();
    EXPECT_EQ(1, file.OpenHandles());

    file.ClearCalls();
    ASSERT_TRUE(scanner.Init(file.Name(), MemoryFile::Operations(), h.Slots(), 1, w.DataOffset()));
    ASSERT_FALSE(file.Calls().empty());
    EXPECT_EQ(zutest::CallKind::Open, file.Calls().front().kind);
    EXPECT_EQ(OPEN_MODE_SCANNER, file.Calls().front().a);
    // Start(true) only stops: no thread, and packets can be read here.
    EXPECT_TRUE(scanner.Start(true));
    EXPECT_FALSE(scanner.HasThread());
    scanner.Stop();
    EXPECT_TRUE(scanner.ReadPacket());
    scanner.Close();
    EXPECT_EQ(0, file.DoubleCloses());
}

}  // namespace

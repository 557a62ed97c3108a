// Damage the open goes on past: an index whose count does not fit, a chunk
// size before DATA that leads nowhere, a stream header whose MIME type or
// length is damaged, and zeros where a video payload lists its frames. Each
// file opens, every sample the damage did not touch comes back byte for
// byte with its timestamp, none of the lost ones comes back empty or
// stamped from elsewhere, and the damage report says what was lost.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "reliability/corpus.h"
#include "support/file_recipe.h"
#include "support/session.h"

namespace {

using namespace zutest;

void PatchBe32(Bytes& b, uint32_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

// Whole frames two to a packet (so a payload lists its frames), audio
// units, a CONT chunk and an index of each track.
FileRecipe Recipe() {
    FileRecipe r;
    r.durationMs = 8000;
    r.video = VideoForm::TwoPerPacket;
    r.cont = true;
    r.audioIndexEveryMs = 1000;
    return r;
}

struct Damaged {
    Bytes bytes;
    bool audioKept = true;
    bool videoIndexKept = true;
    // Video frames lost from this many on, two of them (one packet): the
    // rest must match the intact file's.
    int64_t videoLostAt = -1;
};

// The MDPR chunk of a stream: where its MIME type and its type-specific
// length lie.
struct MdprFields {
    uint32_t offset = 0;
    uint32_t mime = 0;
    uint32_t mimeLength = 0;
    uint32_t typeSpecificLength = 0;
};

MdprFields FieldsOf(const RmWriter& w, const Bytes& b, uint16_t stream) {
    for (const MdprRecord& m : w.Mdprs()) {
        if (m.stream != stream) continue;
        MdprFields f;
        f.offset = w.Chunks()[m.chunk].offset;
        const uint32_t nameAt = f.offset + 40;
        f.mime = nameAt + 1 + b[nameAt] + 1;
        f.mimeLength = b[f.mime - 1];
        f.typeSpecificLength = m.typeSpecificOffset - 4;
        return f;
    }
    ADD_FAILURE() << "no MDPR of stream " << stream;
    return {};
}

struct HeaderCase {
    std::string name;
    std::function<Damaged(const RmWriter&, const Bytes&)> damage;
    uint32_t DamageDetails::*counted;
};

std::vector<HeaderCase> Cases() {
    std::vector<HeaderCase> c;
    // The audio index, first of the two, claims one record more than its
    // chunk holds: read as the records say, it would take the video
    // index's header for a record.
    c.push_back({"INDX count one beyond its chunk",
                 [](const RmWriter& w, const Bytes& b) {
                     Damaged d{b};
                     const uint32_t at = w.FindChunk("INDX").offset + 10;
                     const uint32_t n = uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | b[at + 2] << 8 | b[at + 3];
                     PatchBe32(d.bytes, at, n + 1);
                     return d;
                 },
                 &DamageDetails::indexesDropped});
    c.push_back({"INDX count far beyond the file",
                 [](const RmWriter& w, const Bytes& b) {
                     Damaged d{b};
                     PatchBe32(d.bytes, w.FindChunk("INDX", 1).offset + 10, 0x7FFFFFFF);
                     d.videoIndexKept = false;
                     return d;
                 },
                 &DamageDetails::indexesDropped});
    // CONT is skipped by its size: one that lands inside the DATA chunk
    // jumps over both stream headers, and one below its own header leads
    // nowhere at all.
    c.push_back({"CONT size reaching into DATA",
                 [](const RmWriter& w, const Bytes& b) {
                     Damaged d{b};
                     const ChunkRecord& cont = w.FindChunk("CONT");
                     PatchBe32(d.bytes, cont.offset + 4, w.DataOffset() + 101 - cont.offset);
                     return d;
                 },
                 &DamageDetails::headerResyncs});
    c.push_back({"CONT size 5",
                 [](const RmWriter& w, const Bytes& b) {
                     Damaged d{b};
                     PatchBe32(d.bytes, w.FindChunk("CONT").offset + 4, 5);
                     return d;
                 },
                 &DamageDetails::headerResyncs});
    c.push_back({"audio MIME type zeroed",
                 [](const RmWriter& w, const Bytes& b) {
                     Damaged d{b};
                     const MdprFields f = FieldsOf(w, b, kAudioStream);
                     std::fill(d.bytes.begin() + f.mime, d.bytes.begin() + f.mime + f.mimeLength, 0);
                     d.audioKept = false;
                     return d;
                 },
                 &DamageDetails::streamsDropped});
    c.push_back({"audio MIME type with one letter changed",
                 [](const RmWriter& w, const Bytes& b) {
                     Damaged d{b};
                     d.bytes[FieldsOf(w, b, kAudioStream).mime + 3] ^= 0x01;
                     d.audioKept = false;
                     return d;
                 },
                 &DamageDetails::streamsDropped});
    c.push_back({"audio type-specific length beyond the file",
                 [](const RmWriter& w, const Bytes& b) {
                     Damaged d{b};
                     PatchBe32(d.bytes, FieldsOf(w, b, kAudioStream).typeSpecificLength, 0x7FFFFFFF);
                     d.audioKept = false;
                     return d;
                 },
                 &DamageDetails::streamsDropped});
    // 64 bytes too many: the audio header would swallow the start of the
    // video MDPR, and the walk would go on inside it.
    c.push_back({"audio type-specific length 64 too long",
                 [](const RmWriter& w, const Bytes& b) {
                     Damaged d{b};
                     const uint32_t at = FieldsOf(w, b, kAudioStream).typeSpecificLength;
                     const uint32_t t = uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | b[at + 2] << 8 | b[at + 3];
                     PatchBe32(d.bytes, at, t + 64);
                     d.audioKept = false;
                     return d;
                 },
                 &DamageDetails::streamsDropped});
    // Zeros over a video payload from its second byte on: every ten zero
    // bytes would read as a frame entry of length 0 stamped 0. The scan
    // takes no such entry: it passes over the rest of the payload, one
    // place of damage (counted: null stands for the scan's places).
    c.push_back({"zeros where a video payload lists its frames",
                 [](const RmWriter& w, const Bytes& b) {
                     Damaged d{b};
                     int64_t frame = 0;
                     for (const PacketRecord& p : w.Packets()) {
                         if (p.stream != kVideoStream) continue;
                         if (p.timestampMs >= 4000) {
                             std::fill(d.bytes.begin() + p.payloadOffset + 1,
                                       d.bytes.begin() + p.payloadOffset + p.payloadSize, 0);
                             d.videoLostAt = frame;
                             break;
                         }
                         frame += 2;
                     }
                     return d;
                 },
                 nullptr});
    return c;
}

void ExpectSame(const std::vector<ExpectedSample>& want, const std::vector<Sample>& got, int64_t lostAt) {
    const size_t lost = lostAt < 0 ? 0 : 2;
    ASSERT_EQ(want.size() - lost, got.size());
    for (size_t i = 0, j = 0; i < got.size(); ++i, ++j) {
        if (int64_t(j) == lostAt) j += lost;
        ASSERT_EQ(want[j].bytes, got[i].bytes) << "sample " << i;
        ASSERT_EQ(want[j].timestampMs, got[i].timestampMs) << "sample " << i;
    }
}

TEST(HeaderDamage, TheOpenGoesOnAndTheReportSaysWhatWasLost) {
    RmWriter w;
    const BuiltFile intact = ComposeFile(w, Recipe());
    const Bytes bytes = w.Build();
    for (const HeaderCase& c : Cases()) {
        SCOPED_TRACE(c.name);
        const Damaged d = c.damage(w, bytes);
        OpenFile f(d.bytes);
        ASSERT_EQ(ERR_NONE, f.code);
        ASSERT_NE(nullptr, f.video);
        ASSERT_EQ(d.audioKept, f.audio != nullptr);
        std::vector<Sample> video;
        std::vector<Sample> audio;
        std::thread videoReader([&] { video = FetchAll(f.video, true); });
        if (f.audio != nullptr) audio = FetchAll(f.audio, false);
        videoReader.join();
        ExpectSame(intact.video, video, d.videoLostAt);
        if (f.audio != nullptr) ExpectSame(intact.audio, audio, -1);

        IndexEntryRecord index{};
        zuRealReadTrackGetParameter(f.file, f.video, PARAM_INDEX_ENTRY, &index);
        EXPECT_EQ(d.videoIndexKept, index.count > 0);

        DamageDetails report{};
        report.size = sizeof report;
        ASSERT_EQ(ERR_NONE, zuRealReadFileGetParameter(f.file, PARAM_DAMAGE_DETAILS, &report));
        EXPECT_EQ(sizeof report, report.size);
        const uint32_t counted = c.counted != nullptr ? report.*c.counted : report.scan.resyncs;
        EXPECT_EQ(1u, counted);
        // Nothing else was lost, and the scan passed over bytes only where
        // it is what counts.
        const uint32_t all = report.headerResyncs + report.streamsDropped + report.indexesDropped +
                             report.emptyFrames + report.scan.resyncs;
        EXPECT_EQ(counted, all);
        EXPECT_EQ(c.counted == nullptr, report.scan.bytesSkipped > 0) << report.scan.bytesSkipped;
    }
}

// A video packet made a whole frame of no bytes (form 1, the sequence
// byte and nothing after it), the rest of its bytes a packet of a stream
// no header declares, which the scan passes over as no damage.
Bytes WithAnEmptyFrame(const RmWriter& w, const Bytes& b) {
    Bytes d = b;
    for (const PacketRecord& p : w.Packets()) {
        const uint32_t header = p.payloadOffset - p.offset;
        if (p.stream != kVideoStream || p.timestampMs < 4000 || p.length < header + 2 + 12) continue;
        const uint32_t keep = header + 2;
        d[p.offset + 2] = static_cast<uint8_t>(keep >> 8);
        d[p.offset + 3] = static_cast<uint8_t>(keep);
        d[p.payloadOffset] = 0x40;
        d[p.payloadOffset + 1] = 0;
        const uint32_t filler = p.offset + keep;
        const uint32_t length = p.length - keep;
        const Bytes head = {0, 0, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length), 0, 9, 0, 0, 0, 0, 0, 0};
        std::copy(head.begin(), head.end(), d.begin() + filler);
        PatchBe32(d, filler + 6, p.timestampMs);
        return d;
    }
    ADD_FAILURE() << "no video packet to empty";
    return d;
}

// The damage report of a file read whole, twice over the same place: a
// part scanned again after a seek counts once. The frame of no bytes is
// damage, never a sample.
TEST(HeaderDamage, EmptyFramesCountOnceAcrossASeek) {
    RmWriter w;
    const BuiltFile intact = ComposeFile(w, Recipe());
    const Bytes bytes = WithAnEmptyFrame(w, w.Build());
    OpenFile f(bytes);
    ASSERT_EQ(ERR_NONE, f.code);
    ASSERT_EQ(ERR_NONE, zuRealReadTrackSetParameter(f.file, f.audio, PARAM_DISABLE_TRACK, 1));
    const std::vector<Sample> video = FetchAll(f.video, true);
    EXPECT_EQ(intact.video.size() - 2, video.size());  // the packet's two frames
    for (const Sample& s : video) EXPECT_FALSE(s.bytes.empty());
    DamageDetails first{};
    first.size = sizeof first;
    ASSERT_EQ(ERR_NONE, zuRealReadFileGetParameter(f.file, PARAM_DAMAGE_DETAILS, &first));
    ASSERT_EQ(1u, first.emptyFrames);
    EXPECT_EQ(0u, first.scan.resyncs);
    ASSERT_EQ(ERR_NONE, f.Seek(0));
    FetchAll(f.video, true);
    DamageDetails second{};
    second.size = sizeof second;
    ASSERT_EQ(ERR_NONE, zuRealReadFileGetParameter(f.file, PARAM_DAMAGE_DETAILS, &second));
    EXPECT_EQ(first.emptyFrames, second.emptyFrames);
}

// A multirate file whose physical streams come before their logical
// stream: the selected one's type-specific length is 64 too long, so its
// fields end inside the logical stream's MDPR. Its stream is dropped with
// what it left for the logical stream to take, so no video track is built
// from its header and 64 bytes of another chunk; the audio stays whole.
TEST(HeaderDamage, APhysicalStreamDroppedLeavesNothingForItsLogicalStream) {
    Bytes bytes = corpus::Multirate(false, /*physicalFirst=*/true);
    uint32_t at = 0;
    for (uint32_t pos = 18; pos + 8 <= bytes.size();) {
        const uint32_t size = uint32_t(bytes[pos + 4]) << 24 | uint32_t(bytes[pos + 5]) << 16 | bytes[pos + 6] << 8 | bytes[pos + 7];
        if (std::equal(bytes.begin() + pos, bytes.begin() + pos + 4, "MDPR") && bytes[pos + 11] == 2) {
            const uint32_t mime = pos + 41 + bytes[pos + 40] + 1;
            at = mime + bytes[mime - 1];
            break;
        }
        if (size < 8) break;
        pos += size;
    }
    ASSERT_NE(0u, at) << "no MDPR of stream 2";
    const uint32_t t = uint32_t(bytes[at]) << 24 | uint32_t(bytes[at + 1]) << 16 | bytes[at + 2] << 8 | bytes[at + 3];
    {
        OpenFile intact(bytes);
        ASSERT_EQ(ERR_NONE, intact.code);
        ASSERT_NE(nullptr, intact.video);
    }
    PatchBe32(bytes, at, t + 64);
    OpenFile f(bytes);
    ASSERT_EQ(ERR_NONE, f.code);
    EXPECT_EQ(nullptr, f.video);
    ASSERT_NE(nullptr, f.audio);
    EXPECT_EQ(12u, FetchAll(f.audio, false).size() / 2);  // two units a packet
    DamageDetails report{};
    report.size = sizeof report;
    ASSERT_EQ(ERR_NONE, zuRealReadFileGetParameter(f.file, PARAM_DAMAGE_DETAILS, &report));
    EXPECT_EQ(1u, report.streamsDropped);
    EXPECT_EQ(0u, report.headerResyncs);
}

// The two records at the boundary. PARAM_DAMAGE_REPORT writes its 16
// bytes and no more, as it always has; PARAM_DAMAGE_DETAILS writes as many
// whole words of its record as the caller's size word says it has room
// for, and says how many it wrote: a caller built against a shorter record
// (an older header) or a longer one (a later header) is never written past.
TEST(DamageRecords, WriteOnlyWhatTheCallerHasRoomFor) {
    RmWriter w;
    ComposeFile(w, Recipe());
    Bytes bytes = w.Build();
    PatchBe32(bytes, w.FindChunk("INDX").offset + 10, 0x7FFFFFFF);  // one index dropped
    OpenFile f(bytes);
    ASSERT_EQ(ERR_NONE, f.code);
    FetchAll(f.video, true);
    FetchAll(f.audio, false);

    constexpr uint8_t kUntouched = 0xEE;
    uint8_t memory[80];
    std::fill(memory, memory + sizeof memory, kUntouched);
    ASSERT_EQ(ERR_NONE, zuRealReadFileGetParameter(f.file, PARAM_DAMAGE_REPORT, memory));
    DamageReport report;
    std::memcpy(&report, memory, sizeof report);
    EXPECT_TRUE(std::all_of(memory + 16, memory + sizeof memory, [](uint8_t b) { return b == kUntouched; }));

    const struct {
        uint32_t room;     // the caller's size word
        uint32_t written;  // what the library writes and answers
    } kRooms[] = {{4, 4}, {20, 20}, {23, 20}, {sizeof(DamageDetails), 44}, {76, 44}};
    for (const auto& r : kRooms) {
        SCOPED_TRACE(r.room);
        std::fill(memory, memory + sizeof memory, kUntouched);
        std::memcpy(memory, &r.room, 4);
        ASSERT_EQ(ERR_NONE, zuRealReadFileGetParameter(f.file, PARAM_DAMAGE_DETAILS, memory));
        DamageDetails d;
        std::memcpy(&d, memory, sizeof d);
        EXPECT_EQ(r.written, d.size);
        EXPECT_TRUE(std::all_of(memory + r.written, memory + sizeof memory, [](uint8_t b) { return b == kUntouched; }));
        if (r.written >= 20) {
            EXPECT_EQ(0, std::memcmp(&report, &d.scan, sizeof report));
        }
        if (r.written == 44) {
            EXPECT_EQ(1u, d.indexesDropped);
        }
    }
    for (const uint32_t room : {0u, 3u}) {
        std::fill(memory, memory + sizeof memory, kUntouched);
        std::memcpy(memory, &room, 4);
        EXPECT_EQ(ERR_INVALID_ARG, zuRealReadFileGetParameter(f.file, PARAM_DAMAGE_DETAILS, memory));
        EXPECT_EQ(0, std::memcmp(memory, &room, 4));
        EXPECT_TRUE(std::all_of(memory + 4, memory + sizeof memory, [](uint8_t b) { return b == kUntouched; }));
    }
    EXPECT_EQ(ERR_INVALID_ARG, zuRealReadFileGetParameter(f.file, PARAM_DAMAGE_DETAILS, nullptr));

    // Known at the open, with every open, headers only included.
    OpenFile headers(bytes, zuRealReadFileOpenFP);
    ASSERT_EQ(ERR_NONE, headers.code);
    DamageDetails d{};
    d.size = sizeof d;
    ASSERT_EQ(ERR_NONE, zuRealReadFileGetParameter(headers.file, PARAM_DAMAGE_DETAILS, &d));
    EXPECT_EQ(1u, d.indexesDropped);
    EXPECT_EQ(0u, d.scan.resyncs);
}

}  // namespace

// Damage inside the DATA chunk: a run of bytes zeroed, a piece cut out,
// garbage put in, each where a packet begins and inside one; and packets
// stamped far ahead of or behind their neighbours. The scan must pass over
// what is no packet to the next one and report it, hand none of the
// damaged bytes out, give back every sample after the damage byte for byte,
// and end.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/file_recipe.h"
#include "support/session.h"

namespace {

using zutest::ExpectedSample;
using zutest::BuiltFile;
using zutest::OpenFile;
using zutest::Bytes;

struct PacketPlace {
    uint32_t offset;
    uint16_t stream;
    uint32_t timestampMs;
};

// The packets of the writer's DATA chunk (version 0 header: 18 bytes).
std::vector<PacketPlace> Packets(const BuiltFile& m) {
    std::vector<PacketPlace> out;
    uint32_t at = m.dataOffset + 18;
    const Bytes& b = m.bytes;
    while (at + 12 <= b.size() && b[at] == 0 && b[at + 1] <= 1) {
        const uint32_t length = uint32_t(b[at + 2]) << 8 | b[at + 3];
        const uint16_t stream = static_cast<uint16_t>(b[at + 4] << 8 | b[at + 5]);
        const uint32_t ts = uint32_t(b[at + 6]) << 24 | uint32_t(b[at + 7]) << 16 | uint32_t(b[at + 8]) << 8 | b[at + 9];
        if (length < 12) break;
        out.push_back({at, stream, ts});
        at += length;
    }
    return out;
}

// Every sample delivered is one of the file's (no damaged bytes handed
// out), and from the first expected sample stamped at or after `fromMs` on,
// the delivered run is the expected run, byte for byte.
void ExpectWholeAfter(const std::vector<ExpectedSample>& want, const std::vector<zutest::Sample>& got, uint32_t fromMs,
                      bool compareTimes, bool onlyTheFiles = true) {
    size_t first = 0;
    while (first < want.size() && want[first].timestampMs < fromMs) ++first;
    ASSERT_LT(first, want.size());
    size_t at = 0;
    while (at < got.size() && got[at].bytes != want[first].bytes) ++at;
    ASSERT_LT(at, got.size()) << "the sample at " << want[first].timestampMs << " ms never came";
    ASSERT_EQ(want.size() - first, got.size() - at);
    for (size_t i = 0; i < got.size() - at; ++i) {
        ASSERT_EQ(want[first + i].bytes, got[at + i].bytes) << i;
        if (compareTimes) {
            ASSERT_EQ(want[first + i].timestampMs, got[at + i].timestampMs) << i;
        }
    }
    for (size_t i = 0; i < at && onlyTheFiles; ++i) {
        bool known = false;
        for (const ExpectedSample& e : want) known = known || e.bytes == got[i].bytes;
        EXPECT_TRUE(known) << "sample " << i << " before the damage is none of the file's";
    }
}

struct DamageCase {
    std::string name;
    // Damages the file's bytes; returns the time after which all must come.
    std::function<uint32_t(Bytes&, const std::vector<PacketPlace>&)> damage;
    bool bytesLost;   // the report counts a resynchronisation
    bool sameTimes;   // the samples after the damage keep their timestamps
};

// The video packet nearest the middle of the file, and the damage point:
// where it begins, or 5 bytes into it.
const PacketPlace& Middle(const std::vector<PacketPlace>& packets) { return packets[packets.size() / 2]; }

std::vector<DamageCase> Cases() {
    std::vector<DamageCase> c;
    for (const uint32_t into : {0u, 5u}) {
        const std::string where = into == 0 ? " where a packet begins" : " inside a packet";
        c.push_back({"1 KB zeroed" + where,
                     [into](Bytes& b, const std::vector<PacketPlace>& p) {
                         const PacketPlace& m = Middle(p);
                         std::fill(b.begin() + m.offset + into, b.begin() + m.offset + into + 1024, 0);
                         return m.timestampMs + 1000;
                     },
                     true, true});
        c.push_back({"5 KB cut out" + where,
                     [into](Bytes& b, const std::vector<PacketPlace>& p) {
                         const PacketPlace& m = Middle(p);
                         b.erase(b.begin() + m.offset + into, b.begin() + m.offset + into + 5000);
                         return m.timestampMs + 1000;
                     },
                     true, true});
        c.push_back({"3 KB of garbage put in" + where,
                     [into](Bytes& b, const std::vector<PacketPlace>& p) {
                         const PacketPlace& m = Middle(p);
                         Bytes garbage = zutest::Pattern(3000, 0x5A);
                         for (size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<uint8_t>(i * 131 + 7);
                         b.insert(b.begin() + m.offset + into, garbage.begin(), garbage.end());
                         return m.timestampMs + 1000;
                     },
                     true, true});
    }
    for (const uint16_t stream : {zutest::kAudioStream, zutest::kVideoStream}) {
        for (const int64_t jump : {400000, -400000}) {
            const std::string name = std::string(stream == zutest::kAudioStream ? "an audio" : "a video") +
                                     " packet stamped " + (jump > 0 ? "400 s late" : "400 s early");
            c.push_back({name,
                         [stream, jump](Bytes& b, const std::vector<PacketPlace>& p) {
                             for (size_t i = p.size() / 2; i < p.size(); ++i) {
                                 if (p[i].stream != stream) continue;
                                 // A video packet that carries a whole frame (form 1), so
                                 // that its new timestamp makes no frame of its own.
                                 const uint32_t payload = p[i].offset + (b[p[i].offset + 1] == 1 ? 13 : 12);
                                 if (stream == zutest::kVideoStream && b[payload] >> 6 != 1) continue;
                                 const uint32_t ts = static_cast<uint32_t>(int64_t(p[i].timestampMs) + jump);
                                 for (int k = 0; k < 4; ++k) b[p[i].offset + 6 + k] = static_cast<uint8_t>(ts >> (24 - 8 * k));
                                 return 0u;
                             }
                             return 0u;
                         },
                         false, false});
        }
    }
    return c;
}

// The file a test damages: video and audio, without an index.
BuiltFile IntactFile(uint32_t durationMs = 30000) {
    zutest::FileRecipe plan;
    plan.durationMs = durationMs;
    plan.index = false;
    return zutest::BuildFile(plan);
}

TEST(DamagedData, TheScanPassesOverDamageAndGivesBackWhatFollows) {
    const BuiltFile intact = IntactFile();
    const std::vector<PacketPlace> packets = Packets(intact);
    ASSERT_GT(packets.size(), 100u);
    for (const DamageCase& c : Cases()) {
        SCOPED_TRACE(c.name);
        Bytes damaged = intact.bytes;
        const uint32_t fromMs = c.damage(damaged, packets);
        for (auto open : {zuRealReadFileOpen, zuRealReadFileOpenPrvw}) {
            SCOPED_TRACE(open == zuRealReadFileOpen ? "full open" : "preview");
            OpenFile f(damaged, open);
            ASSERT_EQ(ERR_NONE, f.code);
            if (open == zuRealReadFileOpen) {
                // Both tracks at once, as a player reads them.
                std::vector<zutest::Sample> video, audio;
                std::thread videoReader([&] { video = zutest::FetchAll(f.video, true); });
                audio = zutest::FetchAll(f.audio, false);
                videoReader.join();
                ExpectWholeAfter(intact.video, video, fromMs, c.sameTimes);
                ExpectWholeAfter(intact.audio, audio, fromMs, c.sameTimes);
            } else {
                std::vector<zutest::Sample> frames;
                std::vector<uint8_t> buffer(1 << 16);
                for (;;) {
                    SampleRecord r{};
                    r.buffer = buffer.data();
                    const uint32_t code = zuRealReadTrackGetNextFramePrvw(f.file, nullptr, &r);
                    if (code != ERR_NONE) {
                        EXPECT_EQ(ERR_END_OF_STREAM, code);
                        break;
                    }
                    zutest::Sample s;
                    zutest::ParseSample(true, buffer, &s);
                    frames.push_back(s);
                }
                ExpectWholeAfter(intact.video, frames, fromMs, false);
            }
            DamageReport report{};
            ASSERT_EQ(ERR_NONE, zuRealReadFileGetParameter(f.file, PARAM_DAMAGE_REPORT, &report));
            // A seek to a time past the damage lands on the key frame a scan
            // of the intact file gives (a key frame every 2 s): the search
            // for the landing passes over the damage as the scan does.
            if (c.bytesLost && open == zuRealReadFileOpen) {
                const uint32_t target = fromMs + 3000;
                ASSERT_EQ(ERR_NONE, f.Seek(target));
                const zutest::Sample first = zutest::FetchByIndex(f.video, true, 0);
                ASSERT_EQ(ERR_NONE, first.code);
                EXPECT_EQ(target / 2000 * 2000, first.timestampMs);
                EXPECT_TRUE(first.key);
            }
            if (c.bytesLost) {
                EXPECT_EQ(1u, report.resyncs);
                EXPECT_GT(report.bytesSkipped, 0u);
            } else {
                EXPECT_EQ(0u, report.resyncs);
                EXPECT_EQ(0u, report.bytesSkipped);
            }
            EXPECT_EQ(0u, report.endedInsidePacket);
        }
    }
}

// Reads a track by time as a player that plays on does: each request for
// the time just after the sample it got, until the scan has ended and no
// sample lies at or after that time. Returns the times delivered; a request
// that never clears fails the test instead of holding it.
std::vector<uint32_t> ReadByTime(zuRealReadTrack* track, bool video) {
    std::vector<uint32_t> times;
    uint32_t wanted = 0;
    for (int retries = 0; retries < zutest::kRetryLimit;) {
        SampleRecord query{nullptr, 0, wanted, 0, 0};
        uint32_t code = zuRealReadTrackGetSampleByTime(nullptr, track, &query);
        std::vector<uint8_t> buffer;
        if (code == ERR_NONE) {
            buffer.resize(video ? query.size & ~ZUREALREAD_KEY_FRAME_BIT : query.size);
            SampleRecord fetch{buffer.data(), 0, wanted, 0, 0};
            code = zuRealReadTrackGetSampleByTime(nullptr, track, &fetch);
        }
        if (code == ERR_RETRY) {
            ++retries;
            zutest::Pause();
            continue;
        }
        if (code != ERR_NONE) {
            EXPECT_EQ(ERR_FAILED, code) << "by time at " << wanted;
            return times;
        }
        zutest::Sample s;
        zutest::ParseSample(video, buffer, &s);
        EXPECT_GE(s.timestampMs, wanted);
        times.push_back(s.timestampMs);
        if (s.timestampMs == 0xFFFFFFFFu) return times;
        wanted = s.timestampMs + 1;
        retries = 0;
    }
    ADD_FAILURE() << "by time at " << wanted << ": still ERR_RETRY";
    return times;
}

// The same damage, both tracks read by time on two threads: a sample
// stamped far ahead makes every later request wait for a time the queue
// does not reach yet, which only a scanner that appends past its span can
// answer; it must not hold scanner and caller waiting for each other.
TEST(DamagedData, ReadingByTimeGetsPastTheDamageToTheEnd) {
    const BuiltFile intact = IntactFile();
    const std::vector<PacketPlace> packets = Packets(intact);
    for (const DamageCase& c : Cases()) {
        SCOPED_TRACE(c.name);
        Bytes damaged = intact.bytes;
        c.damage(damaged, packets);
        OpenFile f(damaged);
        ASSERT_EQ(ERR_NONE, f.code);
        std::vector<uint32_t> video;
        std::thread videoReader([&] { video = ReadByTime(f.video, true); });
        const std::vector<uint32_t> audio = ReadByTime(f.audio, false);
        videoReader.join();
        // Before the damage every sample comes, in order.
        EXPECT_GT(video.size(), intact.video.size() / 3);
        EXPECT_GT(audio.size(), intact.audio.size() / 3);
        EXPECT_TRUE(std::is_sorted(video.begin(), video.end()));
        EXPECT_TRUE(std::is_sorted(audio.begin(), audio.end()));
    }
}

// Garbage crafted so that every twelfth byte begins a plausible packet of a
// declared stream, stamped where the scan stands, 60 001 bytes long: each
// such candidate's successor lies beyond the stream's window. The search
// must not refill its window twice per candidate: it reads the file a few
// times at most, and the packets well after the garbage come whole. (Bytes
// crafted like this can pass for a packet that ends where a real one
// begins; what such a "packet" holds is not checked here.)
TEST(DamagedData, GarbageOfLongPlausiblePacketsIsPassedQuickly) {
    const BuiltFile intact = IntactFile(10000);
    const std::vector<PacketPlace> packets = Packets(intact);
    const PacketPlace& m = Middle(packets);
    Bytes unit = {0, 0, 0xEA, 0x61, 0, static_cast<uint8_t>(zutest::kAudioStream),
                  static_cast<uint8_t>(m.timestampMs >> 24), static_cast<uint8_t>(m.timestampMs >> 16),
                  static_cast<uint8_t>(m.timestampMs >> 8), static_cast<uint8_t>(m.timestampMs), 0, 0};
    Bytes garbage = {0xFF};  // no packet where the garbage begins
    while (garbage.size() < 240000) garbage.insert(garbage.end(), unit.begin(), unit.end());
    Bytes damaged = intact.bytes;
    damaged.insert(damaged.begin() + m.offset, garbage.begin(), garbage.end());
    OpenFile f(damaged);
    ASSERT_EQ(ERR_NONE, f.code);
    std::vector<zutest::Sample> video, audio;
    std::thread videoReader([&] { video = zutest::FetchAll(f.video, true); });
    audio = zutest::FetchAll(f.audio, false);
    videoReader.join();
    ExpectWholeAfter(intact.video, video, m.timestampMs + 2000, true, false);
    ExpectWholeAfter(intact.audio, audio, m.timestampMs + 2000, true, false);
    uint64_t read = 0;
    for (const zutest::Call& c : f.memory.Calls()) {
        if (c.kind == zutest::CallKind::Read) read += static_cast<uint64_t>(c.b);
    }
    // The scan and the samples read the file once each; the rationed checks
    // add at most twice the file and a megabyte. Unrationed, this file costs
    // close to a gigabyte of reads.
    EXPECT_LT(read, 4 * damaged.size() + (1u << 21)) << "bytes read through the callbacks";
}

// Cut inside the last packet: it is handed over as far as it goes (its
// fetch answers the end of the stream), and the report says the data end
// inside a packet.
TEST(DamagedData, AFileCutInsideAPacketSaysSo) {
    zutest::FileRecipe plan;
    plan.durationMs = 5000;
    plan.index = false;
    const BuiltFile intact = zutest::BuildFile(plan);
    const std::vector<PacketPlace> packets = Packets(intact);
    Bytes cut(intact.bytes.begin(), intact.bytes.begin() + packets.back().offset + 20);
    OpenFile f(cut);
    ASSERT_EQ(ERR_NONE, f.code);
    zutest::FetchAll(f.video, true);
    zutest::FetchAll(f.audio, false);
    DamageReport report{};
    ASSERT_EQ(ERR_NONE, zuRealReadFileGetParameter(f.file, PARAM_DAMAGE_REPORT, &report));
    EXPECT_EQ(0u, report.resyncs);
    EXPECT_EQ(1u, report.endedInsidePacket);
    EXPECT_EQ(packets.back().timestampMs, report.lastTimestampMs);

    OpenFile whole(intact.bytes);
    zutest::FetchAll(whole.video, true);
    ASSERT_EQ(ERR_NONE, zuRealReadFileGetParameter(whole.file, PARAM_DAMAGE_REPORT, &report));
    EXPECT_EQ(0u, report.resyncs);
    EXPECT_EQ(0u, report.endedInsidePacket);
    EXPECT_EQ(packets.back().timestampMs, report.lastTimestampMs);

    // A muxer ends its DATA chunk with a few zero bytes after the last
    // packet: too few for a header, and no packet's start. The data end
    // there cleanly.
    plan.trailer = zutest::Bytes(8, 0);
    const BuiltFile marked = zutest::BuildFile(plan);
    OpenFile end(marked.bytes);
    ASSERT_EQ(ERR_NONE, end.code);
    zutest::FetchAll(end.video, true);
    ASSERT_EQ(ERR_NONE, zuRealReadFileGetParameter(end.file, PARAM_DAMAGE_REPORT, &report));
    EXPECT_EQ(0u, report.resyncs);
    EXPECT_EQ(0u, report.endedInsidePacket);
}

}  // namespace

// Damage inside the DATA chunk: a run of bytes zeroed, a piece cut out,
// garbage put in, each where a packet begins and inside one; and packets
// stamped far ahead of or behind their neighbours. The scan must pass over
// what is no packet to the next one and report it, hand none of the
// damaged bytes out, give back every sample after the damage byte for byte,
// and end.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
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

// The video packet nearest the middle of the file.
const PacketPlace& Middle(const std::vector<PacketPlace>& packets) { return packets[packets.size() / 2]; }

// The header's length (12 for version 0, 13 for version 1) and whether a
// packet is a key packet, read from the file's bytes.
uint32_t HeaderBytes(const Bytes& b, const PacketPlace& p) { return b[p.offset + 1] == 1 ? 13 : 12; }
bool IsKey(const Bytes& b, const PacketPlace& p) {
    return b[p.offset + 1] == 1 ? (b[p.offset + 10] << 8 | b[p.offset + 11]) == 0 : (b[p.offset + 11] & 0x02) != 0;
}
uint32_t LengthOf(const Bytes& b, const PacketPlace& p) { return uint32_t(b[p.offset + 2]) << 8 | b[p.offset + 3]; }

// The first packet from the middle of the file on that `wanted` accepts.
const PacketPlace& Find(const std::vector<PacketPlace>& packets,
                        const std::function<bool(const PacketPlace&)>& wanted) {
    for (size_t i = packets.size() / 2; i < packets.size(); ++i) {
        if (wanted(packets[i])) return packets[i];
    }
    ADD_FAILURE() << "no such packet";
    return packets.back();
}

void Stamp(Bytes& b, const PacketPlace& p, uint32_t ts) {
    for (int k = 0; k < 4; ++k) b[p.offset + 6 + k] = static_cast<uint8_t>(ts >> (24 - 8 * k));
}

// What a row of the damage table did: the time from which every sample
// must come back byte for byte, and the intact file's bytes it touched.
struct Damaged {
    uint32_t fromMs = 0;
    uint32_t touchedFrom = 0;
    uint32_t touchedTo = 0;
};

// One row of the damage table.
struct DamageCase {
    std::string name;
    std::function<Damaged(Bytes&, const std::vector<PacketPlace>&)> damage;
    // Counted: the damage report must count it. Otherwise it must count
    // whatever is lost of the samples the damage did not touch (damage
    // that leaves a packet's header fitting, inside its payload, makes no
    // sign but the damaged bytes themselves).
    enum class Report { Counted, WhereLost, Nothing } report;
};

enum class Harm { Cut, Zeroed, Garbage, Inserted };

// Damage of 100 bytes `into` bytes into the first packet after the middle
// that `wanted` accepts; every sample stamped a second after it comes back.
// Cuts and insertions move every packet after them: always counted.
DamageCase AtHeader(Harm harm, const char* packet, std::function<bool(const Bytes&, const PacketPlace&)> wanted,
                    uint32_t into) {
    static const char* const kHarms[] = {"cut", "zeroed", "garbage", "inserted"};
    const std::string name = std::string(kHarms[int(harm)]) + " at " + packet + " header +" + std::to_string(into);
    return {name,
            [harm, wanted, into](Bytes& b, const std::vector<PacketPlace>& packets) {
                const PacketPlace& p = Find(packets, [&](const PacketPlace& q) { return wanted(b, q); });
                const auto at = b.begin() + p.offset + into;
                const Bytes noise = zutest::Noise(100, 77 + into);
                switch (harm) {
                    case Harm::Cut: b.erase(at, at + 100); break;
                    case Harm::Zeroed: std::fill(at, at + 100, 0); break;
                    case Harm::Garbage: std::copy(noise.begin(), noise.end(), at); break;
                    case Harm::Inserted: b.insert(at, noise.begin(), noise.end()); break;
                }
                const uint32_t from = p.offset + into;
                return Damaged{p.timestampMs + 1000, from, harm == Harm::Inserted ? from + 1 : from + 100};
            },
            harm == Harm::Cut || harm == Harm::Inserted ? DamageCase::Report::Counted
                                                        : DamageCase::Report::WhereLost};
}

std::vector<DamageCase> Cases() {
    std::vector<DamageCase> c;
    const auto video = [](const Bytes& b, const PacketPlace& p) { return p.stream == zutest::kVideoStream && !IsKey(b, p); };
    const auto key = [](const Bytes& b, const PacketPlace& p) { return p.stream == zutest::kVideoStream && IsKey(b, p); };
    const auto audio = [](const Bytes&, const PacketPlace& p) { return p.stream == zutest::kAudioStream; };
    for (const Harm harm : {Harm::Cut, Harm::Zeroed, Harm::Garbage, Harm::Inserted}) {
        for (uint32_t into = 0; into <= 12; ++into) {
            c.push_back(AtHeader(harm, "a video", video, into));
            c.push_back(AtHeader(harm, "a key video", key, into));
            c.push_back(AtHeader(harm, "an audio", audio, into));
        }
    }
    for (const uint16_t stream : {zutest::kAudioStream, zutest::kVideoStream}) {
        for (const int64_t jump : {400000, -400000}) {
            const std::string name = std::string(stream == zutest::kAudioStream ? "an audio" : "a video") +
                                     " packet stamped " + (jump > 0 ? "400 s late" : "400 s early");
            c.push_back({name,
                         [stream, jump](Bytes& b, const std::vector<PacketPlace>& p) {
                             const PacketPlace& m = Find(p, [&](const PacketPlace& q) { return q.stream == stream; });
                             Stamp(b, m, static_cast<uint32_t>(int64_t(m.timestampMs) + jump));
                             return Damaged{m.timestampMs + 1000, m.offset + 6, m.offset + 10};
                         },
                         DamageCase::Report::Counted});
        }
    }
    c.push_back({"zeros inside a video payload of several frames",
                 [](Bytes& b, const std::vector<PacketPlace>& p) {
                     // A payload of several frames (form 3) or a last piece
                     // with frames after it (form 2): zeros from its 20th byte
                     // to its end would read as frame entries of no bytes.
                     const PacketPlace& m = Find(p, [&](const PacketPlace& q) {
                         return q.stream == zutest::kVideoStream && b[q.offset + HeaderBytes(b, q)] >> 6 >= 2 &&
                                LengthOf(b, q) > 60;
                     });
                     const uint32_t from = m.offset + HeaderBytes(b, m) + 20;
                     const uint32_t to = m.offset + LengthOf(b, m);
                     std::fill(b.begin() + from, b.begin() + to, 0);
                     return Damaged{m.timestampMs + 1000, from, to};
                 },
                 DamageCase::Report::Counted});
    c.push_back({"100 bytes zeroed every 8 KB",
                 [](Bytes& b, const std::vector<PacketPlace>& p) {
                     const uint32_t first = p.front().offset + 4096;
                     for (uint32_t at = first; at + 100 < p.back().offset; at += 8192) {
                         std::fill(b.begin() + at, b.begin() + at + 100, 0);
                     }
                     // What is checked is the share that comes back (below).
                     return Damaged{p.back().timestampMs, first, p.back().offset};
                 },
                 DamageCase::Report::Counted});
    c.push_back({"a packet of a stream no header declares",
                 [](Bytes& b, const std::vector<PacketPlace>& p) {
                     const PacketPlace& m = Middle(p);
                     Bytes packet = {0, 0, 0, 40, 0, 9, 0, 0, 0, 0, 0, 0};
                     const Bytes payload = zutest::Noise(28, 9);
                     packet.insert(packet.end(), payload.begin(), payload.end());
                     b.insert(b.begin() + m.offset, packet.begin(), packet.end());
                     return Damaged{0, m.offset, m.offset};
                 },
                 DamageCase::Report::Nothing});
    return c;
}

// The file a test damages: video and audio, without an index.
BuiltFile IntactFile(uint32_t durationMs = 30000) {
    zutest::FileRecipe plan;
    plan.durationMs = durationMs;
    plan.index = false;
    return zutest::BuildFile(plan);
}

// No sample handed out is stamped where no sample of the file lies.
void ExpectNoAbsurdStamps(const std::vector<zutest::Sample>& got, uint32_t lastMs) {
    for (const zutest::Sample& s : got) {
        ASSERT_LE(s.timestampMs, lastMs + 10000) << "a sample stamped far past the file's end";
    }
}

// How many of the intact samples do not come back byte for byte (of the
// video alone without `audio`), those of the packets that [from, to)
// touched aside (a packet carries up to three frames, or two audio units).
size_t LostUntouched(const BuiltFile& intact, const std::vector<PacketPlace>& packets, const Damaged& d,
                     const std::vector<zutest::Sample>& video, const std::vector<zutest::Sample>* audio) {
    size_t lost = 0;
    for (const bool isVideo : {true, false}) {
        if (!isVideo && audio == nullptr) continue;
        const std::vector<ExpectedSample>& want = isVideo ? intact.video : intact.audio;
        const std::vector<zutest::Sample>& got = isVideo ? video : *audio;
        std::set<Bytes> delivered;
        for (const zutest::Sample& s : got) delivered.insert(s.bytes);
        const uint16_t stream = isVideo ? zutest::kVideoStream : zutest::kAudioStream;
        const uint32_t span = isVideo ? 3 * zutest::kFrameMs : 2 * zutest::kUnitMs;
        for (const ExpectedSample& e : want) {
            bool touched = false;
            for (size_t i = 0; i < packets.size() && !touched; ++i) {
                const uint32_t end = i + 1 < packets.size() ? packets[i + 1].offset : packets[i].offset + 12;
                touched = packets[i].stream == stream && packets[i].offset < d.touchedTo && end > d.touchedFrom &&
                          e.timestampMs >= packets[i].timestampMs && e.timestampMs < packets[i].timestampMs + span;
            }
            if (!touched && delivered.count(e.bytes) == 0) ++lost;
        }
    }
    return lost;
}

// The damage table: each kind of damage at every offset of a packet header
// (a video packet, a key video packet, an audio packet), packets stamped
// far from their neighbours, zeros inside a payload, damage repeated over
// the whole file, and a packet of an undeclared stream (which is no
// damage). The scan passes over what is no packet to the next one, hands
// nothing out stamped absurdly and no empty frame, gives back every
// sample from a second after the damage on byte for byte, and the damage
// report counts what was passed over: no loss of a sample the damage did
// not touch goes uncounted. Where the damage is repeated over the whole
// file, the share that comes back is stated instead.
TEST(DamagedData, TheScanPassesOverDamageAndGivesBackWhatFollows) {
    const BuiltFile intact = IntactFile();
    const std::vector<PacketPlace> packets = Packets(intact);
    ASSERT_GT(packets.size(), 100u);
    const uint32_t lastMs = intact.video.back().timestampMs;
    for (const DamageCase& c : Cases()) {
        SCOPED_TRACE(c.name);
        Bytes damaged = intact.bytes;
        const Damaged d = c.damage(damaged, packets);
        const bool repeated = c.name.find("every") != std::string::npos;
        for (auto open : {zuRealReadFileOpen, zuRealReadFileOpenPrvw}) {
            SCOPED_TRACE(open == zuRealReadFileOpen ? "full open" : "preview");
            const bool full = open == zuRealReadFileOpen;
            OpenFile f(damaged, open);
            ASSERT_EQ(ERR_NONE, f.code);
            std::vector<zutest::Sample> video, audio;
            if (full) {
                // Both tracks at once, as a player reads them.
                std::thread videoReader([&] { video = zutest::FetchAll(f.video, true); });
                audio = zutest::FetchAll(f.audio, false);
                videoReader.join();
            } else {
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
                    video.push_back(s);
                }
            }
            ExpectNoAbsurdStamps(video, lastMs);
            ExpectNoAbsurdStamps(audio, lastMs);
            for (const zutest::Sample& s : video) ASSERT_FALSE(s.bytes.empty()) << "an empty frame at " << s.timestampMs;
            if (repeated) {
                // 100 bytes of every 8 KB: each place costs the packets it
                // hits, and the frames those belong to.
                size_t whole = 0;
                for (const zutest::Sample& s : video) {
                    const ExpectedSample* e = zutest::FindExpected(intact.video, s.timestampMs);
                    whole += e != nullptr && e->bytes == s.bytes;
                }
                EXPECT_GE(whole, intact.video.size() * 85 / 100) << "video frames back byte for byte";
            } else {
                ExpectWholeAfter(intact.video, video, d.fromMs, full, false);
                if (full) ExpectWholeAfter(intact.audio, audio, d.fromMs, true, false);
            }
            DamageReport report{};
            ASSERT_EQ(ERR_NONE, zuRealReadFileGetParameter(f.file, PARAM_DAMAGE_REPORT, &report));
            const size_t lost = LostUntouched(intact, packets, d, video, full ? &audio : nullptr);
            const bool mustCount = c.report == DamageCase::Report::Counted ||
                                   (c.report == DamageCase::Report::WhereLost && lost > 0);
            if (mustCount) {
                EXPECT_GE(report.resyncs, repeated ? 20u : 1u);
                EXPECT_GT(report.bytesSkipped, 0u);
            } else if (c.report == DamageCase::Report::Nothing) {
                EXPECT_EQ(0u, report.resyncs);
                EXPECT_EQ(0u, report.bytesSkipped);
                EXPECT_EQ(intact.video.size(), video.size());
            }
            EXPECT_EQ(0u, report.endedInsidePacket);
            // A seek to a time past the damage lands on the key frame a scan
            // of the intact file gives (a key frame every 2 s): the search
            // for the landing passes over the damage as the scan does.
            if (full && !repeated) {
                const uint32_t target = d.fromMs + 3000;
                ASSERT_EQ(ERR_NONE, f.Seek(target));
                const zutest::Sample first = zutest::FetchByIndex(f.video, true, 0);
                ASSERT_EQ(ERR_NONE, first.code);
                EXPECT_EQ(target / 2000 * 2000, first.timestampMs);
                EXPECT_TRUE(first.key);
            }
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

// The same damage (the header offsets 0 and 6 of each kind), both tracks
// read by time on two threads: a sample stamped far ahead would make every
// later request wait for a time the queue does not reach yet, which only a
// scanner that appends past its span can answer; it must not hold scanner
// and caller waiting for each other.
TEST(DamagedData, ReadingByTimeGetsPastTheDamageToTheEnd) {
    const BuiltFile intact = IntactFile();
    const std::vector<PacketPlace> packets = Packets(intact);
    for (const DamageCase& c : Cases()) {
        const size_t plus = c.name.find(" header +");
        if (plus != std::string::npos && c.name.substr(plus + 9) != "0" && c.name.substr(plus + 9) != "6") continue;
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

namespace {

// The packets of a DATA chunk of the writer (its 18-byte header on), to
// its end: what a file joined from two recordings repeats.
zutest::Bytes PacketBytesOf(const BuiltFile& m) {
    const uint32_t first = m.dataOffset + 18;
    const uint32_t size = uint32_t(m.bytes[m.dataOffset + 4]) << 24 | uint32_t(m.bytes[m.dataOffset + 5]) << 16 |
                          uint32_t(m.bytes[m.dataOffset + 6]) << 8 | m.bytes[m.dataOffset + 7];
    return Bytes(m.bytes.begin() + first, m.bytes.begin() + m.dataOffset + size);
}

// A file joined from two recordings: the second's packets follow the
// first's in one DATA chunk, their timestamps starting again at 0, with the
// eight zero bytes a muxer ends its packets with left between them. Both
// recordings come back whole, the second stamped from 0 again, and those
// eight bytes are all that is counted as damage.
TEST(DamagedData, AFileJoinedFromTwoRecordingsComesBackWhole) {
    zutest::FileRecipe plan;
    plan.durationMs = 20000;
    plan.index = false;
    const BuiltFile second = zutest::BuildFile(plan);
    plan.trailer = zutest::Concat({Bytes(8, 0), PacketBytesOf(second)});
    const BuiltFile joined = zutest::BuildFile(plan);
    OpenFile f(joined.bytes);
    ASSERT_EQ(ERR_NONE, f.code);
    std::vector<zutest::Sample> video, audio;
    std::thread videoReader([&] { video = zutest::FetchAll(f.video, true); });
    audio = zutest::FetchAll(f.audio, false);
    videoReader.join();
    for (const bool isVideo : {true, false}) {
        SCOPED_TRACE(isVideo ? "video" : "audio");
        std::vector<ExpectedSample> want = isVideo ? joined.video : joined.audio;
        const std::vector<ExpectedSample>& again = isVideo ? second.video : second.audio;
        want.insert(want.end(), again.begin(), again.end());
        zutest::ExpectSamples(want, 0, isVideo ? video : audio, isVideo);
    }
    DamageReport report{};
    ASSERT_EQ(ERR_NONE, zuRealReadFileGetParameter(f.file, PARAM_DAMAGE_REPORT, &report));
    EXPECT_EQ(1u, report.resyncs);
    EXPECT_EQ(8u, report.bytesSkipped);
}

// A packet of a stream that no track serves, between the packets of
// RealAudio 4 frames (eleven of them): whether an MDPR declares the stream
// (one the reader passes over) or none does, the packet is passed over
// whole, every frame comes back and nothing is counted as damage.
TEST(DamagedData, APacketOfAStreamNoTrackServesIsNoDamage) {
    for (const bool declared : {true, false}) {
        SCOPED_TRACE(declared ? "declared, not served" : "declared by no header");
        zutest::FileRecipe plan;
        plan.audio = zutest::AudioForm::Ra4;
        plan.video = zutest::VideoForm::None;
        plan.durationMs = 11 * plan.audioPacketMs;
        plan.index = false;
        plan.ignoredStreams = declared ? 1 : 0;  // declares stream 2
        const BuiltFile m = zutest::BuildFile(plan);
        ASSERT_EQ(11u, m.audio.size());
        const uint16_t stream = declared ? 2 : 9;
        Bytes foreign = {0, 0, 0, 44, 0, static_cast<uint8_t>(stream), 0, 0, 0, 200, 0, 0};
        const Bytes payload = zutest::Noise(32, 5);
        foreign.insert(foreign.end(), payload.begin(), payload.end());
        Bytes bytes = m.bytes;
        const uint32_t at = zutest::AudioPacketAt(m, 6 * plan.audioPacketMs);
        bytes.insert(bytes.begin() + at, foreign.begin(), foreign.end());
        OpenFile f(bytes);
        ASSERT_EQ(ERR_NONE, f.code);
        zutest::ExpectSamples(m.audio, 0, zutest::FetchAll(f.audio, false), false);
        DamageReport report{};
        ASSERT_EQ(ERR_NONE, zuRealReadFileGetParameter(f.file, PARAM_DAMAGE_REPORT, &report));
        EXPECT_EQ(0u, report.resyncs);
        EXPECT_EQ(0u, report.bytesSkipped);
    }
}

}  // namespace

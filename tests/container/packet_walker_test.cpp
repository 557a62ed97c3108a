// The packet walker over hand-made byte layouts: which packets it yields,
// what it passes over as damage and what not, and how the walk ends. Each
// case is a list of pieces; the piece's kind says what the walker must make
// of it, so the expected yields and gaps follow from the layout itself.
#include "container/packet_walker.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/file_recipe.h"
#include "support/memory_file.h"

namespace {

using zurealread::PacketRule;
using zurealread::PacketWalker;
using zurealread::WalkedPacket;
using zurealread::WalkEnd;
using zutest::Bytes;
using zutest::MemoryFile;

constexpr uint16_t kAudio = 0;
constexpr uint16_t kVideo = 1;
constexpr uint16_t kUndeclared = 5;

enum class Is {
    Yielded,     // a packet the walker hands over
    CutYielded,  // the last one, running past the data end
    Damage,      // bytes (or a whole packet) passed over as damage
    Quiet,       // a packet passed over that is no damage (an undeclared stream)
    Unwalked,    // bytes before a sync point: looked through, no damage
};

struct Piece {
    Is is;
    Bytes bytes;
    uint16_t stream = 0;
    uint32_t timestampMs = 0;
    bool beginsFrame = false;  // video yields
};

// A version-0 header and payload. Video payloads are a whole frame (form 1)
// unless `piece`: a piece of a frame (form 0) that is not its first.
Bytes PacketBytes(uint16_t stream, uint32_t ts, uint32_t payloadBytes, bool piece = false,
                  uint16_t lengthField = 0) {
    Bytes b = zutest::Noise(12 + payloadBytes, ts * 7 + stream);
    const uint32_t length = lengthField != 0 ? lengthField : 12 + payloadBytes;
    b[0] = 0;
    b[1] = 0;
    b[2] = uint8_t(length >> 8);
    b[3] = uint8_t(length);
    b[4] = uint8_t(stream >> 8);
    b[5] = uint8_t(stream);
    for (int k = 0; k < 4; ++k) b[6 + k] = uint8_t(ts >> (24 - 8 * k));
    b[10] = 0;
    b[11] = 0;
    if (stream == kVideo && payloadBytes >= 10) {
        if (piece) {
            // form 0, s; frame length 0x4000|900, offset 0x4000|300, sequence
            const uint8_t head[] = {0x01, 0x00, 0x43, 0x84, 0x41, 0x2C, 0x00};
            for (size_t k = 0; k < sizeof head; ++k) b[12 + k] = head[k];
        } else {
            b[12] = 0x40;  // form 1: a whole frame
            b[13] = 0x00;
        }
    }
    return b;
}

Piece Good(uint16_t stream, uint32_t ts, uint32_t payloadBytes = 100) {
    return {Is::Yielded, PacketBytes(stream, ts, payloadBytes), stream, ts, stream == kVideo};
}
Piece Passed(Is is, uint16_t stream, uint32_t ts, uint32_t payloadBytes = 100) {
    return {is, PacketBytes(stream, ts, payloadBytes), stream, ts, false};
}
Piece Raw(Is is, Bytes bytes) { return {is, std::move(bytes), 0, 0, false}; }

// Audio and video packets interleaved, 40 ms apart, from `fromMs`.
std::vector<Piece> Interleaved(uint32_t fromMs, int pairs) {
    std::vector<Piece> out;
    for (int i = 0; i < pairs; ++i) {
        out.push_back(Good(kAudio, fromMs + 40 * i, 80));
        out.push_back(Good(kVideo, fromMs + 40 * i, 300));
    }
    return out;
}
std::vector<Piece> Join(std::initializer_list<std::vector<Piece>> parts) {
    std::vector<Piece> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

struct Yield {
    uint16_t stream;
    uint32_t timestampMs;
    uint32_t gapBytes;
    bool runsPastEnd;
    bool beginsFrame;
    bool operator==(const Yield& o) const {
        return stream == o.stream && timestampMs == o.timestampMs && gapBytes == o.gapBytes &&
               runsPastEnd == o.runsPastEnd && (stream != kVideo || beginsFrame == o.beginsFrame);
    }
};

std::ostream& operator<<(std::ostream& os, const Yield& y) {
    return os << "{stream " << y.stream << " at " << y.timestampMs << " ms, gap " << y.gapBytes
              << (y.runsPastEnd ? ", cut" : "") << (y.beginsFrame ? ", begins a frame" : "") << "}";
}

struct WalkCase {
    std::string name;
    std::vector<Piece> pieces;
    WalkEnd::Kind end = WalkEnd::Kind::Data;
    // The data end as the header walk found it: the end of the bytes, less
    // this many (a packet that runs past it).
    uint32_t dataEndShort = 0;
    bool sync = false;  // SyncFrom the first byte, not StartAt
    bool endsEarly = false;  // no packet after the last one yielded, before the data end
};

TEST(PacketWalker, YieldsWhatItTrustsAndCountsWhatItPassesOver) {
    Bytes lateAudio = PacketBytes(kAudio, 80 + 400000, 80);
    Bytes cutHeader = PacketBytes(kVideo, 120, 300);  // bytes 6-9 from another packet's payload
    for (int k = 6; k < 10; ++k) cutHeader[k] = uint8_t(0xC3 + k);
    Bytes zeros(700, 0);
    // A header that fits, of a declared stream, stamped near the scan, whose
    // successor (at its length) lies inside the noise: no packet.
    Bytes lure = zutest::Noise(600, 99);
    {
        const Bytes fake = PacketBytes(kAudio, 100, 40);
        std::copy(fake.begin(), fake.begin() + 12, lure.begin() + 200);
    }
    // The first packet, its timestamp from elsewhere and its length 50 bytes
    // short of the noise after it: nothing follows it where it says.
    const Bytes lostFirst = zutest::Concat({PacketBytes(kAudio, 3259543395u, 80), zutest::Noise(50, 3)});
    // A length 200 bytes too long, stamped near: the packet after it begins
    // inside what it claims.
    const Bytes longer = PacketBytes(kVideo, 80, 300, false, 12 + 300 + 200);
    const Bytes frame = PacketBytes(kVideo, 0, 300);
    const Bytes frameTail(frame.begin() + 40, frame.end());
    const std::vector<WalkCase> cases = {
        {"packets one after another", Interleaved(0, 4)},
        {"noise between two packets", Join({Interleaved(0, 2), {Raw(Is::Damage, zutest::Noise(333, 1))}, Interleaved(80, 2)})},
        {"a zeroed run over a packet", Join({Interleaved(0, 2), {Raw(Is::Damage, zeros)}, Interleaved(120, 2)})},
        {"a header whose timestamp came from elsewhere",
         Join({Interleaved(0, 3), {Raw(Is::Damage, cutHeader)}, Interleaved(160, 2)})},
        {"a lure in the noise, whose successor is no packet",
         Join({Interleaved(0, 2), {Raw(Is::Damage, lure)}, Interleaved(80, 2)})},
        {"an audio packet stamped 400 s late", Join({Interleaved(0, 2), {Raw(Is::Damage, lateAudio)}, Interleaved(80, 3)})},
        {"a packet stamped 400 s early",
         Join({Interleaved(400000, 2), {Passed(Is::Damage, kVideo, 40)}, Interleaved(400080, 3)})},
        {"a new time base, as in a joined file", Join({Interleaved(600000, 3), Interleaved(0, 3)})},
        {"a paused recording: both streams jump 20 minutes", Join({Interleaved(0, 3), Interleaved(1200000, 3)})},
        {"a packet of an undeclared stream", Join({Interleaved(0, 2), {Passed(Is::Quiet, kUndeclared, 7)}, Interleaved(80, 2)})},
        {"an undeclared packet at the start", Join({{Passed(Is::Quiet, kUndeclared, 7)}, Interleaved(0, 2)})},
        {"a first packet stamped ahead of its stream, followed by noise",
         Join({{Raw(Is::Damage, lostFirst)}, Interleaved(0, 3)})},
        {"a length from elsewhere: the next packet begins inside it",
         Join({Interleaved(0, 2), {Good(kAudio, 80, 80), Raw(Is::Damage, longer)}, Interleaved(120, 3)})},
        {"a first packet stamped ahead of its stream",
         Join({{Passed(Is::Damage, kAudio, 3259543395u)}, Interleaved(0, 3)})},
        {"audio written a minute ahead of the video",
         [] {
             std::vector<Piece> out;
             for (uint32_t i = 0; i < 6; ++i) {
                 out.push_back(Good(kAudio, 60000 + 40 * i));
                 out.push_back(Good(kVideo, 40 * i));
             }
             return out;
         }()},
        {"a sparse stream: audio packets 60 s apart",
         {Good(kAudio, 0), Good(kAudio, 60000), Good(kAudio, 120000), Good(kAudio, 180000)}},
        {"a few bytes that are no packet end the data",
         Join({Interleaved(0, 2), {Raw(Is::Quiet, Bytes(8, 0))}})},
        {"noise to the end of the data", Join({Interleaved(0, 2), {Raw(Is::Damage, zutest::Noise(5000, 2))}}),
         WalkEnd::Kind::Data, 0, false, true},
        {"a header cut short", Join({Interleaved(0, 2), {Raw(Is::Quiet, {0, 0, 0, 40, 0, 1, 0})}}),
         WalkEnd::Kind::InsidePacket},
        {"the last packet runs past the data end",
         Join({Interleaved(0, 2), {{Is::CutYielded, PacketBytes(kVideo, 80, 300), kVideo, 80, true}}}),
         WalkEnd::Kind::InsidePacket, 100},
        {"a walk that begins inside a packet finds the next",
         Join({{Raw(Is::Unwalked, frameTail)}, Interleaved(40, 3)}),
         WalkEnd::Kind::Data, 0, true},
        {"a piece of a frame met first begins none",
         Join({{{Is::Yielded, PacketBytes(kVideo, 0, 300, true), kVideo, 0, false}}, Interleaved(40, 2)})},
    };
    for (const WalkCase& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes bytes;
        std::vector<Yield> want;
        uint32_t gap = 0;
        for (const Piece& p : c.pieces) {
            if (p.is == Is::Yielded || p.is == Is::CutYielded) {
                want.push_back({p.stream, p.timestampMs, gap, p.is == Is::CutYielded, p.beginsFrame});
                gap = 0;
            } else if (p.is == Is::Damage) {
                gap += static_cast<uint32_t>(p.bytes.size());
            }
            bytes.insert(bytes.end(), p.bytes.begin(), p.bytes.end());
        }
        MemoryFile file(bytes);
        void* handle = MemoryFile::Operations()->open(file.Name(), OPEN_MODE_SCANNER);
        ASSERT_NE(nullptr, handle);
        zurealread::BufferedStream stream;
        ASSERT_TRUE(stream.Init(handle, MemoryFile::Operations(), 0, zurealread::kStreamWindowBytes));
        PacketRule rule;
        rule.SetRange(0, static_cast<uint32_t>(bytes.size()) - c.dataEndShort);
        rule.DeclareStream(kAudio);
        rule.DeclareStream(kVideo);
        PacketWalker walker;
        walker.Bind(&stream, nullptr);
        walker.SetRule(rule);
        walker.SetStreams(kVideo, kAudio);
        if (c.sync) {
            walker.SyncFrom(0, 0x10000);
        } else {
            walker.StartAt(0);
        }
        std::vector<Yield> got;
        WalkedPacket p;
        while (walker.Next(&p) && got.size() < want.size() + 10) {
            got.push_back({static_cast<uint16_t>(p.header.streamNumber), p.header.timestampMs, p.gapBytes,
                           p.runsPastEnd, p.beginsFrame});
        }
        EXPECT_EQ(want, got);
        EXPECT_EQ(c.end, walker.Ended().kind);
        // What lies after the last packet: damage, or the data ending early.
        EXPECT_EQ(gap, walker.Ended().gapBytes + walker.Ended().earlyBytes) << "passed over before the end";
        EXPECT_EQ(c.endsEarly, walker.Ended().earlyBytes > 0);
        EXPECT_FALSE(walker.Next(&p)) << "an ended walk stays ended";
        MemoryFile::Operations()->close(handle);
    }
}

}  // namespace

namespace {

// The end a file still being written reaches: what the test says, and how
// often it was asked.
class GrowingEnd : public zurealread::DataEndSource {
public:
    explicit GrowingEnd(uint32_t end) : now(end) {}
    uint32_t DataEndNow(uint32_t knownEnd) noexcept override {
        ++asked;
        return now > knownEnd ? now : knownEnd;
    }
    uint32_t now;
    int asked = 0;
};

// A file still being written: the walker reaches the end it knew inside a
// packet, asks how far the file reaches now, and goes on, the packet cut
// by the old end now whole; where the DATA chunk's size stops the growth,
// or the file has not grown, the data end there as before (the packet cut
// is handed over as far as it goes).
TEST(PacketWalker, GoesOnWhereTheFileGrew) {
    const std::vector<Piece> pieces = Interleaved(0, 4);
    Bytes bytes;
    std::vector<uint32_t> ends;  // the end of each packet
    for (const Piece& p : pieces) {
        bytes.insert(bytes.end(), p.bytes.begin(), p.bytes.end());
        ends.push_back(static_cast<uint32_t>(bytes.size()));
    }
    const uint32_t firstEnd = ends[2] + 50;  // inside the fourth packet
    struct Case {
        const char* name;
        uint32_t fileReaches;  // what the source answers
        uint32_t growsTo;      // the DATA chunk's size
        size_t whole;          // packets yielded whole
        bool cut;              // and one more, cut by the end
        WalkEnd::Kind end;
    };
    const Case cases[] = {
        {"grown to the end", ends.back(), UINT32_MAX, pieces.size(), false, WalkEnd::Kind::Data},
        {"not grown", firstEnd, UINT32_MAX, 3, true, WalkEnd::Kind::InsidePacket},
        {"grown, but the DATA size ends it", ends.back(), ends[5], 6, false, WalkEnd::Kind::Data},
        {"no growth expected", ends.back(), 0, 3, true, WalkEnd::Kind::InsidePacket},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryFile file(bytes);
        void* handle = MemoryFile::Operations()->open(file.Name(), OPEN_MODE_SCANNER);
        ASSERT_NE(nullptr, handle);
        zurealread::BufferedStream stream;
        ASSERT_TRUE(stream.Init(handle, MemoryFile::Operations(), 0, zurealread::kStreamWindowBytes));
        PacketRule rule;
        rule.SetRange(0, firstEnd);
        rule.DeclareStream(kAudio);
        rule.DeclareStream(kVideo);
        PacketWalker walker;
        walker.Bind(&stream, nullptr);
        walker.SetRule(rule);
        walker.SetStreams(kVideo, kAudio);
        GrowingEnd source(c.fileReaches);
        walker.SetGrowth(&source, c.growsTo);
        walker.StartAt(0);
        size_t whole = 0;
        bool cut = false;
        WalkedPacket p;
        while (walker.Next(&p)) {
            ASSERT_FALSE(cut) << "a packet after the one cut";
            ASSERT_EQ(pieces[whole + (cut ? 1 : 0)].timestampMs, p.header.timestampMs);
            if (p.runsPastEnd) {
                cut = true;
            } else {
                ++whole;
            }
        }
        EXPECT_EQ(c.whole, whole);
        EXPECT_EQ(c.cut, cut);
        EXPECT_EQ(c.end, walker.Ended().kind);
        EXPECT_LE(source.asked, 2) << "asked once at each end it reached";
        EXPECT_EQ(c.growsTo == 0 ? 0 : 1, source.asked > 0);
        MemoryFile::Operations()->close(handle);
    }
}

}  // namespace

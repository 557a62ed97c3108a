// The RealVideo track driven directly: fragments handed over as the data
// scanner would (AddFragment per piece, then lastTimestamp moved to the
// packet's timestamp), samples fetched into caller buffers and checked byte
// for byte against the file. Layout offsets are the structs' offsetof/sizeof,
// so the same tests hold on the 64-bit host and on the 32-bit target.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <memory>
#include <vector>

#include "io/block_pool.h"
#include "support/memory_file.h"
#include "support/test_reader.h"
#include "tracks/real_video_track.h"

namespace {

using zurealread::RealVideoTrack;
using zurealread::Status;
using zutest::CallKind;
using zutest::FaultPlan;
using zutest::FaultTarget;
using zutest::MemoryFile;
using zutest::TestReader;

constexpr size_t kHdr = sizeof(VideoSampleHeader);
constexpr size_t kSeg = sizeof(VideoSegmentEntry);
constexpr uint32_t kFileBytes = 200000;
constexpr uint8_t kKey = 0x80;

std::vector<uint8_t> Pattern(uint32_t n) {
    std::vector<uint8_t> v(n);
    for (uint32_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 131 + (i >> 8) * 7 + 1);
    return v;
}

void PutBE32(std::vector<uint8_t>& v, uint32_t x) {
    for (int s = 24; s >= 0; s -= 8) v.push_back(static_cast<uint8_t>(x >> s));
}
void PutBE16(std::vector<uint8_t>& v, uint16_t x) {
    v.push_back(static_cast<uint8_t>(x >> 8));
    v.push_back(static_cast<uint8_t>(x));
}

struct HeaderSpec {
    uint32_t headerSize = 34;
    uint32_t formatTag = 0x5649444F;  // "VIDO"
    uint32_t fourCC = 0x52563330;     // "RV30"
    uint16_t width = 176;
    uint16_t height = 144;
    uint16_t bitCount = 12;
    uint16_t extra1 = 0x1234;
    uint16_t extra2 = 0x5678;
    uint32_t frameRate = 25u << 16 | 0x8000;
    std::vector<uint8_t> codecData = {0x01, 0x08, 0x00, 0x00, 0x30, 0x20, 0x00, 0x00};
};

// The type-specific data of a RealVideo MDPR, field by field.
std::vector<uint8_t> TypeSpecific(const HeaderSpec& h) {
    std::vector<uint8_t> v;
    PutBE32(v, h.headerSize);
    PutBE32(v, h.formatTag);
    PutBE32(v, h.fourCC);
    PutBE16(v, h.width);
    PutBE16(v, h.height);
    PutBE16(v, h.bitCount);
    PutBE16(v, h.extra1);
    PutBE16(v, h.extra2);
    PutBE32(v, h.frameRate);
    v.insert(v.end(), h.codecData.begin(), h.codecData.end());
    return v;
}

struct Frag {
    uint32_t offset;
    uint32_t size;
};

template <typename T>
T Get(const uint8_t* p, size_t offset) {
    T v;
    std::memcpy(&v, p + offset, sizeof v);
    return v;
}

class VideoTrackTest : public ::testing::Test {
protected:
    VideoTrackTest() : file(Pattern(kFileBytes)), reader(file) {}

    void SetUp() override { ASSERT_TRUE(reader.opened); }

    std::unique_ptr<RealVideoTrack> MakeTrack(const std::vector<uint8_t>& typeSpecific,
                                              uint32_t durationMs = 10000) {
        auto track = std::make_unique<RealVideoTrack>(1, durationMs, typeSpecific.data(),
                                                      static_cast<uint32_t>(typeSpecific.size()),
                                                      &reader);
        reader.Seat(track.get());
        return track;
    }
    std::unique_ptr<RealVideoTrack> MakeTrack() { return MakeTrack(TypeSpecific(HeaderSpec{})); }

    // One packet as the scanner hands it over: every fragment, then
    // lastTimestamp moves to the packet's timestamp.
    static void Packet(RealVideoTrack& t, uint32_t ts, uint8_t flags, uint16_t packetCount,
                       const std::vector<Frag>& frags) {
        for (const Frag& f : frags) t.AddFragment(ts, flags, packetCount, f.offset, f.size);
        t.lastTimestamp.store(ts);
    }
    // A frame sent whole in its own packet.
    static void Frame(RealVideoTrack& t, uint32_t ts, uint8_t flags, Frag f) {
        Packet(t, ts, flags, 1, {f});
    }

    // The sample image a track must write for these fragments into `base`.
    std::vector<uint8_t> Expected(const uint8_t* base, uint32_t ts, uint16_t flags,
                                  const std::vector<Frag>& frags) const {
        uint32_t d = 0;
        for (const Frag& f : frags) d += f.size;
        const size_t k = frags.size();
        std::vector<uint8_t> img(kHdr + k * kSeg + d, 0);
        VideoSampleHeader h;
        std::memset(&h, 0, sizeof h);
        h.dataLength = d;
        h.data = const_cast<uint8_t*>(base) + kHdr + k * kSeg;
        h.timestamp = ts;
        h.flags = flags;
        h.segmentCount = static_cast<uint32_t>(k);
        h.segments = reinterpret_cast<VideoSegmentEntry*>(const_cast<uint8_t*>(base) + kHdr);
        std::memcpy(img.data(), &h, sizeof h);
        uint32_t within = 0;
        size_t at = kHdr + k * kSeg;
        for (size_t i = 0; i < k; ++i) {
            const VideoSegmentEntry s = {1, within};
            std::memcpy(img.data() + kHdr + i * kSeg, &s, sizeof s);
            std::memcpy(img.data() + at, file.Bytes().data() + frags[i].offset, frags[i].size);
            at += frags[i].size;
            within += frags[i].size;
        }
        return img;
    }

    struct Fetched {
        uint32_t code = 0;
        SampleRecord record{};
        std::vector<uint8_t> bytes;
    };
    // A size query, then the fetch into a buffer of exactly that size.
    static Fetched ByIndex(RealVideoTrack& t, uint32_t index) {
        Fetched r;
        r.record.index = index;
        r.code = t.GetSampleByIndex(&r.record);
        if (r.code != ERR_NONE) return r;
        r.bytes.assign(r.record.size & ~ZUREALREAD_KEY_FRAME_BIT, 0);
        r.record.buffer = r.bytes.data();
        r.code = t.GetSampleByIndex(&r.record);
        return r;
    }
    static uint32_t TimestampAt(RealVideoTrack& t, uint32_t index) {
        SampleRecord rec{};
        rec.index = index;
        EXPECT_EQ(ERR_NONE, t.GetSampleByIndex(&rec)) << "index " << index;
        return rec.timestamp;
    }
    static uint32_t CodeAt(RealVideoTrack& t, uint32_t index) {
        SampleRecord rec{};
        rec.index = index;
        return t.GetSampleByIndex(&rec);
    }
    // WaitForRoom answers true `times` times, then false (as a stopping
    // scanner would), so that a throttle that cannot make room ends.
    void AllowWaits(int times) {
        reader.waits = 0;
        reader.waitAnswer = times > 0;
        reader.onWait = [this, times] { reader.waitAnswer = reader.waits.load() <= times; };
    }

    MemoryFile file;
    TestReader reader;
};

// ---------------------------------------------------------------------------
// Samples
// ---------------------------------------------------------------------------

TEST_F(VideoTrackTest, KeyFrameSentWholeIsReadStraightIntoTheBuffer) {
    auto track = MakeTrack();
    Frame(*track, 4000, kKey | 0x02, {1000, 500});
    track->FinishScan(true);

    SampleRecord query{};
    EXPECT_EQ(ERR_NONE, track->GetSampleByIndex(&query));
    // 536 bytes with bit 31 on the 32-bit target.
    EXPECT_EQ(uint32_t(kHdr + kSeg + 500) | ZUREALREAD_KEY_FRAME_BIT, query.size);
    EXPECT_EQ(4000u, query.timestamp);
    EXPECT_EQ(1u, query.filled);
    EXPECT_EQ(0u, file.CountCalls(CallKind::Read)) << "a size query reads nothing";

    file.ClearCalls();
    Fetched s = ByIndex(*track, 0);
    ASSERT_EQ(ERR_NONE, s.code);
    EXPECT_EQ(Expected(s.bytes.data(), 4000, 0x02, {{1000, 500}}), s.bytes);
    // One read of exactly the frame, straight into the caller's buffer.
    const auto calls = file.Calls();
    ASSERT_EQ(2u, calls.size());
    EXPECT_EQ(CallKind::Seek, calls[0].kind);
    EXPECT_EQ(1000, calls[0].a);
    EXPECT_EQ(CallKind::Read, calls[1].kind);
    EXPECT_EQ(500, calls[1].a);
}

TEST_F(VideoTrackTest, FrameOfThreePacketsIsReadAsOneSpan) {
    auto track = MakeTrack();
    // Three packets with one timestamp; packet headers lie between them.
    Packet(*track, 80, kKey, 3, {{2000, 100}});
    Packet(*track, 80, kKey, 3, {{2150, 200}});
    Packet(*track, 80, kKey, 3, {{2400, 300}});
    Frame(*track, 120, 0, {3000, 10});

    file.ClearCalls();
    Fetched s = ByIndex(*track, 0);
    ASSERT_EQ(ERR_NONE, s.code);
    // 652 bytes on the 32-bit target; segments {1,0} {1,100} {1,300}.
    EXPECT_EQ(uint32_t(kHdr + 3 * kSeg + 600) | ZUREALREAD_KEY_FRAME_BIT, s.record.size);
    EXPECT_EQ(Expected(s.bytes.data(), 80, 0, {{2000, 100}, {2150, 200}, {2400, 300}}), s.bytes);
    const auto calls = file.Calls();
    ASSERT_EQ(2u, calls.size());
    EXPECT_EQ(2000, calls[0].a);
    EXPECT_EQ(700, calls[1].a) << "one read over the whole span";
}

// Current muxers report a packet count of 3 for frames sent whole, and two
// packets with one timestamp form one frame whatever their count says: the
// sample follows the fragments actually collected.
TEST_F(VideoTrackTest, SegmentsFollowTheFragmentsCollectedNotThePacketCount) {
    struct Case {
        const char* name;
        uint16_t packetCount;
        std::vector<Frag> frags;  // one packet per fragment, one timestamp
    };
    const Case cases[] = {
        {"count 3, sent whole", 3, {{5000, 400}}},
        {"count 1, two packets", 1, {{5000, 100}, {5200, 50}}},
        {"count 0, two packets", 0, {{5000, 100}, {5200, 50}}},
        {"count 2, three packets", 2, {{5000, 10}, {5100, 20}, {5300, 30}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto track = MakeTrack();
        for (const Frag& f : c.frags) Packet(*track, 40, 0, c.packetCount, {f});
        track->FinishScan(true);
        Fetched s = ByIndex(*track, 0);
        ASSERT_EQ(ERR_NONE, s.code);
        EXPECT_EQ(Expected(s.bytes.data(), 40, 0, c.frags), s.bytes);
        EXPECT_EQ(ERR_END_OF_STREAM, CodeAt(*track, 1));
    }
}

TEST_F(VideoTrackTest, PacketWithSeveralFramesQueuesEachOnItsOwn) {
    auto track = MakeTrack();
    Frame(*track, 0, kKey, {100, 10});
    // One packet stamped 40 carrying frames stamped 40, 80 and 120: each
    // compares with the previous packet's timestamp (0).
    track->AddFragment(40, kKey, 1, 200, 20);
    track->AddFragment(80, 0, 1, 230, 30);
    track->AddFragment(120, 0, 1, 270, 40);
    track->lastTimestamp.store(40);
    track->FinishScan(true);
    const uint32_t stamps[] = {0, 40, 80, 120};
    const Frag frags[] = {{100, 10}, {200, 20}, {230, 30}, {270, 40}};
    for (uint32_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        Fetched s = ByIndex(*track, i);
        ASSERT_EQ(ERR_NONE, s.code);
        EXPECT_EQ(Expected(s.bytes.data(), stamps[i], 0, {frags[i]}), s.bytes);
    }
}

TEST_F(VideoTrackTest, WorkBufferGrowsInWholeStepsAndNeverShrinks) {
    auto track = MakeTrack();
    EXPECT_EQ(65536u, track->WorkBufferBytes());
    // Fragments spanning 70 000 bytes of the file.
    Packet(*track, 0, kKey, 2, {{1000, 1000}});
    Packet(*track, 0, kKey, 2, {{70000, 1000}});
    // Then a frame spanning less.
    Packet(*track, 40, 0, 2, {{100000, 10}});
    Packet(*track, 40, 0, 2, {{100100, 10}});
    track->FinishScan(true);

    Fetched big = ByIndex(*track, 0);
    ASSERT_EQ(ERR_NONE, big.code);
    EXPECT_EQ(131072u, track->WorkBufferBytes());
    EXPECT_EQ(Expected(big.bytes.data(), 0, 0, {{1000, 1000}, {70000, 1000}}), big.bytes);
    Fetched small = ByIndex(*track, 1);
    ASSERT_EQ(ERR_NONE, small.code);
    EXPECT_EQ(131072u, track->WorkBufferBytes());
    EXPECT_EQ(Expected(small.bytes.data(), 40, 0, {{100000, 10}, {100100, 10}}), small.bytes);
}

// A read that fails or asks to try again leaves every position as it was:
// the same request then delivers exactly what a clean run delivers. Each
// seek and each read of the fetch fails in turn, transiently and for ever.
TEST_F(VideoTrackTest, ReadFaultsLeaveTheFrameQueuedAndTheRequestRepeatable) {
    const std::vector<Frag> shapes[] = {{{1000, 500}}, {{2000, 100}, {2150, 200}, {2400, 300}}};
    for (const std::vector<Frag>& frags : shapes) {
        for (int32_t answer : {CALLBACK_RETRY, -1}) {
            for (uint32_t k = 1;; ++k) {
                SCOPED_TRACE(testing::Message() << frags.size() << " fragments, answer " << answer
                                                << ", call " << k);
                auto track = MakeTrack();
                for (const Frag& f : frags) Packet(*track, 40, kKey, 3, {f});
                track->FinishScan(true);
                SampleRecord rec{};
                ASSERT_EQ(ERR_NONE, track->GetSampleByIndex(&rec));
                std::vector<uint8_t> buffer(rec.size & ~ZUREALREAD_KEY_FRAME_BIT);
                rec.buffer = buffer.data();

                file.SetFault(FaultPlan{k, answer == CALLBACK_RETRY ? 1u : UINT32_MAX, answer,
                                        FaultTarget::SeekOrRead});
                const uint32_t code = track->GetSampleByIndex(&rec);
                const bool reached = file.CountedCalls() >= k;
                file.ClearFault();
                if (!reached) {
                    EXPECT_EQ(ERR_NONE, code);
                    EXPECT_EQ(Expected(buffer.data(), 40, 0, frags), buffer);
                    break;
                }
                EXPECT_EQ(answer == CALLBACK_RETRY ? ERR_RETRY : ERR_END_OF_STREAM, code);
                EXPECT_EQ(0u, rec.size & ZUREALREAD_KEY_FRAME_BIT) << "no key bit on failure";
                ASSERT_EQ(ERR_NONE, track->GetSampleByIndex(&rec));
                EXPECT_EQ(Expected(buffer.data(), 40, 0, frags), buffer);
                ASSERT_LT(k, 10u);
            }
        }
    }
}

TEST_F(VideoTrackTest, ShortReadIsEndOfStreamAndTheFrameStaysQueued) {
    const std::vector<Frag> shapes[] = {{{1000, 500}}, {{2000, 100}, {2150, 200}, {2400, 300}}};
    for (const std::vector<Frag>& frags : shapes) {
        SCOPED_TRACE(frags.size());
        auto track = MakeTrack();
        for (const Frag& f : frags) Packet(*track, 40, 0, 1, {f});
        track->FinishScan(true);
        file.SetReadLimit(99);
        Fetched s = ByIndex(*track, 0);
        EXPECT_EQ(ERR_END_OF_STREAM, s.code);
        file.SetReadLimit(0);
        s = ByIndex(*track, 0);
        ASSERT_EQ(ERR_NONE, s.code);
        EXPECT_EQ(Expected(s.bytes.data(), 40, 0, frags), s.bytes);
    }
}

// A failed fetch must not move the cursor or the consumed mark: the throttle
// would otherwise give back frames the caller has not had.
TEST_F(VideoTrackTest, FailedFetchMovesNeitherCursorNorConsumedMark) {
    auto track = MakeTrack();
    for (uint32_t i = 0; i < 5; ++i) Frame(*track, i * 100, 0, {i * 1000, 100});
    ASSERT_EQ(ERR_NONE, ByIndex(*track, 1).code);

    SampleRecord rec{};
    rec.index = 3;
    std::vector<uint8_t> buffer(kHdr + kSeg + 100);
    rec.buffer = buffer.data();
    file.SetFault(FaultPlan{1, UINT32_MAX, -1, FaultTarget::Read});
    EXPECT_EQ(ERR_END_OF_STREAM, track->GetSampleByIndex(&rec));
    file.ClearFault();

    // A frame 400 s on: the throttle gives back what lies before frame 1.
    AllowWaits(1);
    Frame(*track, 400000, 0, {9000, 10});
    track->FinishScan(true);
    EXPECT_EQ(ERR_FAILED, CodeAt(*track, 0));
    EXPECT_EQ(100u, TimestampAt(*track, 1));
    EXPECT_EQ(200u, TimestampAt(*track, 2));
}

// ---------------------------------------------------------------------------
// Indices, time and key frames
// ---------------------------------------------------------------------------

TEST_F(VideoTrackTest, IndicesStayAbsoluteAfterFramesAreGivenBack) {
    auto track = MakeTrack();
    for (uint32_t i = 0; i < 10; ++i) Frame(*track, i * 1000, i % 5 == 0 ? kKey : 0, {i * 100, 50});
    ASSERT_EQ(ERR_NONE, ByIndex(*track, 5).code);

    AllowWaits(1);
    Frame(*track, 400000, 0, {5000, 50});
    track->FinishScan(true);
    // One pass gives back frames 0 to 4; the head at 5000 still leaves the
    // span too long, and the second answer ends the wait.
    ASSERT_EQ(2, reader.waits.load());

    for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ(ERR_FAILED, CodeAt(*track, i)) << i;
    Fetched s = ByIndex(*track, 7);
    ASSERT_EQ(ERR_NONE, s.code);
    EXPECT_EQ(Expected(s.bytes.data(), 7000, 0, {{700, 50}}), s.bytes);
    EXPECT_EQ(5000u, TimestampAt(*track, 5)) << "one frame back from the cursor";
    EXPECT_EQ(400000u, TimestampAt(*track, 10));
    EXPECT_EQ(ERR_END_OF_STREAM, CodeAt(*track, 11));

    SampleRecord byTime{};
    byTime.timestamp = 6500;
    EXPECT_EQ(ERR_NONE, track->GetSampleByTime(&byTime));
    EXPECT_EQ(7u, byTime.index);
    EXPECT_EQ(6500u, byTime.timestamp) << "the requested time stays";

    EXPECT_EQ(1, track->IsKeyFrame(5));
    EXPECT_EQ(0, track->IsKeyFrame(0)) << "given back";
    EXPECT_EQ(0, track->IsKeyFrame(6));
    EXPECT_EQ(5, track->NextKeyFrame(2, 1)) << "every queued frame lies after index 2";
    EXPECT_EQ(5, track->NextKeyFrame(9, -1));
    EXPECT_EQ(-1, track->NextKeyFrame(5, 1));
}

TEST_F(VideoTrackTest, ByTimeNeverChoosesTheNewestFrame) {
    auto track = MakeTrack();
    for (uint32_t i = 0; i < 3; ++i) Frame(*track, i * 40, 0, {i * 100, 10});
    track->AddFragment(120, 0, 1, 300, 10);  // queues the frame at 80
    track->lastTimestamp.store(120);

    SampleRecord rec{};
    rec.timestamp = 40;
    EXPECT_EQ(ERR_NONE, track->GetSampleByTime(&rec));
    EXPECT_EQ(1u, rec.index);
    EXPECT_EQ(1u, rec.filled);
    rec.timestamp = 41;  // only the newest queued frame (80) is later
    EXPECT_EQ(ERR_RETRY, track->GetSampleByTime(&rec));
    EXPECT_EQ(2u, rec.index) << "the frames passed";
    track->FinishScan(true);  // queues 120
    EXPECT_EQ(ERR_NONE, track->GetSampleByTime(&rec));
    EXPECT_EQ(2u, rec.index);
    EXPECT_EQ(41u, rec.timestamp);
    // The scan has ended: the newest frame is final and can be found.
    rec.timestamp = 81;
    EXPECT_EQ(ERR_NONE, track->GetSampleByTime(&rec));
    EXPECT_EQ(3u, rec.index);
    rec.timestamp = 121;
    EXPECT_EQ(ERR_FAILED, track->GetSampleByTime(&rec));
    EXPECT_EQ(4u, rec.index);
}

TEST_F(VideoTrackTest, ByIndexRetriesWhileScanning) {
    auto track = MakeTrack();
    Frame(*track, 0, 0, {0, 10});
    EXPECT_EQ(ERR_RETRY, CodeAt(*track, 0)) << "the pending frame is not served";
    Frame(*track, 40, 0, {10, 10});
    EXPECT_EQ(ERR_NONE, CodeAt(*track, 0));
    EXPECT_EQ(ERR_RETRY, CodeAt(*track, 1));
    track->FinishScan(true);
    EXPECT_EQ(ERR_NONE, CodeAt(*track, 1));
    EXPECT_EQ(ERR_END_OF_STREAM, CodeAt(*track, 2));
}

TEST_F(VideoTrackTest, NextKeyFrameNavigation) {
    auto track = MakeTrack();
    for (uint32_t i = 0; i < 20; ++i) Frame(*track, i * 40, i == 0 || i == 12 ? kKey : 0, {i, 1});
    Frame(*track, 800, 0, {20, 1});  // queues frame 19; this one is pending
    struct Case {
        uint32_t index;
        int32_t direction;
        int32_t scanning;
        int32_t ended;
    };
    const Case cases[] = {
        {5, 1, 12, 12},  {12, 1, -2, -1}, {5, -1, 0, 0},    {12, -1, 12, 12},
        {5, 0, -1, -1},  {19, -1, 12, 12}, {0, -1, 0, 0},   {25, 1, -2, -1},
        {25, -1, -2, -1}, {0, 1, 12, 12},  {11, 1, 12, 12}, {5, 2, -1, -1},
    };
    for (bool ended : {false, true}) {
        if (ended) track->FinishScan(false);
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "index " << c.index << " direction " << c.direction
                                            << (ended ? " ended" : " scanning"));
            EXPECT_EQ(ended ? c.ended : c.scanning, track->NextKeyFrame(c.index, c.direction));
        }
    }
    EXPECT_EQ(1, track->IsKeyFrame(0));
    EXPECT_EQ(1, track->IsKeyFrame(12));
    EXPECT_EQ(0, track->IsKeyFrame(5));
    EXPECT_EQ(0, track->IsKeyFrame(20)) << "the dropped pending frame";
}

// ---------------------------------------------------------------------------
// Timestamp interpolation
// ---------------------------------------------------------------------------

TEST_F(VideoTrackTest, InterpolationSpreadsRunsOfCloselyStampedFrames) {
    struct Case {
        const char* name;
        bool interpolate;
        std::vector<uint32_t> stamps;
        std::vector<uint32_t> delivered;
    };
    const Case cases[] = {
        {"run ended by 220", true, {100, 101, 102, 220}, {100, 140, 180, 220}},
        {"run ended by 223", true, {100, 101, 102, 223}, {100, 141, 182, 223}},
        {"preview keeps the stamps", false, {100, 101, 102, 220}, {100, 101, 102, 220}},
        {"regular steps", true, {0, 40, 80}, {0, 40, 80}},
        {"run open at the end", true, {0, 1, 2, 3}, {0, 1, 2, 3}},
        {"restart: ending frame earlier than the run", true, {1000, 1040, 0, 40}, {1000, 1040, 0, 40}},
        {"run of equal stamps across packets", true, {200, 200, 201, 300}, {200, 250, 300}},
        {"two runs", true, {0, 1, 90, 91, 92, 180}, {0, 45, 90, 120, 150, 180}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto track = MakeTrack();
        track->interpolateTimestamps = c.interpolate;
        uint32_t offset = 0;
        for (uint32_t ts : c.stamps) Frame(*track, ts, 0, {offset += 10, 5});
        track->FinishScan(true);
        std::vector<uint32_t> got;
        for (uint32_t i = 0; i < c.delivered.size(); ++i) got.push_back(TimestampAt(*track, i));
        EXPECT_EQ(c.delivered, got);
        EXPECT_EQ(ERR_END_OF_STREAM, CodeAt(*track, uint32_t(c.delivered.size())));
    }
}

// ---------------------------------------------------------------------------
// The throttle
// ---------------------------------------------------------------------------

TEST_F(VideoTrackTest, ThrottleWaitsOnlyBeyondTheSpanAsASignedDifference) {
    struct Case {
        const char* name;
        uint32_t headMs;
        uint32_t frameMs;
        bool waits;
    };
    const Case cases[] = {
        {"300 000 ms appended at once", 0, 300000, false},
        {"300 001 ms waits", 0, 300001, true},
        {"timestamps restart", 1000000, 5, false},
        {"small step across the wrap", 0xFFFFFF00u, 0x100, false},
        {"long step across the wrap", 0xFFFFF000u, 0x50000, true},
        {"far back", 0x90000000u, 0x10000000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto track = MakeTrack();
        AllowWaits(0);
        Frame(*track, c.headMs, 0, {0, 10});
        Frame(*track, c.frameMs, 0, {10, 10});
        track->FinishScan(true);
        EXPECT_EQ(c.waits ? 1 : 0, reader.waits.load());
        EXPECT_EQ(c.frameMs, TimestampAt(*track, 1)) << "appended either way";
    }
}

// Before the caller has consumed anything nothing goes back, whatever the
// seek target: after a seek the queue begins at the landing key frame, all
// of it wanted. The throttle waits instead.
TEST_F(VideoTrackTest, ThrottleGivesNothingBackBeforeSomethingIsConsumed) {
    auto track = MakeTrack();
    reader.SetSeekTarget(600000);
    AllowWaits(5);
    for (uint32_t i = 0; i < 4; ++i) Frame(*track, i * 100000, 0, {i * 100, 10});
    SampleRecord query{};
    query.timestamp = 100000;
    ASSERT_EQ(ERR_NONE, track->GetSampleByTime(&query));  // a size query: nothing consumed
    Frame(*track, 400000, 0, {400, 10});  // queues 300 000; then 400 000 must wait
    track->FinishScan(true);
    EXPECT_EQ(6, reader.waits.load());
    Fetched s = ByIndex(*track, 0);
    ASSERT_EQ(ERR_NONE, s.code);
    EXPECT_EQ(Expected(s.bytes.data(), 0, 0, {{0, 10}}), s.bytes);
    EXPECT_EQ(400000u, TimestampAt(*track, 4));
}

// Nothing at or after the first of the consumed frame and the cursor is given
// back: a by-time size query for an earlier time leaves the cursor before
// the consumed frame, and the caller may walk on from there.
TEST_F(VideoTrackTest, ThrottleKeepsWhatTheCallerHasNotConsumed) {
    auto track = MakeTrack();
    reader.SetSeekTarget(600000);
    for (uint32_t i = 0; i < 6; ++i) Frame(*track, i * 50000, 0, {i * 100, 10});
    ASSERT_EQ(ERR_NONE, ByIndex(*track, 3).code);  // consumed: the seek rule no longer applies
    SampleRecord back{};
    back.index = 0;
    EXPECT_EQ(ERR_NONE, track->GetSampleByIndex(&back)) << "a size query by index moves nothing";
    SampleRecord byTime{};
    byTime.timestamp = 50000;
    EXPECT_EQ(ERR_NONE, track->GetSampleByTime(&byTime));  // the cursor on frame 1
    EXPECT_EQ(1u, byTime.index);

    AllowWaits(2);
    Frame(*track, 400001, 0, {600, 10});
    track->FinishScan(true);
    // The first pass gives back frame 0; the cursor then holds the head at
    // 50 000, so the next pass gives nothing and the third answer ends it.
    EXPECT_EQ(3, reader.waits.load());
    EXPECT_EQ(ERR_FAILED, CodeAt(*track, 0));
    Fetched s = ByIndex(*track, 1);
    ASSERT_EQ(ERR_NONE, s.code);
    EXPECT_EQ(Expected(s.bytes.data(), 50000, 0, {{100, 10}}), s.bytes);
}

// Once the caller has consumed the newest queued frame, waiting cannot make
// room: the frame it needs next is the one being appended. A step of more
// than the span between two frames would otherwise hold scanner and caller
// until the scan is stopped.
TEST_F(VideoTrackTest, ThrottleAppendsALongStepOnceTheCallerHasTheTail) {
    auto track = MakeTrack();
    Frame(*track, 0, kKey, {0, 10});
    Frame(*track, 40, 0, {10, 10});
    Frame(*track, 400000, 0, {20, 10});  // queues 40, the tail
    ASSERT_EQ(ERR_NONE, ByIndex(*track, 1).code);
    AllowWaits(100);
    track->FinishScan(true);
    EXPECT_EQ(0, reader.waits.load()) << "nothing to wait for";
    EXPECT_EQ(ERR_FAILED, CodeAt(*track, 0));
    EXPECT_EQ(400000u, TimestampAt(*track, 2));
}

// A run of frames each at most 1 ms after the last can span more than the
// queue (here through the wrap: 0x00100000 is "not after" 0xFFF00002 by the
// run rule, yet 0x200000 ms after the head by the span). Once the caller is
// past its first frame, the run ends with its stamps kept instead of pinning
// the head.
TEST_F(VideoTrackTest, ThrottleEndsARunThatWouldPinTheHead) {
    auto track = MakeTrack();
    Frame(*track, 0xFFF00000u, kKey, {0, 10});
    Frame(*track, 0xFFF00001u, 0, {10, 10});
    Frame(*track, 0xFFF00002u, 0, {20, 10});
    Frame(*track, 0x00100000u, 0, {30, 10});  // joins the run
    ASSERT_EQ(ERR_NONE, ByIndex(*track, 1).code);
    AllowWaits(2);
    track->FinishScan(true);
    EXPECT_EQ(3, reader.waits.load()) << "the consumed frame then holds the head";
    EXPECT_EQ(ERR_FAILED, CodeAt(*track, 0));
    EXPECT_EQ(0xFFF00001u, TimestampAt(*track, 1));
    EXPECT_EQ(0xFFF00002u, TimestampAt(*track, 2));
    EXPECT_EQ(0x00100000u, TimestampAt(*track, 3));
}

// An ordinary run still holds the head: a caller that has consumed into it
// does not stop its later frames from being spread.
TEST_F(VideoTrackTest, ThrottleKeepsAnOrdinaryRunTheCallerHasEntered) {
    auto track = MakeTrack();
    const uint32_t stamps[] = {0, 100000, 200000, 300000, 300001, 300002};
    for (uint32_t i = 0; i < 6; ++i) Frame(*track, stamps[i], 0, {i * 10, 10});
    ASSERT_EQ(ERR_NONE, ByIndex(*track, 4).code);  // inside the run opened at 300 000
    AllowWaits(1);
    Frame(*track, 400000, 0, {60, 10});  // queues 300 002, then ends the run
    track->FinishScan(true);
    EXPECT_EQ(0, reader.waits.load()) << "the caller had the tail: nothing to wait for";
    EXPECT_EQ(ERR_FAILED, CodeAt(*track, 2));
    EXPECT_EQ(300000u, TimestampAt(*track, 3));
    EXPECT_EQ(333333u, TimestampAt(*track, 4));
    EXPECT_EQ(366666u, TimestampAt(*track, 5));
}

// ---------------------------------------------------------------------------
// Fragments, pending frames and resets
// ---------------------------------------------------------------------------

TEST_F(VideoTrackTest, ResetGivesBackThePendingFrameAndStartsAfresh) {
    auto track = MakeTrack();
    Frame(*track, 0, kKey, {0, 10});
    Frame(*track, 40, 0, {10, 10});  // pending
    track->Reset();
    // 0xFFFFFFFF equals the "none" of lastTimestamp right after a reset: it
    // still starts a frame of its own.
    Frame(*track, 0xFFFFFFFFu, kKey, {500, 20});
    track->FinishScan(true);
    Fetched s = ByIndex(*track, 0);
    ASSERT_EQ(ERR_NONE, s.code);
    EXPECT_EQ(Expected(s.bytes.data(), 0xFFFFFFFFu, 0, {{500, 20}}), s.bytes);
    EXPECT_EQ(ERR_END_OF_STREAM, CodeAt(*track, 1));
}

// The pools are global and never shrink: a pending frame that a destructor
// or a reset forgot would stay taken for the life of the process.
TEST_F(VideoTrackTest, PendingFramesGoBackToThePools) {
    {
        auto warm = MakeTrack();
        Frame(*warm, 0, 0, {0, 1});
    }
    const uint32_t frameBlocks = zurealread::VideoFramePool().BlockCount();
    const uint32_t fragmentBlocks = zurealread::VideoFragmentPool().BlockCount();
    for (int i = 0; i < 3000; ++i) {
        auto track = MakeTrack();
        Frame(*track, 0, 0, {0, 1});
        Frame(*track, 40, 0, {1, 1});
        track->Reset();
        Frame(*track, 80, 0, {2, 1});
    }
    EXPECT_EQ(frameBlocks, zurealread::VideoFramePool().BlockCount());
    EXPECT_EQ(fragmentBlocks, zurealread::VideoFragmentPool().BlockCount());
}

// A stream that stamps every packet alike would grow one frame without
// bound; its segment count is 16 bits, so a frame keeps 65 535 fragments and
// drops the rest rather than reserving a wrapped count of table entries.
TEST_F(VideoTrackTest, FrameKeepsAtMost65535Fragments) {
    auto track = MakeTrack();
    std::vector<Frag> kept;
    for (uint32_t i = 0; i < 65537; ++i) {
        Packet(*track, 40, 0, 3, {{i * 2, 1}});
        if (i < 65535) kept.push_back({i * 2, 1});
    }
    track->FinishScan(true);
    Fetched s = ByIndex(*track, 0);
    ASSERT_EQ(ERR_NONE, s.code);
    EXPECT_EQ(65535u, Get<uint32_t>(s.bytes.data(), offsetof(VideoSampleHeader, segmentCount)));
    EXPECT_EQ(Expected(s.bytes.data(), 40, 0, kept), s.bytes);
}

TEST_F(VideoTrackTest, DisabledTrackIgnoresFragments) {
    auto track = MakeTrack();
    EXPECT_EQ(ERR_NONE, track->SetParameter(PARAM_DISABLE_TRACK, 0));
    Frame(*track, 0, kKey, {0, 10});
    track->FinishScan(true);
    EXPECT_EQ(ERR_END_OF_STREAM, CodeAt(*track, 0));
    uint32_t ts = 0;
    EXPECT_FALSE(track->TailTimestamp(&ts));
}

TEST_F(VideoTrackTest, StoppedScanDropsThePendingFrame) {
    auto track = MakeTrack();
    Frame(*track, 0, 0, {0, 10});
    Frame(*track, 40, 0, {10, 10});
    uint32_t ts = 0;
    ASSERT_TRUE(track->TailTimestamp(&ts));
    EXPECT_EQ(0u, ts);
    track->FinishScan(false);
    EXPECT_TRUE(track->endOfData.load());
    EXPECT_EQ(ERR_END_OF_STREAM, CodeAt(*track, 1));
}

// ---------------------------------------------------------------------------
// Preview: NextSample
// ---------------------------------------------------------------------------

TEST_F(VideoTrackTest, NextSampleHandsOutTheHeadAndRemovesIt) {
    auto track = MakeTrack();
    track->interpolateTimestamps = false;
    SampleRecord rec{};
    EXPECT_EQ(Status::NotYet, track->NextSample(&rec));
    Frame(*track, 0, kKey, {0, 10});
    Frame(*track, 40, 0, {100, 20});
    Frame(*track, 80, 0, {200, 30});
    Frame(*track, 120, 0, {300, 40});  // queues 80

    // The cursor on the head, which NextSample then removes.
    ASSERT_EQ(ERR_NONE, ByIndex(*track, 0).code);
    std::vector<uint8_t> buffer(kHdr + kSeg + 10);
    rec.buffer = buffer.data();
    file.SetFault(FaultPlan{1, 1, CALLBACK_RETRY, FaultTarget::Read});
    EXPECT_EQ(Status::Retry, track->NextSample(&rec)) << "the frame stays";
    ASSERT_EQ(Status::Done, track->NextSample(&rec));
    EXPECT_EQ(Expected(buffer.data(), 0, 0, {{0, 10}}), buffer);
    EXPECT_EQ(0u, rec.timestamp);

    // Reuses the removed frame's pool entry: a cursor left on it would now
    // name the newest frame.
    Frame(*track, 160, 0, {400, 50});
    EXPECT_EQ(ERR_FAILED, CodeAt(*track, 0));
    EXPECT_EQ(40u, TimestampAt(*track, 1));
    EXPECT_EQ(80u, TimestampAt(*track, 2));

    SampleRecord skip{};  // a null buffer reports the size and still removes
    ASSERT_EQ(Status::Done, track->NextSample(&skip));
    EXPECT_EQ(uint32_t(kHdr + kSeg + 20), skip.size);
    EXPECT_EQ(40u, skip.timestamp);
    ASSERT_EQ(Status::Done, track->NextSample(&skip));
    EXPECT_EQ(80u, skip.timestamp);
    ASSERT_EQ(Status::Done, track->NextSample(&skip));
    EXPECT_EQ(120u, skip.timestamp);
    EXPECT_EQ(Status::NotYet, track->NextSample(&skip)) << "160 is still pending";
    uint32_t ts = 0;
    EXPECT_FALSE(track->TailTimestamp(&ts));
    Frame(*track, 200, 0, {500, 10});
    ASSERT_EQ(Status::Done, track->NextSample(&skip));
    EXPECT_EQ(160u, skip.timestamp);
}

TEST_F(VideoTrackTest, NullRecordsAreRefused) {
    auto track = MakeTrack();
    EXPECT_EQ(ERR_INVALID_ARG, track->GetSampleByIndex(nullptr));
    EXPECT_EQ(ERR_INVALID_ARG, track->GetSampleByTime(nullptr));
    EXPECT_EQ(Status::Refused, track->NextSample(nullptr));
    EXPECT_EQ(ERR_INVALID_ARG, track->GetInfo(nullptr));
    EXPECT_EQ(ERR_INVALID_ARG, track->GetParameter(PARAM_VIDEO_WIDTH, nullptr));
    EXPECT_EQ(ERR_INVALID_ARG, track->GetParameter(PARAM_CODEC_HEADER, nullptr));
}

// ---------------------------------------------------------------------------
// Header, parameters and information
// ---------------------------------------------------------------------------

TEST_F(VideoTrackTest, ParametersAndInfoComeFromTheHeader) {
    auto track = MakeTrack(TypeSpecific(HeaderSpec{}), 0xFFFFFFFFu);
    uint32_t w[2] = {0, 0};
    EXPECT_EQ(ERR_NONE, track->GetParameter(PARAM_VIDEO_SIZE, w));
    EXPECT_EQ(176u, w[0]);
    EXPECT_EQ(144u, w[1]);
    uint32_t v = 0;
    EXPECT_EQ(ERR_NONE, track->GetParameter(PARAM_VIDEO_WIDTH, &v));
    EXPECT_EQ(176u, v);
    EXPECT_EQ(ERR_NONE, track->GetParameter(PARAM_VIDEO_HEIGHT, &v));
    EXPECT_EQ(144u, v);
    EXPECT_EQ(ERR_NONE, track->GetParameter(PARAM_VIDEO_FRAME_RATE, &v));
    EXPECT_EQ(25u, v);
    EXPECT_EQ(ERR_NONE, track->GetParameter(PARAM_CODEC_TYPE, &v));
    EXPECT_EQ(0x800u, v);
    EXPECT_EQ(ERR_NONE, track->GetParameter(PARAM_CODEC_FOURCC, &v));
    EXPECT_EQ(0x52563330u, v);
    EXPECT_EQ(ERR_NONE, track->GetParameter(PARAM_DURATION, w));
    const uint64_t ticks = uint64_t(w[1]) << 32 | w[0];
    EXPECT_EQ(42949672950000ull, ticks);
    v = 7;
    EXPECT_EQ(ERR_WRONG_PARAM_ID, track->GetParameter(PARAM_AUDIO_CHANNELS, &v));
    EXPECT_EQ(7u, v);

    TrackInfoRecord info{};
    EXPECT_EQ(ERR_NONE, track->GetInfo(&info));
    EXPECT_EQ(ZUREALREAD_TRACK_VIDEO, info.trackType);
    EXPECT_EQ(0x800u, info.codecType);
    EXPECT_EQ(0u, info.reserved);
    EXPECT_EQ(0xFFFFFFFFu, info.durationMs);
    EXPECT_EQ(38016u, info.sizeFigure);  // 176 x 144 x 12 / 8
}

TEST_F(VideoTrackTest, TimeMarkRemembersTheNewestQueuedFrame) {
    auto track = MakeTrack();
    uint32_t mark = 9;
    EXPECT_EQ(ERR_NONE, track->SetParameter(PARAM_TIME_MARK, 0));
    EXPECT_EQ(ERR_NONE, track->GetParameter(PARAM_TIME_MARK, &mark));
    EXPECT_EQ(0u, mark) << "empty queue";
    Frame(*track, 1000, 0, {0, 1});
    Frame(*track, 1040, 0, {1, 1});
    EXPECT_EQ(ERR_NONE, track->SetParameter(PARAM_TIME_MARK, 0));
    EXPECT_EQ(ERR_NONE, track->GetParameter(PARAM_TIME_MARK, &mark));
    EXPECT_EQ(1000u, mark) << "the pending frame is not queued";
    EXPECT_EQ(ERR_NONE, track->SetParameter(PARAM_TIME_MARK, 5));
    EXPECT_EQ(ERR_NONE, track->GetParameter(PARAM_TIME_MARK, &mark));
    EXPECT_EQ(1000u, mark) << "other values leave it";
    EXPECT_EQ(ERR_NONE, track->SetParameter(PARAM_TIME_MARK, 1));
    EXPECT_EQ(ERR_NONE, track->GetParameter(PARAM_TIME_MARK, &mark));
    EXPECT_EQ(0u, mark);
    EXPECT_EQ(ERR_WRONG_PARAM_ID, track->SetParameter(PARAM_VIDEO_WIDTH, 0));
}

TEST_F(VideoTrackTest, FourCCRewrites) {
    struct Case {
        uint32_t stored;
        uint32_t reported;
    };
    const Case cases[] = {
        {0x52565452, 0x52563230},  // RVTR -> RV20
        {0x52565432, 0x52563330},  // RVT2 -> RV30
        {0x52563230, 0x52563230},  // RV20
        {0x52563430, 0x52563430},  // RV40
        {0x52565431, 0x52565431},  // RVT1
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        HeaderSpec h;
        h.fourCC = c.stored;
        auto track = MakeTrack(TypeSpecific(h));
        uint32_t v = 0;
        EXPECT_EQ(ERR_NONE, track->GetParameter(PARAM_CODEC_FOURCC, &v));
        EXPECT_EQ(c.reported, v);
    }
}

TEST_F(VideoTrackTest, CodecHeaderIsWrittenFieldByField) {
    auto track = MakeTrack();
    CodecHeaderRequest req{nullptr, 0};
    EXPECT_EQ(ERR_NONE, track->GetParameter(PARAM_CODEC_HEADER, &req));
    // 48 bytes on the 32-bit target.
    ASSERT_EQ(sizeof(VideoCodecHeader) + 8, req.size);

    std::vector<uint8_t> buf(req.size, 0xAB);
    req.buffer = buf.data();
    EXPECT_EQ(ERR_NONE, track->GetParameter(PARAM_CODEC_HEADER, &req));
    const uint8_t* b = buf.data();
    const HeaderSpec h;
    EXPECT_EQ(b + offsetof(VideoCodecHeader, headerSize), Get<void*>(b, offsetof(VideoCodecHeader, format)));
    EXPECT_EQ(34u, Get<uint32_t>(b, offsetof(VideoCodecHeader, headerSize)));
    EXPECT_EQ(h.formatTag, Get<uint32_t>(b, offsetof(VideoCodecHeader, formatTag)));
    EXPECT_EQ(h.fourCC, Get<uint32_t>(b, offsetof(VideoCodecHeader, codecFourCC)));
    EXPECT_EQ(176, Get<uint16_t>(b, offsetof(VideoCodecHeader, width)));
    EXPECT_EQ(144, Get<uint16_t>(b, offsetof(VideoCodecHeader, height)));
    EXPECT_EQ(12, Get<uint16_t>(b, offsetof(VideoCodecHeader, bitCount)));
    EXPECT_EQ(0x1234, Get<uint16_t>(b, offsetof(VideoCodecHeader, extraValue1)));
    EXPECT_EQ(0x5678, Get<uint16_t>(b, offsetof(VideoCodecHeader, extraValue2)));
    EXPECT_EQ(0xABAB, Get<uint16_t>(b, offsetof(VideoCodecHeader, unused))) << "not written";
    EXPECT_EQ(h.frameRate, Get<uint32_t>(b, offsetof(VideoCodecHeader, frameRate)));
    EXPECT_EQ(8u, Get<uint32_t>(b, offsetof(VideoCodecHeader, codecDataLength)));
    EXPECT_EQ(b + sizeof(VideoCodecHeader), Get<void*>(b, offsetof(VideoCodecHeader, codecData)));
    EXPECT_EQ(h.codecData, std::vector<uint8_t>(buf.begin() + sizeof(VideoCodecHeader), buf.end()));
}

// codecDataLength says what codecData holds, so the size can neither wrap
// nor promise bytes that are not there; headerSize is reported as read.
TEST_F(VideoTrackTest, CodecHeaderSizeFollowsTheCodecDataHeld) {
    struct Case {
        const char* name;
        uint32_t headerSize;
        size_t bytesAfter;
        uint32_t codecDataLength;
    };
    const Case cases[] = {
        {"headerSize 34, 8 bytes follow", 34, 8, 8},
        {"headerSize 34, more follow", 34, 12, 8},
        {"headerSize 34, only 4 follow", 34, 4, 0},
        {"headerSize 26", 26, 0, 0},
        {"hostile headerSize 10", 10, 8, 0},
        {"headerSize 0xFFFFFFFF", 0xFFFFFFFFu, 8, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HeaderSpec h;
        h.headerSize = c.headerSize;
        h.codecData = std::vector<uint8_t>(c.bytesAfter, 0x5A);
        auto track = MakeTrack(TypeSpecific(h));
        CodecHeaderRequest req{nullptr, 0};
        ASSERT_EQ(ERR_NONE, track->GetParameter(PARAM_CODEC_HEADER, &req));
        EXPECT_EQ(sizeof(VideoCodecHeader) + c.codecDataLength, req.size);
        std::vector<uint8_t> buf(req.size);
        req.buffer = buf.data();
        ASSERT_EQ(ERR_NONE, track->GetParameter(PARAM_CODEC_HEADER, &req));
        EXPECT_EQ(c.headerSize, Get<uint32_t>(buf.data(), offsetof(VideoCodecHeader, headerSize)));
        EXPECT_EQ(c.codecDataLength,
                  Get<uint32_t>(buf.data(), offsetof(VideoCodecHeader, codecDataLength)));
    }
}

TEST_F(VideoTrackTest, TypeSpecificDataWithoutAUsableHeader) {
    struct Case {
        const char* name;
        std::vector<uint8_t> data;
        bool hasHeader;
    };
    std::vector<uint8_t> multirate = TypeSpecific(HeaderSpec{});
    std::memcpy(multirate.data(), "MLTI", 4);
    const Case cases[] = {
        {"empty", {}, false},
        {"three bytes", {0, 0, 0}, false},
        {"multirate", multirate, false},
        {"ten bytes: an all-zero header", std::vector<uint8_t>(10, 0x77), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto track = MakeTrack(c.data);
        uint32_t v = 99;
        TrackInfoRecord info{};
        CodecHeaderRequest req{nullptr, 1234};
        EXPECT_EQ(ERR_NONE, track->GetParameter(PARAM_CODEC_HEADER, &req));
        if (c.hasHeader) {
            EXPECT_EQ(ERR_NONE, track->GetParameter(PARAM_VIDEO_WIDTH, &v));
            EXPECT_EQ(0u, v);
            EXPECT_EQ(ERR_NONE, track->GetInfo(&info));
            EXPECT_EQ(0u, info.sizeFigure);
            EXPECT_EQ(sizeof(VideoCodecHeader), req.size);
        } else {
            EXPECT_EQ(ERR_WRONG_PARAM_ID, track->GetParameter(PARAM_VIDEO_WIDTH, &v));
            EXPECT_EQ(99u, v);
            EXPECT_EQ(ERR_INVALID_ARG, track->GetInfo(&info));
            EXPECT_EQ(1234u, req.size) << "the request is left untouched";
            EXPECT_EQ(2, track->FrameType(nullptr));
        }
        // Samples are served either way.
        Frame(*track, 0, kKey, {0, 10});
        track->FinishScan(true);
        Fetched s = ByIndex(*track, 0);
        ASSERT_EQ(ERR_NONE, s.code);
        EXPECT_EQ(Expected(s.bytes.data(), 0, 0, {{0, 10}}), s.bytes);
    }
}

// FrameType reads the frame bytes and length that a fetch wrote into the
// sample header, and the codec version from the header's codec data.
TEST_F(VideoTrackTest, FrameTypeProbesAFetchedSample) {
    // The default codec data carry version 0x30200000: picture type in bits
    // 4-3 of the first frame byte.
    uint32_t offsets[4] = {0, 0, 0, 0};  // a file offset whose byte has each type
    bool found[4] = {false, false, false, false};
    for (uint32_t o = 0; o < 4096; ++o) {
        const uint32_t t = (file.Bytes()[o] >> 3) & 3;
        if (!found[t]) {
            found[t] = true;
            offsets[t] = o;
        }
    }
    const int32_t expected[4] = {0, 0, 1, 2};
    auto track = MakeTrack();
    for (uint32_t t = 0; t < 4; ++t) {
        ASSERT_TRUE(found[t]);
        Frame(*track, t * 40, 0, {offsets[t], 16});
    }
    track->FinishScan(true);
    for (uint32_t t = 0; t < 4; ++t) {
        SCOPED_TRACE(t);
        Fetched s = ByIndex(*track, t);
        ASSERT_EQ(ERR_NONE, s.code);
        EXPECT_EQ(expected[t],
                  track->FrameType(reinterpret_cast<const VideoSampleHeader*>(s.bytes.data())));
    }
    EXPECT_EQ(2, track->FrameType(nullptr));

    HeaderSpec shortCodec;  // 4 bytes of codec data: no version word
    shortCodec.headerSize = 30;
    shortCodec.codecData = {1, 2, 3, 4};
    auto other = MakeTrack(TypeSpecific(shortCodec));
    Frame(*other, 0, 0, {offsets[2], 16});
    other->FinishScan(true);
    Fetched s = ByIndex(*other, 0);
    ASSERT_EQ(ERR_NONE, s.code);
    EXPECT_EQ(-1, other->FrameType(reinterpret_cast<const VideoSampleHeader*>(s.bytes.data())));
}

// The presentation time a frame's first bytes give, at the edges the
// end-to-end B-frame files do not reach. Each frame is whole in its packet;
// its head (the first four bytes the scanner hands over) carries the kind
// and time field, and the timestamps rise by more than the 1 ms that would
// make a run to smooth.
TEST_F(VideoTrackTest, PresentationTimesFromThePictureHead) {
    struct Coded {
        char kind;           // 'I', 'P' or 'B'
        uint32_t timeField;  // 13 bits
        uint32_t stampMs;
        bool head;           // whether the scanner had the head at hand
        uint32_t shownMs;    // expected
    };
    const struct Case {
        const char* name;
        uint32_t fourCC;
        std::vector<Coded> frames;
    } kCases[] = {
        {"a B-frame with no reference before it is shown at its stamp",
         0x52563430, {{'B', 500, 1000, true, 1000}, {'I', 600, 1040, true, 1040}, {'B', 560, 1043, true, 1000}}},
        {"before 0 is 0", 0x52563430, {{'I', 10, 20, true, 20}, {'B', 8000, 23, true, 0}}},
        {"the difference is taken modulo 8192", 0x52563430,
         {{'P', 8, 8200, true, 8200}, {'B', 8120, 8203, true, 8120}, {'B', 8191, 8206, true, 8191}}},
        {"a frame without its head (a first piece under four bytes) is no reference", 0x52563430,
         {{'I', 100, 100, true, 100}, {'P', 200, 200, false, 200}, {'B', 50, 203, true, 50}}},
        {"RV30 keeps the fields elsewhere", 0x52563330, {{'I', 300, 300, true, 300}, {'B', 260, 303, true, 260}}},
        {"RV20 frames have no such fields", 0x52563230, {{'I', 300, 300, true, 300}, {'B', 260, 303, true, 303}}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        HeaderSpec h;
        h.fourCC = c.fourCC;
        auto track = MakeTrack(TypeSpecific(h));
        ASSERT_EQ(ERR_NONE, track->SetParameter(PARAM_PRESENTATION_TIMES, 1));
        const bool rv30 = c.fourCC == 0x52563330;
        for (size_t i = 0; i < c.frames.size(); ++i) {
            const Coded& f = c.frames[i];
            const uint32_t type = f.kind == 'I' ? 0 : f.kind == 'P' ? 2 : 3;
            const uint32_t bits = rv30 ? (type << 27 | f.timeField << 7) : (type << 29 | f.timeField << 6);
            track->AddFragment(f.stampMs, f.kind == 'I' ? kKey : 0, 1, uint32_t(100 * i), 50, f.head, bits);
            track->lastTimestamp.store(f.stampMs);
        }
        track->FinishScan(true);
        for (uint32_t i = 0; i < c.frames.size(); ++i) {
            SCOPED_TRACE(i);
            Fetched s = ByIndex(*track, i);
            ASSERT_EQ(ERR_NONE, s.code);
            EXPECT_EQ(c.frames[i].stampMs, Get<uint32_t>(s.bytes.data(), offsetof(VideoSampleHeader, timestamp)));
            EXPECT_EQ(c.frames[i].shownMs, Get<uint32_t>(s.bytes.data(), offsetof(VideoSampleHeader, presentationTime)));
        }
    }
}

// The word is 0 until a caller asks for presentation times, and the
// setting is a switch.
TEST_F(VideoTrackTest, PresentationTimesAreAskedFor) {
    auto track = MakeTrack();
    track->AddFragment(40, kKey, 1, 0, 50, true, 0x00001000);  // an RV30 intra frame at time field 32
    track->FinishScan(true);
    uint32_t setting = 7;
    ASSERT_EQ(ERR_NONE, track->GetParameter(PARAM_PRESENTATION_TIMES, &setting));
    EXPECT_EQ(0u, setting);
    Fetched s = ByIndex(*track, 0);
    ASSERT_EQ(ERR_NONE, s.code);
    EXPECT_EQ(0u, Get<uint32_t>(s.bytes.data(), offsetof(VideoSampleHeader, presentationTime)));
    EXPECT_EQ(ERR_INVALID_ARG, track->SetParameter(PARAM_PRESENTATION_TIMES, 2));
    ASSERT_EQ(ERR_NONE, track->SetParameter(PARAM_PRESENTATION_TIMES, 1));
    ASSERT_EQ(ERR_NONE, track->GetParameter(PARAM_PRESENTATION_TIMES, &setting));
    EXPECT_EQ(1u, setting);
    s = ByIndex(*track, 0);
    ASSERT_EQ(ERR_NONE, s.code);
    EXPECT_EQ(40u, Get<uint32_t>(s.bytes.data(), offsetof(VideoSampleHeader, presentationTime)));
    ASSERT_EQ(ERR_NONE, track->SetParameter(PARAM_PRESENTATION_TIMES, 0));
    s = ByIndex(*track, 0);
    EXPECT_EQ(0u, Get<uint32_t>(s.bytes.data(), offsetof(VideoSampleHeader, presentationTime)));
}

}  // namespace

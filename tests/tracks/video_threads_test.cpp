// One video track fed by a scanner-like thread while a caller thread fetches
// every frame by index and another walks the queue: with the throttle
// holding the feeder, every frame arrives once, in order, with its own bytes,
// and the queue never spans more than the throttle allows. Meant for TSan.

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "support/memory_file.h"
#include "support/test_reader.h"
#include "tracks/real_video_track.h"

namespace {

using zurealread::RealVideoTrack;
using zutest::MemoryFile;
using zutest::TestReader;

constexpr size_t kHdr = sizeof(VideoSampleHeader);
constexpr size_t kSeg = sizeof(VideoSegmentEntry);
constexpr uint32_t kFrames = 3000;
constexpr uint32_t kGroupMs = 2000;
constexpr long kRetryLimit = 50000000;

std::vector<uint8_t> Pattern(uint32_t n) {
    std::vector<uint8_t> v(n);
    for (uint32_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 131 + (i >> 8) * 7 + 1);
    return v;
}

struct PlannedFrame {
    uint32_t stampedMs;      // as the file stamps it
    uint32_t interpolatedMs; // once its run has been spread
    uint8_t flags;
    std::vector<std::pair<uint32_t, uint32_t>> fragments;  // offset, size
};

// Groups of three frames stamped g*2000, +1, +2: each group is a run that the
// next group's first frame spreads to +666 and +1332. Every third frame comes
// in three packets.
std::vector<PlannedFrame> Plan() {
    std::vector<PlannedFrame> plan(kFrames);
    uint32_t offset = 0;
    for (uint32_t i = 0; i < kFrames; ++i) {
        PlannedFrame& f = plan[i];
        const uint32_t group = i / 3 * kGroupMs;
        const uint32_t pos = i % 3;
        f.stampedMs = group + pos;
        const bool lastGroup = i / 3 == (kFrames - 1) / 3;
        f.interpolatedMs = lastGroup ? f.stampedMs : group + pos * (kGroupMs / 3);
        f.flags = pos == 0 ? 0x80 : 0;
        const uint32_t pieces = i % 3 == 0 ? 3 : 1;
        for (uint32_t p = 0; p < pieces; ++p) {
            const uint32_t size = 8 + (i * 7 + p) % 40;
            f.fragments.push_back({offset % 150000, size});
            offset += size + 13;  // a packet header between pieces
        }
    }
    return plan;
}

TEST(VideoTrackThreads, FeederAndConsumerUnderTheThrottle) {
    const std::vector<PlannedFrame> plan = Plan();
    MemoryFile file(Pattern(200000));
    TestReader reader(file);
    ASSERT_TRUE(reader.opened);
    std::atomic<bool> abort{false};
    reader.waitAnswer = true;
    reader.onWait = [&] {
        if (abort.load()) reader.waitAnswer = false;
        std::this_thread::yield();
    };
    RealVideoTrack track(1, 0, nullptr, 0, &reader);
    reader.Seat(&track);

    std::thread feeder([&] {
        for (const PlannedFrame& f : plan) {
            for (const auto& piece : f.fragments) {
                track.AddFragment(f.stampedMs, f.flags, uint16_t(f.fragments.size()), piece.first,
                                  piece.second);
                track.lastTimestamp.store(f.stampedMs);  // one packet per piece
            }
        }
        track.FinishScan(true);
    });

    std::atomic<bool> consumerDone{false};
    std::atomic<int> walks{0};
    std::thread observer([&] {
        uint32_t i = 0;
        while (!consumerDone.load()) {
            ++i;
            track.IsKeyFrame(i % kFrames);
            track.NextKeyFrame(i % kFrames, (i & 1) ? 1 : -1);
            track.SetParameter(PARAM_TIME_MARK, 0);
            uint32_t mark = 0;
            track.GetParameter(PARAM_TIME_MARK, &mark);
            SampleRecord late{};
            late.timestamp = 0xFFFFFFF0u;  // matches nothing: walks the whole queue
            track.GetSampleByTime(&late);
            walks.fetch_add(1);
            std::this_thread::yield();
        }
    });

    // The walks overlap the fetches, however the threads are scheduled.
    while (walks.load() == 0) std::this_thread::yield();

    int wrongBytes = 0, wrongStamps = 0, wrongCodes = 0, spanTooLong = 0;
    long retries = 0;
    uint32_t delivered = 0;
    std::vector<uint8_t> buffer;
    for (uint32_t i = 0; i < kFrames && !abort.load(); ++i) {
        const PlannedFrame& f = plan[i];
        SampleRecord rec{};
        rec.index = i;
        uint32_t code;
        while ((code = track.GetSampleByIndex(&rec)) == ERR_RETRY) {
            if (++retries > kRetryLimit) {
                abort = true;
                break;
            }
            std::this_thread::yield();
        }
        if (code != ERR_NONE) {
            ++wrongCodes;
            break;
        }
        buffer.assign(rec.size & ~ZUREALREAD_KEY_FRAME_BIT, 0);
        rec.buffer = buffer.data();
        if (track.GetSampleByIndex(&rec) != ERR_NONE) {
            ++wrongCodes;
            break;
        }
        ++delivered;
        VideoSampleHeader h;
        std::memcpy(&h, buffer.data(), sizeof h);
        if (h.timestamp != f.stampedMs && h.timestamp != f.interpolatedMs) ++wrongStamps;
        std::vector<uint8_t> want;
        for (const auto& piece : f.fragments) {
            want.insert(want.end(), file.Bytes().begin() + piece.first,
                        file.Bytes().begin() + piece.first + piece.second);
        }
        if (h.segmentCount != f.fragments.size() ||
            buffer.size() != kHdr + kSeg * f.fragments.size() + want.size() ||
            std::memcmp(buffer.data() + kHdr + kSeg * f.fragments.size(), want.data(),
                        want.size()) != 0 ||
            ((rec.size & ZUREALREAD_KEY_FRAME_BIT) != 0) != (f.flags == 0x80)) {
            ++wrongBytes;
        }
        // The throttle keeps the newest frame within the span of the head,
        // which is never later than the frame just consumed.
        uint32_t tailMs = 0;
        if (track.TailTimestamp(&tailMs) && tailMs > f.stampedMs &&
            tailMs - f.stampedMs > zurealread::kQueueSpanMs + kGroupMs) {
            ++spanTooLong;
        }
    }
    SampleRecord end{};
    end.index = kFrames;
    uint32_t endCode;
    while ((endCode = track.GetSampleByIndex(&end)) == ERR_RETRY && !abort.load()) {
        if (++retries > kRetryLimit) abort = true;
        std::this_thread::yield();
    }
    consumerDone = true;
    abort = true;  // nothing waits any longer
    feeder.join();
    observer.join();

    EXPECT_EQ(kFrames, delivered);
    EXPECT_EQ(0, wrongCodes);
    EXPECT_EQ(0, wrongBytes);
    EXPECT_EQ(0, wrongStamps);
    EXPECT_EQ(0, spanTooLong);
    EXPECT_EQ(ERR_END_OF_STREAM, endCode);
    EXPECT_GT(reader.waits.load(), 0) << "the throttle was engaged";
    SampleRecord first{};
    EXPECT_EQ(ERR_FAILED, track.GetSampleByIndex(&first)) << "consumed frames were given back";
}

}  // namespace

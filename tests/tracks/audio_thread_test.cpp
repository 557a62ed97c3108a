// A scanner thread feeding one audio track while the caller's thread
// consumes it, with the five-minute throttle engaged: no sample lost, none
// duplicated, every byte right. Run under TSan in CI.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "tracks/audio_test_support.h"

namespace {

using zutest::Fetched;

class AudioThreads : public zutest::AudioTrackFixture {
protected:
    // 1200 packets 1000 ms apart: the queue would span 20 minutes, so the
    // feeder must wait for the consumer about 900 times.
    static constexpr uint32_t kPackets = 1200;
    static uint32_t Offset(uint32_t i) { return 4096 + 80 * i; }
    uint32_t Size(uint32_t i) const { return interleaved ? 60 : 20 + i % 17; }

    // Frame i of h = 6, F = 60, s = 30 (pattern 0, 4, 8, 2, 6, 10, 1, 5, 9,
    // 3, 7, 11), cut by hand from the file.
    std::vector<uint8_t> ExpectedFrame(uint32_t i) const {
        static const uint32_t pattern[12] = {0, 4, 8, 2, 6, 10, 1, 5, 9, 3, 7, 11};
        const uint32_t first = i - i % 6;
        std::vector<uint8_t> out;
        for (uint32_t k = 0; k < 2; ++k) {
            const uint32_t t = pattern[(i % 6) * 2 + k];
            const std::vector<uint8_t> unit = FileBytes(Offset(first + t / 2) + 30 * (t % 2), 30);
            out.insert(out.end(), unit.begin(), unit.end());
        }
        return out;
    }

    void Run() {
        reader.waits = 0;
        reader.waitAnswer = true;
        reader.onWait = [] { std::this_thread::yield(); };
        std::atomic<bool> fed{false};
        std::thread feeder([this, &fed] {
            for (uint32_t i = 0; i < kPackets; ++i) Feed(i * 1000, Offset(i), Size(i), i == 0 ? 0x80 : 0);
            track->FinishScan(true);
            fed = true;
        });
        // What the reader's first-data wait does meanwhile: look at the tail.
        std::thread watcher([this, &fed] {
            uint32_t last = 0;
            while (!fed) {
                uint32_t tail = 0;
                if (track->TailTimestamp(&tail)) {
                    EXPECT_GE(tail, last);
                    last = tail;
                }
                track->SetParameter(PARAM_TIME_MARK, 0);
                std::this_thread::yield();
            }
        });

        uint32_t delivered = 0;
        for (uint32_t i = 0; i < kPackets; ++i) {
            Fetched f;
            do {
                f = ByIndex(i);
                if (f.code == ERR_RETRY) std::this_thread::yield();
            } while (f.code == ERR_RETRY);
            if (f.code != ERR_NONE) {
                ADD_FAILURE() << "sample " << i << ": code 0x" << std::hex << f.code;
                break;
            }
            const std::vector<uint8_t> expected =
                interleaved ? ExpectedFrame(i) : FileBytes(Offset(i), Size(i));
            if (f.header.timestamp != i * 1000 || f.payload != expected) {
                ADD_FAILURE() << "sample " << i << " differs";
                break;
            }
            ++delivered;
        }
        reader.waitAnswer = false;  // never leave the feeder waiting on a failure
        feeder.join();
        watcher.join();
        EXPECT_EQ(kPackets, delivered);
        EXPECT_EQ(ERR_END_OF_STREAM, ByIndex(kPackets).code);
        EXPECT_GT(reader.waits.load(), 0);
        // What lies behind the consumer has been given back along the way.
        EXPECT_EQ(ERR_FAILED, SizeByIndex(0));
    }

    bool interleaved = false;
};

TEST_F(AudioThreads, SinglePacketFeedAndConsume) {
    MakeSinglePacketTrack();
    Run();
}

TEST_F(AudioThreads, InterleavedFeedAndConsume) {
    interleaved = true;
    MakeInterleavedTrack();
    Run();
}

}  // namespace

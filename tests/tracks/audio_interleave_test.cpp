// The RealAudio track in interleaved mode: super-blocks of h packets read
// into the work buffer and cut into frames through the interleave pattern.

#include <gtest/gtest.h>

#include <vector>

#include "tracks/audio_test_support.h"

namespace {

using zurealread::Status;
using zutest::FaultPlan;
using zutest::FaultTarget;
using zutest::Fetched;

constexpr uint32_t kF = 60;
constexpr uint32_t kS = 30;
constexpr uint32_t kH = 6;
// The generated pattern for h = 6, F = 60, s = 30, written out by hand.
const uint32_t kPattern[12] = {0, 4, 8, 2, 6, 10, 1, 5, 9, 3, 7, 11};

class AudioInterleave : public zutest::AudioTrackFixture {
protected:
    // Packet i lies at 2000 + 64 i with `sizes[i]` payload bytes (F unless
    // changed), stamped 100 i ms; the first is a key packet.
    std::vector<uint32_t> sizes;

    static uint32_t Offset(uint32_t i) { return 2000 + 64 * i; }
    void FeedPackets(uint32_t count, uint32_t first = 0) {
        if (sizes.size() < first + count) sizes.resize(first + count, kF);
        for (uint32_t i = first; i < first + count; ++i) {
            Feed(100 * i, Offset(i), sizes[i], i == 0 ? 0x80 : 0x00);
        }
    }

    // Frame `index` cut by hand from the file: the rows of its super-block
    // (min(payload, F) bytes each, zeros after them and for rows that were
    // never queued), then the pattern's units.
    std::vector<uint8_t> Expected(uint32_t index, uint32_t queued) const {
        const uint32_t block = index / kH;
        std::vector<uint8_t> rows(kF * kH, 0);
        for (uint32_t r = 0; r < kH; ++r) {
            const uint32_t packet = block * kH + r;
            if (packet >= queued) break;
            const uint32_t n = sizes[packet] < kF ? sizes[packet] : kF;
            const std::vector<uint8_t> bytes = FileBytes(Offset(packet), n);
            std::copy(bytes.begin(), bytes.end(), rows.begin() + r * kF);
        }
        std::vector<uint8_t> frame;
        const uint32_t j = index % kH;
        for (uint32_t k = 0; k < kF / kS; ++k) {
            const uint32_t t = kPattern[j * (kF / kS) + k];
            const uint32_t source = kF * (t / 2) + kS * (t % 2);
            frame.insert(frame.end(), rows.begin() + source, rows.begin() + source + kS);
        }
        return frame;
    }

    void ExpectFrame(uint32_t index, uint32_t queued) {
        SCOPED_TRACE(testing::Message() << "frame " << index);
        const Fetched f = ByIndex(index);
        ASSERT_EQ(ERR_NONE, f.code);
        EXPECT_EQ(sizeof(AudioSampleHeader) + kF, f.record.size);
        EXPECT_EQ(100 * index, f.header.timestamp);
        EXPECT_EQ(Expected(index, queued), f.payload);
    }
    size_t Reads() const { return file.CountCalls(zutest::CallKind::Read); }
};

TEST_F(AudioInterleave, FrameOneIsRowFourThenRowOne) {
    MakeInterleavedTrack();
    FeedPackets(kH);
    const Fetched f = ByIndex(1);
    ASSERT_EQ(ERR_NONE, f.code);
    // Bytes 240..269 of the super-block, then bytes 60..89: the first half
    // of packet 4, then the first half of packet 1.
    std::vector<uint8_t> expected = FileBytes(Offset(4), 30);
    const std::vector<uint8_t> second = FileBytes(Offset(1), 30);
    expected.insert(expected.end(), second.begin(), second.end());
    EXPECT_EQ(expected, f.payload);
    EXPECT_EQ(100u, f.header.timestamp);
    EXPECT_EQ(kF, f.header.payloadLength);
}

TEST_F(AudioInterleave, EveryFrameOfTwoBlocksAndOneReadPerPacket) {
    MakeInterleavedTrack();
    // Packets before the first key packet do not start a super-block.
    Feed(50, 100, kF, 0x00);
    FeedPackets(2 * kH);
    file.ClearCalls();
    ASSERT_EQ(ERR_NONE, SizeByIndex(0));
    EXPECT_EQ(0u, Reads());  // a size query loads nothing
    for (uint32_t i = 0; i < kH; ++i) ExpectFrame(i, 2 * kH);
    EXPECT_EQ(kH, Reads());
    for (uint32_t i = kH; i < 2 * kH; ++i) ExpectFrame(i, 2 * kH);
    EXPECT_EQ(2 * kH, Reads());
    // Back to index 0: the walk starts at the head and the first block is
    // loaded again.
    ExpectFrame(0, 2 * kH);
    ExpectFrame(5, 2 * kH);
    EXPECT_EQ(3 * kH, Reads());
}

TEST_F(AudioInterleave, ShortRowsAndMissingRowsAreZero) {
    MakeInterleavedTrack();
    sizes.assign(kH, kF);
    sizes[4] = 10;   // unit 0 of packet 4 has 10 bytes, unit 1 none
    sizes[2] = 100;  // longer than F: F bytes taken
    FeedPackets(kH + 2);
    for (uint32_t i = 0; i < kH; ++i) ExpectFrame(i, kH + 2);
    const Fetched f1 = ByIndex(1);
    ASSERT_EQ(ERR_NONE, f1.code);
    EXPECT_EQ(std::vector<uint8_t>(20, 0), std::vector<uint8_t>(f1.payload.begin() + 10,
                                                                f1.payload.begin() + 30));
    // The second block is incomplete: retry while the scan runs, then cut
    // from the two rows that exist, the rest zero.
    EXPECT_EQ(ERR_RETRY, ByIndex(kH).code);
    EXPECT_EQ(ERR_RETRY, SizeByIndex(kH + 2));
    track->FinishScan(true);
    EXPECT_EQ(ERR_END_OF_STREAM, SizeByIndex(kH + 2));
    ExpectFrame(kH, kH + 2);
    ExpectFrame(kH + 1, kH + 2);
}

// For every k, the k-th file callback asks to retry (then recovers), or
// fails for good (then the fault is lifted): every frame still comes out
// byte-exact once the request is repeated.
TEST_F(AudioInterleave, FaultAtEveryCallThenTheCleanBytes) {
    for (bool transient : {true, false}) {
        for (uint32_t k = 1;; ++k) {
            SCOPED_TRACE(testing::Message() << (transient ? "retry" : "failure") << " at call " << k);
            MakeInterleavedTrack();
            sizes.clear();
            FeedPackets(2 * kH);
            file.SetFault({k, transient ? 1u : UINT32_MAX, transient ? CALLBACK_RETRY : -1,
                           FaultTarget::SeekOrRead});
            for (uint32_t i = 0; i < 2 * kH; ++i) {
                Fetched f = ByIndex(i);
                if (transient && f.code == ERR_RETRY) f = ByIndex(i);
                if (!transient && f.code == ERR_END_OF_STREAM) {
                    file.ClearFault();
                    f = ByIndex(i);
                }
                ASSERT_EQ(ERR_NONE, f.code) << "frame " << i;
                EXPECT_EQ(Expected(i, 2 * kH), f.payload) << "frame " << i;
            }
            const bool reached = file.CountedCalls() >= k;
            file.ClearFault();
            if (!reached) break;
        }
    }
}

// A load cut short by a retry marks no block as loaded: a frame of the
// block loaded before is read again, clean, and the interrupted block, asked
// for after that, is loaded afresh.
TEST_F(AudioInterleave, InterruptedLoadIsRepeatedInFull) {
    MakeInterleavedTrack();
    FeedPackets(2 * kH);
    ExpectFrame(0, 2 * kH);
    file.SetFault({5, 1, CALLBACK_RETRY, FaultTarget::Read});  // inside block 1
    std::vector<uint8_t> buffer(200);
    SampleRecord r = {buffer.data(), 0, 0, 0, kH};
    EXPECT_EQ(ERR_RETRY, track->GetSampleByIndex(&r));
    file.ClearFault();
    ExpectFrame(1, 2 * kH);
    ExpectFrame(kH, 2 * kH);
    ExpectFrame(kH + 3, 2 * kH);
}

// A host that asks to retry after every k reads, for small k: each retried
// load goes on at the row that asked, so every frame comes, byte-exact, and
// no row is read twice (the reads are the 2h rows plus the retried ones).
TEST_F(AudioInterleave, RetriedLoadsResumeAtTheRowThatAskedToRetry) {
    for (uint32_t k : {1u, 2u, 3u, 16u}) {
        SCOPED_TRACE(testing::Message() << "a retry after every " << k << " reads");
        MakeInterleavedTrack();
        sizes.clear();
        FeedPackets(2 * kH);
        track->FinishScan(true);
        file.ClearCalls();
        file.SetFault(zutest::RetryAfterEveryKReads(k));
        uint32_t retries = 0;
        for (uint32_t i = 0; i < 2 * kH; ++i) {
            Fetched f = ByIndex(i);
            for (uint32_t tries = 0; f.code == ERR_RETRY && tries < 4 * kH; ++tries) {
                ++retries;
                f = ByIndex(i);
            }
            ASSERT_EQ(ERR_NONE, f.code) << "frame " << i;
            EXPECT_EQ(Expected(i, 2 * kH), f.payload) << "frame " << i;
        }
        EXPECT_EQ(2 * kH + retries, Reads());
        // With k of 3 or less each load of h = 6 rows meets a retry; with
        // k = 16 these 12 reads meet none (the file-level test has h = 16).
        if (k <= 3) {
            EXPECT_GE(retries, 2u);
        }
        file.ClearFault();
    }
}

// A Reset between two tries forgets the rows of the interrupted load: the
// block queued again at the same offset, whose second row is now short,
// comes with its new rows, not with the ones read before the Reset.
TEST_F(AudioInterleave, ResetForgetsAnInterruptedLoad) {
    MakeInterleavedTrack();
    FeedPackets(2 * kH);
    ExpectFrame(0, 2 * kH);
    file.SetFault({3, 1, CALLBACK_RETRY, FaultTarget::Read});  // row 2 of block 1
    std::vector<uint8_t> buffer(200);
    SampleRecord r = {buffer.data(), 0, 0, 0, kH};
    ASSERT_EQ(ERR_RETRY, track->GetSampleByIndex(&r));
    file.ClearFault();
    track->Reset();
    sizes[kH + 1] = 10;
    FeedPackets(2 * kH);
    ExpectFrame(kH, 2 * kH);
    ExpectFrame(kH + 1, 2 * kH);
}

TEST_F(AudioInterleave, ThrottleGivesBackWholeBlocks) {
    MakeInterleavedTrack(2);
    for (uint32_t i = 0; i < 8; ++i) Feed(i * 1000, Offset(i), kF, i == 0 ? 0x80 : 0);
    ASSERT_EQ(ERR_NONE, ByIndex(2).code);
    const Fetched before = ByIndex(3);  // serves block 1 in full: consumed at 3
    ASSERT_EQ(ERR_NONE, before.code);
    ASSERT_EQ(ERR_NONE, ByIndex(4).code);  // cursor and block head at 4
    reader.waits = 0;
    reader.waitAnswer = true;
    reader.onWait = [this] { reader.waitAnswer = reader.waits.load() < 2; };
    Feed(400000, 9000, kF);
    EXPECT_EQ(2, reader.waits.load());
    // Everything before the consumed entry would be 0, 1 and 2; in whole
    // blocks that is 0 and 1, and block 1 can still be loaded.
    EXPECT_EQ(ERR_FAILED, SizeByIndex(1));
    EXPECT_EQ(ERR_NONE, SizeByIndex(2));
    const Fetched after = ByIndex(3);
    ASSERT_EQ(ERR_NONE, after.code);
    EXPECT_EQ(before.payload, after.payload);
    EXPECT_EQ(3000u, after.header.timestamp);
}

// Before the caller has consumed anything nothing goes back, whatever the
// seek target: after a seek the queue begins at the landing, all of it
// wanted. The throttle waits instead.
TEST_F(AudioInterleave, NothingGoesBackBeforeItIsConsumed) {
    MakeInterleavedTrack(2);
    reader.SetSeekTarget(250000);
    const uint32_t stamps[] = {0, 100000, 200000, 300000};
    for (uint32_t i = 0; i < 4; ++i) Feed(stamps[i], Offset(i), kF, i == 0 ? 0x80 : 0);
    reader.waits = 0;
    reader.waitAnswer = true;
    reader.onWait = [this] { reader.waitAnswer = reader.waits.load() < 3; };
    Feed(300001, Offset(4), kF);
    EXPECT_EQ(3, reader.waits.load());
    SampleRecord r = {nullptr, 0, 0, 0, 0};
    ASSERT_EQ(ERR_NONE, track->GetSampleByIndex(&r));
    EXPECT_EQ(0u, r.timestamp);
}

// A super-block can be served only once it is whole. When all that is left
// to the caller is a block still being filled, it waits for the scanner,
// so the scanner must not wait for it: a step of more than the queue span
// inside that block goes in without a wait, consumed before or not.
TEST_F(AudioInterleave, ThrottleAppendsWhenOnlyAnUnfinishedBlockIsLeft) {
    for (const bool consumedBefore : {true, false}) {
        SCOPED_TRACE(consumedBefore ? "block 0 consumed" : "nothing consumed");
        MakeInterleavedTrack(2);
        uint32_t i = 0;
        if (consumedBefore) {
            Feed(0, Offset(i), kF, 0x80);
            Feed(100, Offset(++i), kF, 0);
            ASSERT_EQ(ERR_NONE, ByIndex(0).code);
            ASSERT_EQ(ERR_NONE, ByIndex(1).code);  // block 0 served in full
            ++i;
        }
        Feed(200, Offset(i), kF, 0x80);
        EXPECT_EQ(ERR_RETRY, SizeByIndex(i + 1)) << "the block is not whole yet";
        reader.waits = 0;
        reader.waitAnswer = true;
        reader.onWait = [this] { reader.waitAnswer = reader.waits.load() < 100; };
        Feed(400000, Offset(i + 1), kF, 0);
        EXPECT_EQ(0, reader.waits.load()) << "nothing to wait for";
        const Fetched second = ByIndex(i + 1);
        ASSERT_EQ(ERR_NONE, second.code);
        EXPECT_EQ(400000u, second.header.timestamp);
    }
}

TEST_F(AudioInterleave, ByTimeFindsTheBlockOfItsMatch) {
    MakeInterleavedTrack();
    FeedPackets(2 * kH + 1);
    const Fetched f = ByTime(850);  // index 9, in the second block
    ASSERT_EQ(ERR_NONE, f.code);
    EXPECT_EQ(9u, f.record.index);
    EXPECT_EQ(900u, f.header.timestamp);
    EXPECT_EQ(Expected(9, 2 * kH + 1), f.payload);
    // The cursor stands at 9: the next frames by index follow from there.
    ExpectFrame(10, 2 * kH + 1);
    ExpectFrame(2, 2 * kH + 1);
}

TEST_F(AudioInterleave, NextSampleDeliversEachFrameOnceThenGivesTheBlockBack) {
    MakeInterleavedTrack();
    FeedPackets(kH - 1);
    SampleRecord r = {nullptr, 0, 0, 0, 0};
    EXPECT_EQ(Status::NotYet, track->NextSample(&r));  // the block is not whole yet
    FeedPackets(kH + 1, kH - 1);
    std::vector<uint8_t> buffer(sizeof(AudioSampleHeader) + kF);
    for (uint32_t i = 0; i < 2 * kH; ++i) {
        SCOPED_TRACE(testing::Message() << "pull " << i);
        if (i == 3) {  // a null buffer reports the size and skips the frame
            SampleRecord skip = {nullptr, 0, 0, 0, 0};
            ASSERT_EQ(Status::Done, track->NextSample(&skip));
            EXPECT_EQ(sizeof(AudioSampleHeader) + kF, skip.size);
            EXPECT_EQ(300u, skip.timestamp);
            continue;
        }
        SampleRecord s = {buffer.data(), 0, 0, 0, 0};
        ASSERT_EQ(Status::Done, track->NextSample(&s));
        EXPECT_EQ(100 * i, s.timestamp);
        EXPECT_EQ(Expected(i, 2 * kH),
                  std::vector<uint8_t>(buffer.begin() + sizeof(AudioSampleHeader), buffer.end()));
        if (i == kH) {
            EXPECT_EQ(ERR_FAILED, SizeByIndex(kH - 1));  // block 0 given back
        }
    }
    EXPECT_EQ(Status::NotYet, track->NextSample(&r));
    EXPECT_EQ(ERR_FAILED, SizeByIndex(2 * kH - 1));
}

}  // namespace

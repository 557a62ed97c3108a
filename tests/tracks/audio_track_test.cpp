// The RealAudio track's queue in single-packet mode: samples by index and by
// time, timestamp spacing, the throttle and what it gives back, absolute
// indices, read failures and retries, preview's pull, reset and parameters.

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "tracks/audio_test_support.h"

namespace {

using zurealread::RealAudioTrack;
using zurealread::Status;
using zutest::FaultPlan;
using zutest::FaultTarget;
using zutest::Fetched;

class AudioTrack : public zutest::AudioTrackFixture {
protected:
    // Ten packets at 0, 1000, ..., 9000 ms, at 1000 + 100 i, of 40 + i bytes.
    void FeedTen() {
        for (uint32_t i = 0; i < 10; ++i) Feed(i * 1000, Offset(i), 40 + i);
    }
    static uint32_t Offset(uint32_t i) { return 1000 + 100 * i; }

    void ExpectPacket(uint32_t index, uint32_t packet) {
        SCOPED_TRACE(testing::Message() << "index " << index << ", packet " << packet);
        const Fetched f = ByIndex(index);
        ASSERT_EQ(ERR_NONE, f.code);
        EXPECT_EQ(packet * 1000, f.record.timestamp);
        EXPECT_EQ(packet * 1000, f.header.timestamp);
        EXPECT_EQ(FileBytes(Offset(packet), 40 + packet), f.payload);
    }

    // The throttle waits at most `passes` times, then appends regardless.
    void AllowWaits(int passes) {
        reader.waits = 0;
        reader.waitAnswer = true;
        reader.onWait = [this, passes] { reader.waitAnswer = reader.waits.load() < passes; };
    }
};

TEST_F(AudioTrack, SamplesByIndexAreTheFileBytes) {
    MakeSinglePacketTrack();
    FeedTen();
    Feed(10000, 5000, 0);  // an empty unit: a header and no payload
    for (uint32_t i = 0; i < 10; ++i) ExpectPacket(i, i);
    const Fetched empty = ByIndex(10);
    ASSERT_EQ(ERR_NONE, empty.code);
    EXPECT_EQ(sizeof(AudioSampleHeader), empty.record.size);
    // Backward and repeated requests serve the same bytes again.
    ExpectPacket(3, 3);
    ExpectPacket(3, 3);
}

TEST_F(AudioTrack, SizeQueryReportsWithoutReading) {
    MakeSinglePacketTrack();
    FeedTen();
    file.ClearCalls();
    SampleRecord r = {nullptr, 0, 0, 0, 4};
    ASSERT_EQ(ERR_NONE, track->GetSampleByIndex(&r));
    EXPECT_EQ(sizeof(AudioSampleHeader) + 44, r.size);
    EXPECT_EQ(4000u, r.timestamp);
    EXPECT_EQ(1u, r.filled);
    EXPECT_EQ(0u, file.CountCalls(zutest::CallKind::Read));
}

TEST_F(AudioTrack, RepeatedTimestampsLastOneFrameEach) {
    struct Case {
        uint16_t version, frameSize;
        uint32_t bytesPerMinute, frameMs;
    };
    const Case cases[] = {
        {5, 60, 600000, 6},
        {4, 20, 96000, 12},  // 12.5 ms, truncated
        // F x 60 000 does not fit in 31 bits: the duration is still exact.
        {5, 60000, 7, 514285714},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "F=" << c.frameSize << " bpm=" << c.bytesPerMinute);
        if (c.version == 4) {
            zutest::Ra4Params p;
            p.frameSize = c.frameSize;
            p.bytesPerMinute = c.bytesPerMinute;
            MakeTrack(zutest::Ra4TypeSpecific(p));
        } else {
            zutest::Ra5Params p = zutest::CookParams(1);
            p.frameSize = c.frameSize;
            p.subPacketSize = c.frameSize;
            p.bytesPerMinute = c.bytesPerMinute;
            MakeTrack(zutest::Ra5TypeSpecific(p));
        }
        Feed(1000, 100, 10);
        Feed(1000, 200, 10);
        Feed(1000, 300, 10);
        Feed(5000, 400, 10);
        const uint32_t expected[] = {1000, 1000 + c.frameMs, 1000 + 2 * c.frameMs, 5000};
        for (uint32_t i = 0; i < 4; ++i) {
            SampleRecord r = {nullptr, 0, 0, 0, i};
            ASSERT_EQ(ERR_NONE, track->GetSampleByIndex(&r));
            EXPECT_EQ(expected[i], r.timestamp) << "entry " << i;
        }
        uint32_t byteRate = 0;
        ASSERT_EQ(ERR_NONE, track->GetParameter(PARAM_BYTE_RATE, &byteRate));
        EXPECT_EQ(c.bytesPerMinute / 60, byteRate);
    }
}

TEST_F(AudioTrack, MissingEntriesRetryUntilTheEnd) {
    MakeSinglePacketTrack();
    EXPECT_EQ(ERR_RETRY, SizeByIndex(0));
    SampleRecord byTime = {nullptr, 0, 0, 0, 0};
    EXPECT_EQ(ERR_RETRY, track->GetSampleByTime(&byTime));
    FeedTen();
    EXPECT_EQ(ERR_RETRY, SizeByIndex(10));
    track->FinishScan(true);
    EXPECT_EQ(ERR_END_OF_STREAM, SizeByIndex(10));
    EXPECT_EQ(ERR_END_OF_STREAM, SizeByIndex(0xFFFFFFFF));
    ExpectPacket(9, 9);
}

TEST_F(AudioTrack, ByTimeFindsTheFirstAtOrAfterAndTheNewestOnlyAtTheEnd) {
    MakeSinglePacketTrack();
    Feed(0, Offset(0), 40);
    SampleRecord r = {nullptr, 0, 0, 0, 77};
    EXPECT_EQ(ERR_RETRY, track->GetSampleByTime(&r));  // a lone entry is the newest
    EXPECT_EQ(0u, r.index);
    for (uint32_t i = 1; i < 10; ++i) Feed(i * 1000, Offset(i), 40 + i);

    const Fetched f = ByTime(2500);
    ASSERT_EQ(ERR_NONE, f.code);
    EXPECT_EQ(3u, f.record.index);
    EXPECT_EQ(2500u, f.record.timestamp);  // the requested time stays
    EXPECT_EQ(3000u, f.header.timestamp);
    EXPECT_EQ(FileBytes(Offset(3), 43), f.payload);
    EXPECT_EQ(0u, ByTime(0).record.index);
    EXPECT_EQ(8u, ByTime(8000).record.index);

    SampleRecord newest = {nullptr, 0, 9000, 0, 0};
    EXPECT_EQ(ERR_RETRY, track->GetSampleByTime(&newest));
    EXPECT_EQ(9u, newest.index);  // entries passed
    // Once the scan has ended the newest entry is final, and it is found.
    track->FinishScan(true);
    EXPECT_EQ(ERR_NONE, track->GetSampleByTime(&newest));
    EXPECT_EQ(9u, newest.index);
    newest.timestamp = 9001;
    EXPECT_EQ(ERR_FAILED, track->GetSampleByTime(&newest));
}

TEST_F(AudioTrack, ThrottleSpanIsSignedAndBoundedAt300000) {
    struct Case {
        const char* name;
        uint32_t head, next;
        bool waits;
    };
    const Case cases[] = {
        {"exactly the span", 1000, 301000, false},
        {"one past the span", 1000, 301001, true},
        {"timestamps restart", 400000, 10, false},
        {"the clock wraps by a little", 0xFFFFFF00u, 0x1000, false},
        {"the clock wraps past the span", 0xFFFFFF00u, 0xFFFFFF00u + 300001u, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MakeSinglePacketTrack();
        reader.waits = 0;
        reader.waitAnswer = false;  // one pass, then append anyway
        Feed(c.head, 100, 10);
        Feed(c.next, 200, 10);
        EXPECT_EQ(c.waits ? 1 : 0, reader.waits.load());
        uint32_t tail = 0;
        ASSERT_TRUE(track->TailTimestamp(&tail));
        EXPECT_EQ(c.next, tail);
    }
}

// Given back: only what lies before the first of the consumed entry and the
// cursor. Indices stay absolute afterwards.
TEST_F(AudioTrack, ThrottleGivesBackBeforeConsumedAndCursor) {
    MakeSinglePacketTrack();
    FeedTen();
    ExpectPacket(6, 6);  // consumed and cursor at 6
    // A by-time size query puts the cursor back at 3.
    SampleRecord query = {nullptr, 0, 3000, 0, 0};
    ASSERT_EQ(ERR_NONE, track->GetSampleByTime(&query));
    ASSERT_EQ(3u, query.index);

    AllowWaits(2);
    Feed(400000, 8000, 20);
    EXPECT_EQ(2, reader.waits.load());
    EXPECT_EQ(ERR_FAILED, SizeByIndex(0));
    EXPECT_EQ(ERR_FAILED, SizeByIndex(2));
    ExpectPacket(3, 3);
    ExpectPacket(9, 9);
    const Fetched last = ByIndex(10);
    ASSERT_EQ(ERR_NONE, last.code);
    EXPECT_EQ(400000u, last.header.timestamp);
    EXPECT_EQ(FileBytes(8000, 20), last.payload);

    // Consuming further lets the next wait give back up to the new cursor;
    // by time, indices count from the same origin.
    ExpectPacket(8, 8);
    AllowWaits(2);
    Feed(401000, 8100, 20);
    EXPECT_EQ(ERR_FAILED, SizeByIndex(7));
    ExpectPacket(8, 8);
    EXPECT_EQ(9u, ByTime(9000).record.index);
}

// Before the caller has consumed anything nothing goes back, whatever the
// seek target: after a seek the queue begins at the landing, all of it
// wanted. The throttle waits instead; once something is consumed, what lies
// before it goes.
TEST_F(AudioTrack, NothingGoesBackBeforeItIsConsumed) {
    MakeSinglePacketTrack();
    reader.SetSeekTarget(250000);
    for (uint32_t i = 0; i < 4; ++i) Feed(i * 100000, Offset(i), 40 + i);
    AllowWaits(3);
    Feed(300001, 8000, 20);
    EXPECT_EQ(3, reader.waits.load());
    ExpectPacket(0, 0);

    MakeSinglePacketTrack();
    for (uint32_t i = 0; i < 4; ++i) Feed(i * 100000, Offset(i), 40 + i);
    ASSERT_EQ(ERR_NONE, ByIndex(1).code);
    AllowWaits(2);
    Feed(300001, 8000, 20);
    EXPECT_EQ(ERR_FAILED, SizeByIndex(0));
    EXPECT_EQ(100000u, ByIndex(1).header.timestamp);
}

// Once the caller has consumed the newest queued entry, waiting cannot make
// room: the entry it needs next is the one being appended. A step of any
// size forward then goes in without a wait; a step back never waits.
TEST_F(AudioTrack, ThrottleAppendsALongStepOnceTheCallerHasTheTail) {
    MakeSinglePacketTrack();
    Feed(0, Offset(0), 40);
    Feed(1000, Offset(1), 41);
    ASSERT_EQ(ERR_NONE, ByIndex(1).code);
    AllowWaits(100);
    Feed(400000, 8000, 20);
    EXPECT_EQ(0, reader.waits.load()) << "nothing to wait for";
    EXPECT_EQ(ERR_FAILED, SizeByIndex(0));
    EXPECT_EQ(400000u, ByIndex(2).header.timestamp);
    AllowWaits(100);
    Feed(500, 8100, 20);  // back in time
    EXPECT_EQ(0, reader.waits.load());
    EXPECT_EQ(500u, ByIndex(3).header.timestamp);
}

// A retry or a failure moves nothing: the throttle that follows still gives
// back only what lies before the last delivered sample, and the same
// request then delivers the clean bytes.
TEST_F(AudioTrack, FailedReadsLeaveConsumedAndCursorInPlace) {
    struct Case {
        const char* name;
        FaultPlan fault;
        uint32_t code;
    };
    const Case cases[] = {
        {"seek asks to retry", {1, 1, CALLBACK_RETRY, FaultTarget::Seek}, ERR_RETRY},
        {"read asks to retry", {1, 1, CALLBACK_RETRY, FaultTarget::Read}, ERR_RETRY},
        {"read fails", {1, UINT32_MAX, -1, FaultTarget::Read}, ERR_END_OF_STREAM},
        {"seek fails", {1, UINT32_MAX, -1, FaultTarget::Seek}, ERR_END_OF_STREAM},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MakeSinglePacketTrack();
        FeedTen();
        ExpectPacket(3, 3);
        file.SetFault(c.fault);
        std::vector<uint8_t> buffer(200);
        SampleRecord r = {buffer.data(), 0, 0, 0, 7};
        EXPECT_EQ(c.code, track->GetSampleByIndex(&r));
        file.ClearFault();
        AllowWaits(2);
        Feed(400000, 8000, 20);
        EXPECT_EQ(ERR_FAILED, SizeByIndex(2));
        ExpectPacket(3, 3);
        ExpectPacket(7, 7);
    }
}

TEST_F(AudioTrack, ShortReadIsTheEndAndTheSampleStays) {
    MakeSinglePacketTrack();
    FeedTen();
    Feed(10000, kFileBytes - 10, 40);  // runs past the end of the file
    file.SetReadLimit(20);
    EXPECT_EQ(ERR_END_OF_STREAM, ByIndex(0).code);
    file.SetReadLimit(0);
    ExpectPacket(0, 0);
    EXPECT_EQ(ERR_END_OF_STREAM, ByIndex(10).code);
    EXPECT_EQ(ERR_END_OF_STREAM, ByIndex(10).code);  // still queued, still short
}

TEST_F(AudioTrack, NextSampleDeliversAndRemovesInOrder) {
    MakeSinglePacketTrack();
    SampleRecord r = {nullptr, 0, 0, 0, 0};
    EXPECT_EQ(Status::NotYet, track->NextSample(&r));
    for (uint32_t i = 0; i < 3; ++i) Feed(i * 1000, Offset(i), 40 + i);
    auto next = [this](SampleRecord* s) { return track->NextSample(s); };

    // A read that asks to retry leaves the sample queued.
    file.SetFault({1, 1, CALLBACK_RETRY, FaultTarget::Read});
    std::vector<uint8_t> buffer(100);
    SampleRecord first = {buffer.data(), 0, 0, 0, 0};
    EXPECT_EQ(Status::Retry, track->NextSample(&first));
    file.ClearFault();

    // FetchWith's size query would remove the sample, so fetch directly.
    first = {buffer.data(), 0, 0, 0, 0};
    ASSERT_EQ(Status::Done, next(&first));
    EXPECT_EQ(0u, first.timestamp);
    EXPECT_EQ(sizeof(AudioSampleHeader) + 40, first.size);
    EXPECT_EQ(FileBytes(Offset(0), 40),
              std::vector<uint8_t>(buffer.begin() + sizeof(AudioSampleHeader),
                                   buffer.begin() + sizeof(AudioSampleHeader) + 40));
    // A null buffer reports the size and skips the sample.
    SampleRecord skip = {nullptr, 0, 0, 0, 0};
    ASSERT_EQ(Status::Done, next(&skip));
    EXPECT_EQ(sizeof(AudioSampleHeader) + 41, skip.size);
    EXPECT_EQ(1000u, skip.timestamp);
    SampleRecord third = {buffer.data(), 0, 0, 0, 0};
    ASSERT_EQ(Status::Done, next(&third));
    EXPECT_EQ(2000u, third.timestamp);
    EXPECT_EQ(Status::NotYet, next(&third));
    EXPECT_FALSE(track->TailTimestamp(nullptr));
    // The base moved with the removals: index 2 is gone, 3 is the next one.
    EXPECT_EQ(ERR_FAILED, SizeByIndex(2));
    Feed(3000, Offset(3), 43);
    ExpectPacket(3, 3);
}

TEST_F(AudioTrack, ResetEmptiesTheQueueAndRestartsTheIndices) {
    MakeSinglePacketTrack();
    FeedTen();
    ExpectPacket(5, 5);
    AllowWaits(2);
    Feed(400000, 8000, 20);
    ASSERT_EQ(ERR_FAILED, SizeByIndex(0));
    track->FinishScan(true);
    track->Reset();
    EXPECT_FALSE(track->TailTimestamp(nullptr));
    EXPECT_EQ(zurealread::kNoTimestamp, track->lastTimestamp.load());
    EXPECT_FALSE(track->endOfData.load());
    EXPECT_EQ(ERR_RETRY, SizeByIndex(0));
    for (uint32_t i = 4; i < 6; ++i) Feed(i * 1000, Offset(i), 40 + i);
    ExpectPacket(0, 4);
    ExpectPacket(1, 5);
}

TEST_F(AudioTrack, TimeMark) {
    MakeSinglePacketTrack();
    uint32_t mark = 0xFFFF;
    ASSERT_EQ(ERR_NONE, track->SetParameter(PARAM_TIME_MARK, 0));
    ASSERT_EQ(ERR_NONE, track->GetParameter(PARAM_TIME_MARK, &mark));
    EXPECT_EQ(0u, mark);  // empty queue
    FeedTen();
    ASSERT_EQ(ERR_NONE, track->SetParameter(PARAM_TIME_MARK, 0));
    ASSERT_EQ(ERR_NONE, track->GetParameter(PARAM_TIME_MARK, &mark));
    EXPECT_EQ(9000u, mark);
    ASSERT_EQ(ERR_NONE, track->SetParameter(PARAM_TIME_MARK, 2));
    ASSERT_EQ(ERR_NONE, track->GetParameter(PARAM_TIME_MARK, &mark));
    EXPECT_EQ(9000u, mark);
    ASSERT_EQ(ERR_NONE, track->SetParameter(PARAM_TIME_MARK, 1));
    ASSERT_EQ(ERR_NONE, track->GetParameter(PARAM_TIME_MARK, &mark));
    EXPECT_EQ(0u, mark);
    EXPECT_EQ(ERR_WRONG_PARAM_ID, track->SetParameter(PARAM_AUDIO_CHANNELS, 0));
}

TEST_F(AudioTrack, DisabledTrackQueuesNothing) {
    MakeSinglePacketTrack();
    ASSERT_EQ(ERR_NONE, track->SetParameter(PARAM_DISABLE_TRACK, 0));
    FeedTen();
    EXPECT_FALSE(track->TailTimestamp(nullptr));
    EXPECT_EQ(ERR_RETRY, SizeByIndex(0));
    SampleRecord r = {nullptr, 0, 0, 0, 0};
    EXPECT_EQ(ERR_RETRY, track->GetSampleByTime(&r));
    track->FinishScan(true);
    EXPECT_EQ(ERR_END_OF_STREAM, SizeByIndex(0));
    EXPECT_EQ(ERR_FAILED, track->GetSampleByTime(&r));
    uint32_t channels = 0;
    EXPECT_EQ(ERR_NONE, track->GetParameter(PARAM_AUDIO_CHANNELS, &channels));
    EXPECT_EQ(2u, channels);
}

TEST_F(AudioTrack, NullRecordsAreRefused) {
    MakeSinglePacketTrack();
    FeedTen();
    EXPECT_EQ(ERR_INVALID_ARG, track->GetSampleByIndex(nullptr));
    EXPECT_EQ(ERR_INVALID_ARG, track->GetSampleByTime(nullptr));
    EXPECT_EQ(Status::Refused, track->NextSample(nullptr));
    EXPECT_EQ(ERR_INVALID_ARG, track->GetInfo(nullptr));
    EXPECT_EQ(ERR_INVALID_ARG, track->GetParameter(PARAM_DURATION, nullptr));
    EXPECT_EQ(ERR_INVALID_ARG, track->GetParameter(PARAM_TIME_MARK, nullptr));
    EXPECT_EQ(ERR_INVALID_ARG, track->GetParameter(PARAM_CODEC_HEADER, nullptr));
    EXPECT_EQ(0, track->IsKeyFrame(0));
    EXPECT_EQ(0, track->NextKeyFrame(0, 1));
    ExpectPacket(0, 0);  // nothing moved
}

}  // namespace

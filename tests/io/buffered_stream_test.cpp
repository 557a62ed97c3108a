#include "io/buffered_stream.h"
#include "io/byte_cursor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "io/stream_trace.h"
#include "support/memory_file.h"

namespace {

using zurealread::BufferedStream;
using zurealread::kStreamWindowBytes;
using zutest::CallKind;
using zutest::FaultPlan;
using zutest::FaultTarget;
using zutest::MemoryFile;
using zutest::PatternByte;
using zutest::PatternFile;
using zutest::Trace;

// A stream over its own handle on a pattern file, with the calls recorded
// from the first stream operation on.
class StreamTest : public ::testing::Test {
protected:
    void Make(uint32_t fileSize) {
        file = std::make_unique<MemoryFile>(PatternFile(fileSize));
        handle = MemoryFile::Operations()->open(file->Name(), OPEN_MODE_SCANNER);
        ASSERT_NE(nullptr, handle);
        file->ClearCalls();
    }
    bool Init(uint32_t start = 0) {
        return stream.Init(handle, MemoryFile::Operations(), start, kStreamWindowBytes);
    }
    std::string Calls() const { return Trace(file->Calls()); }
    // True when out holds the file's bytes from offset on.
    static bool Matches(const std::vector<uint8_t>& out, uint32_t offset) {
        for (size_t i = 0; i < out.size(); ++i) {
            if (out[i] != PatternByte(static_cast<uint32_t>(offset + i))) return false;
        }
        return true;
    }

    std::unique_ptr<MemoryFile> file;
    void* handle = nullptr;
    BufferedStream stream;
};

TEST_F(StreamTest, InitAtZeroCostsNothingAndTheFirstReadFillsOneWindow) {
    Make(100000);
    ASSERT_TRUE(Init());
    EXPECT_EQ("", Calls());
    std::vector<uint8_t> out(4);
    ASSERT_TRUE(stream.Read(out.data(), 4));
    EXPECT_EQ("read 32768 got 32768", Calls());
    EXPECT_TRUE(Matches(out, 0));
    // Everything else in the window is served without a callback.
    out.resize(32000);
    ASSERT_TRUE(stream.Read(out.data(), 32000));
    EXPECT_TRUE(Matches(out, 4));
    EXPECT_EQ(1u, file->CountCalls(CallKind::Read));
    EXPECT_EQ(32004u, stream.Position());
}

TEST_F(StreamTest, InitElsewhereSeeksAndFills) {
    Make(100000);
    ASSERT_TRUE(Init(1000));
    EXPECT_EQ("seek 1000 begin ok; read 32768 got 32768", Calls());
    uint32_t value = 0;
    ASSERT_TRUE(stream.ReadU32(value));
    EXPECT_EQ(zurealread::LoadU32BE(file->Bytes().data() + 1000), value);
}

TEST_F(StreamTest, InitRefusesWhatItCannotUse) {
    Make(1000);
    EXPECT_FALSE(stream.Init(nullptr, MemoryFile::Operations(), 0, kStreamWindowBytes));
    EXPECT_FALSE(stream.Init(handle, nullptr, 0, kStreamWindowBytes));
    EXPECT_FALSE(stream.Init(handle, MemoryFile::Operations(), 0, 0));
    EXPECT_EQ("", Calls());
}

// Reads that leave the window: how many bytes go straight to the caller and
// how many through the refilled window.
struct LeaveWindowCase {
    const char* name;
    uint32_t consumedBefore;  // bytes read first (0: the window was never filled)
    uint32_t length;
    const char* calls;  // of the second read only
    uint32_t windowPos;
};

TEST_F(StreamTest, ReadsLeavingTheWindowGoDirectInWholeWindowsThenRefill) {
    const LeaveWindowCase kCases[] = {
        {"100 000 bytes, window exhausted", 32768, 100000,
         "read 98304 got 98304; read 32768 got 32768", 1696},
        {"65 536 bytes, window exhausted", 32768, 65536,
         "read 32768 got 32768; read 32768 got 32768", 32768},
        {"exactly one window: refill only", 32768, 32768, "read 32768 got 32768", 32768},
        {"one window and a byte", 32768, 32769, "read 32768 got 32768; read 32768 got 32768", 1},
        {"768 bytes still held", 32000, 100000, "read 98304 got 98304; read 32768 got 32768", 928},
        {"a few bytes past the window's end", 32760, 20, "read 32768 got 32768", 12},
    };
    for (const LeaveWindowCase& c : kCases) {
        SCOPED_TRACE(c.name);
        Make(300000);
        ASSERT_TRUE(Init());
        std::vector<uint8_t> first(c.consumedBefore);
        ASSERT_TRUE(stream.Read(first.data(), c.consumedBefore));
        file->ClearCalls();
        std::vector<uint8_t> out(c.length);
        ASSERT_TRUE(stream.Read(out.data(), c.length));
        EXPECT_EQ(c.calls, Calls());
        EXPECT_EQ(c.windowPos, stream.WindowPos());
        EXPECT_EQ(c.consumedBefore + c.length, stream.Position());
        EXPECT_TRUE(Matches(out, c.consumedBefore));
        // The next byte follows on, from the refilled window while it holds
        // more (without a callback), else from the next refill.
        uint8_t next = 0;
        ASSERT_TRUE(stream.ReadU8(next));
        EXPECT_EQ(PatternByte(c.consumedBefore + c.length), next);
        if (c.windowPos < kStreamWindowBytes) {
            EXPECT_EQ(c.calls, Calls());
        }
    }
}

TEST_F(StreamTest, SeekInsideTheWindowOrToItsEndMakesNoCallback) {
    Make(100000);
    ASSERT_TRUE(Init());
    std::vector<uint8_t> out(100);
    ASSERT_TRUE(stream.Read(out.data(), 100));
    file->ClearCalls();

    ASSERT_TRUE(stream.Seek(10));  // backwards, still inside
    uint8_t b = 0;
    ASSERT_TRUE(stream.ReadU8(b));
    EXPECT_EQ(PatternByte(10), b);
    EXPECT_EQ("", Calls());

    ASSERT_TRUE(stream.Seek(32768));  // the window's end
    EXPECT_EQ("", Calls());
    EXPECT_EQ(32768u, stream.Position());
    // The refill continues from the handle's own position, with no seek.
    ASSERT_TRUE(stream.Read(out.data(), 100));
    EXPECT_EQ("read 32768 got 32768", Calls());
    EXPECT_TRUE(Matches(out, 32768));
}

TEST_F(StreamTest, SeekOutsideTheWindowRepositionsAndRefills) {
    Make(100000);
    ASSERT_TRUE(Init());
    uint8_t b = 0;
    ASSERT_TRUE(stream.ReadU8(b));
    file->ClearCalls();
    ASSERT_TRUE(stream.Seek(50000));
    EXPECT_EQ("seek 50000 begin ok; read 32768 got 32768", Calls());
    ASSERT_TRUE(stream.ReadU8(b));
    EXPECT_EQ(PatternByte(50000), b);
    file->ClearCalls();
    ASSERT_TRUE(stream.Seek(49999));  // one byte before the new window
    EXPECT_EQ("seek 49999 begin ok; read 32768 got 32768", Calls());
    ASSERT_TRUE(stream.ReadU8(b));
    EXPECT_EQ(PatternByte(49999), b);
}

TEST_F(StreamTest, SkipMovesTheHandleWithOneRelativeSeekForWholeWindows) {
    struct Case {
        const char* name;
        uint32_t skip;  // after a 4-byte read from offset 0
        const char* calls;
    } const kCases[] = {
        {"inside the window", 30000, ""},
        {"to the window's end", 32764, ""},
        {"less than a window beyond it", 40000, "read 32768 got 32768"},
        {"exactly a window beyond it", 65532, "read 32768 got 32768"},
        {"more than a window beyond it", 100000, "seek 65536 current ok; read 32768 got 32768"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        Make(300000);
        ASSERT_TRUE(Init());
        uint32_t word = 0;
        ASSERT_TRUE(stream.ReadU32(word));
        file->ClearCalls();
        ASSERT_TRUE(stream.Skip(c.skip));
        EXPECT_EQ(c.calls, Calls());
        EXPECT_EQ(4 + c.skip, stream.Position());
        uint8_t b = 0;
        ASSERT_TRUE(stream.ReadU8(b));
        EXPECT_EQ(PatternByte(4 + c.skip), b);
    }
}

// Ensure keeps what the window holds and reads on from its end: one read
// of what the window lacks, no seek, and the bytes come out in order.
TEST_F(StreamTest, EnsureReadsOnWithoutSeekingOrReadingTwice) {
    Make(100000);
    ASSERT_TRUE(Init());
    ASSERT_TRUE(stream.Skip(30000));
    uint8_t b = 0;
    ASSERT_TRUE(stream.ReadU8(b));  // fills the first window
    file->ClearCalls();
    ASSERT_TRUE(stream.Ensure(100));  // held: 2767 bytes
    EXPECT_EQ("", Calls());
    ASSERT_TRUE(stream.Ensure(5000));
    EXPECT_EQ("read 30001 got 30001", Calls());
    const uint8_t* p = stream.Peek(5000);
    ASSERT_NE(nullptr, p);
    EXPECT_TRUE(Matches(std::vector<uint8_t>(p, p + 5000), 30001));
    // On from the refilled window's end, still sequential.
    ASSERT_TRUE(stream.Skip(kStreamWindowBytes));
    ASSERT_TRUE(stream.ReadU8(b));
    EXPECT_EQ(PatternByte(30001 + kStreamWindowBytes), b);
    EXPECT_EQ("read 30001 got 30001; read 32768 got 32768", Calls());
    // More than the window can hold, or more than the file has: false.
    EXPECT_FALSE(stream.Ensure(kStreamWindowBytes + 1));
    ASSERT_TRUE(stream.Seek(99990));
    EXPECT_FALSE(stream.Ensure(20));
    EXPECT_TRUE(stream.Ensure(10));
}

TEST_F(StreamTest, SkipPastTheEndSucceedsAndTheNextReadFails) {
    Make(40000);
    ASSERT_TRUE(Init());
    uint32_t word = 0;
    ASSERT_TRUE(stream.ReadU32(word));
    ASSERT_TRUE(stream.Skip(45000));  // the refill finds 7232 bytes, fewer than needed
    EXPECT_EQ(45004u, stream.Position());
    uint8_t b = 0;
    EXPECT_FALSE(stream.ReadU8(b));
    EXPECT_FALSE(stream.Skip(1));
    EXPECT_EQ(45004u, stream.Position());
    // A Seek back into the file recovers.
    ASSERT_TRUE(stream.Seek(39999));
    ASSERT_TRUE(stream.ReadU8(b));
    EXPECT_EQ(PatternByte(39999), b);
    EXPECT_FALSE(stream.ReadU8(b));  // that was the last byte
}

TEST_F(StreamTest, ShortDeliveriesFailTheReadAndLaterReads) {
    struct Case {
        const char* name;
        uint32_t fileSize;
        uint32_t length;  // read after the first window is used up
        const char* calls;
    } const kCases[] = {
        {"direct read short", 50000, 40000, "read 32768 got 17232"},
        {"refill short of what is missing", 40000, 10000, "read 32768 got 7232"},
        {"refill finds nothing", 32768, 1, "read 32768 fail"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        Make(c.fileSize);
        ASSERT_TRUE(Init());
        std::vector<uint8_t> out(c.length > 32768 ? c.length : 32768);
        ASSERT_TRUE(stream.Read(out.data(), 32768));
        file->ClearCalls();
        EXPECT_FALSE(stream.Read(out.data(), c.length));
        EXPECT_EQ(c.calls, Calls());
        EXPECT_EQ(32768u, stream.Position());
        // Overrun: reads fail without calling the host, until a Seek.
        uint8_t b = 0;
        EXPECT_FALSE(stream.ReadU8(b));
        EXPECT_FALSE(stream.Read(out.data(), 2));
        EXPECT_EQ(c.calls, Calls());
        ASSERT_TRUE(stream.Seek(100));
        ASSERT_TRUE(stream.ReadU8(b));
        EXPECT_EQ(PatternByte(100), b);
    }
}

TEST_F(StreamTest, FailedSeekKeepsThePositionAndBlocksReads) {
    Make(100000);
    ASSERT_TRUE(Init());
    uint8_t b = 0;
    ASSERT_TRUE(stream.ReadU8(b));
    file->SetFault({1, UINT32_MAX, -1, FaultTarget::Seek});
    file->ClearCalls();
    EXPECT_FALSE(stream.Seek(60000));
    EXPECT_EQ("seek 60000 begin fail", Calls());
    EXPECT_EQ(1u, stream.Position());
    EXPECT_FALSE(stream.ReadU8(b));
    file->ClearFault();
    ASSERT_TRUE(stream.Seek(60000));
    ASSERT_TRUE(stream.ReadU8(b));
    EXPECT_EQ(PatternByte(60000), b);
}

// The pauses the stream asked for before repeating a retried callback, and
// a flag a pause may set (a stop arriving while the stream waits).
std::vector<uint32_t> pauses;
std::atomic<bool>* setDuringPause = nullptr;
void RecordPause(uint32_t ms) noexcept {
    pauses.push_back(ms);
    if (setDuringPause != nullptr) setDuringPause->store(true);
}

TEST_F(StreamTest, RetryAnswersAreRepeatedAfterAPause) {
    Make(300000);
    stream.SetRetryPause(&RecordPause);
    pauses.clear();
    ASSERT_TRUE(Init());
    file->SetFault({1, 3, CALLBACK_RETRY, FaultTarget::Read});
    std::vector<uint8_t> out(4);
    ASSERT_TRUE(stream.Read(out.data(), 4));
    EXPECT_EQ("read 32768 retry; read 32768 retry; read 32768 retry; read 32768 got 32768",
              Calls());
    EXPECT_TRUE(Matches(out, 0));
    EXPECT_EQ((std::vector<uint32_t>{1, 1, 1}), pauses);

    file->ClearCalls();
    pauses.clear();
    file->SetFault({1, 2, CALLBACK_RETRY, FaultTarget::Seek});
    ASSERT_TRUE(stream.Seek(70000));
    EXPECT_EQ("seek 70000 begin retry; seek 70000 begin retry; seek 70000 begin ok; "
              "read 32768 got 32768",
              Calls());
    EXPECT_EQ((std::vector<uint32_t>{1, 1}), pauses);

    file->ClearCalls();
    pauses.clear();
    file->SetFault({1, 1, CALLBACK_RETRY, FaultTarget::Seek});
    ASSERT_TRUE(stream.Skip(32768 + 40000));
    EXPECT_EQ("seek 32768 current retry; seek 32768 current ok; read 32768 got 32768", Calls());
    EXPECT_EQ((std::vector<uint32_t>{1}), pauses);
    uint8_t b = 0;
    ASSERT_TRUE(stream.ReadU8(b));
    EXPECT_EQ(PatternByte(70000 + 72768), b);
}

TEST_F(StreamTest, SetCancelFlagEndsTheRetryLoopWithFailure) {
    Make(100000);
    std::atomic<bool> cancel{true};
    stream.SetCancelFlag(&cancel);
    stream.SetRetryPause(&RecordPause);
    pauses.clear();
    ASSERT_TRUE(Init());
    file->SetFault({1, UINT32_MAX, CALLBACK_RETRY, FaultTarget::SeekOrRead});
    uint8_t b = 0;
    EXPECT_FALSE(stream.ReadU8(b));
    EXPECT_EQ("read 32768 retry", Calls());
    file->ClearCalls();
    EXPECT_FALSE(stream.Seek(90000));
    EXPECT_EQ("seek 90000 begin retry", Calls());
    EXPECT_TRUE(pauses.empty()) << "a stop set before the retry waits for nothing";

    // A stop that comes during the pause: no further call.
    cancel.store(false);
    file->ClearCalls();
    setDuringPause = &cancel;
    EXPECT_FALSE(stream.Seek(90000));
    setDuringPause = nullptr;
    EXPECT_EQ("seek 90000 begin retry", Calls());
    EXPECT_EQ((std::vector<uint32_t>{1}), pauses);

    // With the flag clear the same stream waits out a few retries.
    cancel.store(false);
    file->SetFault({1, 2, CALLBACK_RETRY, FaultTarget::SeekOrRead});
    ASSERT_TRUE(stream.Seek(90000));
    ASSERT_TRUE(stream.ReadU8(b));
    EXPECT_EQ(PatternByte(90000), b);
}

TEST_F(StreamTest, BigEndianReadsAcrossTheWindowEdge) {
    Make(100000);
    ASSERT_TRUE(Init());
    std::vector<uint8_t> skip(32766);
    ASSERT_TRUE(stream.Read(skip.data(), skip.size()));
    const uint8_t* bytes = file->Bytes().data();
    uint32_t word = 0;
    ASSERT_TRUE(stream.ReadU32(word));  // two bytes held, two from the refill
    EXPECT_EQ(zurealread::LoadU32BE(bytes + 32766), word);
    uint16_t half = 0;
    ASSERT_TRUE(stream.ReadU16(half));
    EXPECT_EQ(bytes[32770] << 8 | bytes[32771], half);
    EXPECT_EQ(2u, file->CountCalls(CallKind::Read));
    EXPECT_EQ(32772u, stream.Position());
}

TEST_F(StreamTest, BytesSinceMark) {
    Make(1000);
    ASSERT_TRUE(Init());
    uint32_t since = 77;
    EXPECT_FALSE(stream.BytesSinceMark(&since));
    EXPECT_EQ(77u, since);
    ASSERT_TRUE(stream.Skip(10));
    stream.SetMark();
    EXPECT_TRUE(stream.BytesSinceMark(nullptr));
    uint8_t b[25];
    ASSERT_TRUE(stream.Read(b, 25));
    ASSERT_TRUE(stream.Skip(5));
    EXPECT_TRUE(stream.BytesSinceMark(&since));
    EXPECT_EQ(30u, since);
}

TEST_F(StreamTest, ReleasedStreamReadsNothing) {
    Make(1000);
    ASSERT_TRUE(Init());
    uint8_t b = 0;
    ASSERT_TRUE(stream.ReadU8(b));
    file->ClearCalls();
    stream.Release();
    EXPECT_FALSE(stream.HasWindow());
    EXPECT_EQ(1u, stream.Position());
    uint32_t word = 0;
    EXPECT_FALSE(stream.ReadU8(b));
    EXPECT_FALSE(stream.ReadU32(word));
    EXPECT_FALSE(stream.Skip(3000));
    EXPECT_FALSE(stream.Seek(500));
    EXPECT_EQ("", Calls());
}

// Every stream operation of a short walk, with the k-th callback answering
// a fault. A retry must change nothing that the caller sees; a failure must
// stop the walk with the bytes of a clean run up to that point.
struct Walk {
    bool ok = true;
    std::vector<uint8_t> out;
};

Walk RunWalk(void* handle) {
    Walk w;
    BufferedStream s;
    auto read = [&](uint32_t n) {
        std::vector<uint8_t> buf(n);
        if (!s.Read(buf.data(), n)) return false;
        w.out.insert(w.out.end(), buf.begin(), buf.end());
        return true;
    };
    auto u32 = [&] {
        uint32_t v = 0;
        if (!s.ReadU32(v)) return false;
        for (int shift = 24; shift >= 0; shift -= 8) w.out.push_back(uint8_t(v >> shift));
        return true;
    };
    auto note = [&](bool done) {
        // A skip or seek that succeeded leaves a marker, so that a walk that
        // dropped one cannot produce the same bytes.
        if (done) w.out.push_back(0xAA);
        return done;
    };
    w.ok = s.Init(handle, MemoryFile::Operations(), 100, kStreamWindowBytes) && u32() &&
           read(50000) && note(s.Skip(70000)) && u32() && note(s.Seek(10)) && read(40000) &&
           note(s.Skip(5)) && u32() && note(s.Seek(150000)) && read(10);
    return w;
}

TEST(StreamFaults, EveryCallbackFaultIsRetriedOrEndsTheWalkCleanly) {
    MemoryFile file(PatternFile(200000));
    const FileOperations* ops = MemoryFile::Operations();
    void* handle = ops->open(file.Name(), OPEN_MODE_SCANNER);
    ASSERT_NE(nullptr, handle);
    const Walk clean = RunWalk(handle);
    ASSERT_TRUE(clean.ok);
    const uint32_t cleanCalls = file.CountedCalls();
    ASSERT_GE(cleanCalls, 8u);

    struct Mode {
        const char* name;
        uint32_t count;
        int32_t answer;
    } const kModes[] = {
        {"retry once", 1, CALLBACK_RETRY},
        {"retry three times", 3, CALLBACK_RETRY},
        {"fail once", 1, -1},
        {"fail for ever", UINT32_MAX, -1},
    };
    for (const Mode& m : kModes) {
        for (uint32_t k = 1;; ++k) {
            SCOPED_TRACE(std::string(m.name) + " at call " + std::to_string(k));
            file.SetFault({k, m.count, m.answer, FaultTarget::SeekOrRead});
            const Walk w = RunWalk(handle);
            const bool reached = file.CountedCalls() >= k;
            if (m.answer == CALLBACK_RETRY) {
                EXPECT_TRUE(w.ok);
                EXPECT_EQ(clean.out, w.out);
                if (reached) {
                    EXPECT_EQ(cleanCalls + m.count, file.CountedCalls());
                }
            } else if (reached) {
                EXPECT_FALSE(w.ok);
                ASSERT_LE(w.out.size(), clean.out.size());
                EXPECT_TRUE(std::equal(w.out.begin(), w.out.end(), clean.out.begin()));
            }
            if (!reached) break;
        }
    }
}

}  // namespace

/*
 * Drives a reader through open, positioned read, close and destruction against an in-memory file,
 * and checks both the status returned and the exact host callbacks made. A bare subclass makes the
 * abstract reader usable and exposes a probe for its lock. Most checks clear the recorded calls
 * after opening, so that a trace starts at the operation under test. The later tests swap in
 * callbacks of their own, either to accept any name or to look at the lock from inside a read, and
 * the last one has two threads share a single reader.
 */
#include "io/reader_base.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "io/stream_trace.h"
#include "support/memory_file.h"

namespace {

using zurealread::ReaderBase;
using zurealread::Status;
using zutest::CallKind;
using zutest::FaultPlan;
using zutest::FaultTarget;
using zutest::MemoryFile;
using zutest::PatternByte;
using zutest::PatternFile;
using zutest::Trace;

// ReaderBase alone: the slots a concrete reader supplies do nothing here.
class BaseOnly : public ReaderBase {
public:
    uint32_t SetParameter(uint32_t, uintptr_t) noexcept override { return ERR_WRONG_PARAM_ID; }
    uint32_t GetParameter(uint32_t, void*) noexcept override { return ERR_WRONG_PARAM_ID; }
    uint32_t GetTrack(int32_t, zurealread::MediaTrack**) noexcept override { return ERR_UNAVAILABLE; }
    uint32_t Reserved() noexcept override { return ERR_NONE; }

    // Whether a thread other than the caller's could take readLock now.
    bool LockFreeForOthers() {
        bool got = false;
        std::thread other([&] {
            // Tries rather than waits: the caller may hold the lock while it sits in join, so a
            // blocking entry would never return. A successful try is undone at once, which leaves
            // the lock as it was found.
            got = readLock.TryEnter();
            if (got) readLock.Leave();
        });
        // The join also orders the other thread's write to got before the read below.
        other.join();
        return got;
    }
};

// Copies up to the terminating zero, so that names compare by content and not by address. The name
// must not be null.
std::u16string NameOf(const uint16_t* name) {
    std::u16string s;
    while (*name) s.push_back(static_cast<char16_t>(*name++));
    return s;
}

TEST(ReaderBase, StartsClosedWithNoFile) {
    BaseOnly reader;
    EXPECT_EQ(u"No File", NameOf(reader.FileName()));
    EXPECT_EQ(nullptr, reader.Operations());
    EXPECT_EQ(nullptr, reader.FileHandle());
    uint8_t buffer[8];
    uint32_t length = 8;
    EXPECT_EQ(Status::Unreadable, reader.ReadAt(buffer, 0, &length));
    // With no file open the length is left as the caller passed it, unlike a failed callback,
    // which sets it to 0.
    EXPECT_EQ(8u, length);
    EXPECT_EQ(ERR_NONE, reader.Close());
}

TEST(ReaderBase, OpenStoresTableAndNameAndUsesReaderMode) {
    MemoryFile file(PatternFile(100));
    BaseOnly reader;
    ASSERT_EQ(ERR_NONE, reader.Open(file.Name(), MemoryFile::Operations()));
    // The whole trace is one open: opening neither seeks, reads nor asks for the size.
    EXPECT_EQ("open mode 4", Trace(file.Calls()));
    EXPECT_EQ(NameOf(file.Name()), NameOf(reader.FileName()));
    EXPECT_EQ(MemoryFile::Operations(), reader.Operations());
    EXPECT_NE(nullptr, reader.FileHandle());
}

TEST(ReaderBase, RefusedOrInvalidOpensKeepThePreviousState) {
    MemoryFile first(PatternFile(100));
    MemoryFile refusing(PatternFile(100));
    refusing.RefuseOpens(true);
    // A copy, because the fake's table is shared by every MemoryFile and is handed out as const.
    FileOperations noRead = *MemoryFile::Operations();
    noRead.read = nullptr;
    const uint16_t empty[] = {0};

    BaseOnly reader;
    ASSERT_EQ(ERR_NONE, reader.Open(first.Name(), MemoryFile::Operations()));
    // The state to be kept is a closed reader that still has its old name and table, so each
    // refused open below can be seen to have changed none of the three.
    reader.Close();
    first.ClearCalls();

    struct Case {
        const char* name;
        const uint16_t* fileName;
        const FileOperations* ops;
        uint32_t code;
        const char* refusingCalls;
    } const kCases[] = {
        {"null table", refusing.Name(), nullptr, ERR_INVALID_ARG, ""},
        {"table without read", refusing.Name(), &noRead, ERR_INVALID_ARG, ""},
        {"null name", nullptr, MemoryFile::Operations(), ERR_INVALID_ARG, ""},
        {"open refused", refusing.Name(), MemoryFile::Operations(), ERR_UNAVAILABLE,
         "open mode 4 refused"},
        {"unknown name", empty, MemoryFile::Operations(), ERR_UNAVAILABLE, ""},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        refusing.ClearCalls();
        EXPECT_EQ(c.code, reader.Open(c.fileName, c.ops));
        // An invalid argument must be caught before the host is called, so its trace is empty. An
        // unknown name does reach the open callback, but no file matches it and so none records
        // the call.
        EXPECT_EQ(c.refusingCalls, Trace(refusing.Calls()));
        EXPECT_EQ(nullptr, reader.FileHandle());
        EXPECT_EQ(NameOf(first.Name()), NameOf(reader.FileName()));
        EXPECT_EQ(MemoryFile::Operations(), reader.Operations());
    }
    // Cleared after the first open and close, this stays empty only if no refused open touched the
    // earlier file again.
    EXPECT_EQ("", Trace(first.Calls()));
}

// A host that opens any name, for names no MemoryFile has.
int gOpenCalls = 0;
void* OpenAny(const uint16_t*, int32_t) {
    ++gOpenCalls;
    // The handle needs just a non-null address that stays valid after the return; the callbacks
    // here never look at it.
    static int token;
    return &token;
}
int32_t SeekNothing(void*, uint32_t, int32_t) { return 0; }
int32_t ReadNothing(void*, void*, uint32_t, uint32_t*) { return 0; }
// The last three slots, size and close among them, are null, and Open is still expected to accept
// the table.
const FileOperations kAnyName = {OpenAny, SeekNothing, ReadNothing, nullptr, nullptr, nullptr};

TEST(ReaderBase, NamesOfUpTo259CharactersFitAndLongerOnesAreRefused) {
    std::vector<uint16_t> name(300, u'n');
    // The zero at index 259 leaves 259 characters, or 260 units with the terminator: the longest
    // name that fits.
    name[259] = 0;
    BaseOnly reader;
    gOpenCalls = 0;
    ASSERT_EQ(ERR_NONE, reader.Open(name.data(), &kAnyName));
    EXPECT_EQ(1, gOpenCalls);
    EXPECT_EQ(259u, NameOf(reader.FileName()).size());
    reader.Close();

    // 260 is the first length too long, and 299 is well past it. The buffer of 301 units has room
    // for the terminator in both cases.
    for (size_t length : {260u, 299u}) {
        SCOPED_TRACE(length);
        std::vector<uint16_t> longer(301, u'x');
        longer[length] = 0;
        EXPECT_EQ(ERR_INVALID_ARG, reader.Open(longer.data(), &kAnyName));
        EXPECT_EQ(1, gOpenCalls);  // refused before the host is asked
        EXPECT_EQ(std::u16string(259, u'n'), NameOf(reader.FileName()));
        EXPECT_EQ(nullptr, reader.FileHandle());
    }
}

TEST(ReaderBase, CloseClosesOnceAndKeepsTheName) {
    MemoryFile file(PatternFile(100));
    BaseOnly reader;
    ASSERT_EQ(ERR_NONE, reader.Open(file.Name(), MemoryFile::Operations()));
    EXPECT_EQ(ERR_NONE, reader.Close());
    // Closing again succeeds without a second callback, as the count of one close below shows.
    EXPECT_EQ(ERR_NONE, reader.Close());
    EXPECT_EQ(1u, file.CountCalls(CallKind::Close));
    EXPECT_EQ(0, file.OpenHandles());
    EXPECT_EQ(NameOf(file.Name()), NameOf(reader.FileName()));
    uint8_t buffer[4];
    uint32_t length = 4;
    EXPECT_EQ(Status::Unreadable, reader.ReadAt(buffer, 0, &length));
    EXPECT_EQ(4u, length);
    EXPECT_EQ(1u, file.CountCalls(CallKind::Close));
}

TEST(ReaderBase, DestructionClosesTheHandle) {
    MemoryFile file(PatternFile(100));
    {
        // The inner scope destroys the reader while the file is still alive to be asked about its
        // handles.
        BaseOnly reader;
        ASSERT_EQ(ERR_NONE, reader.Open(file.Name(), MemoryFile::Operations()));
    }
    EXPECT_EQ(0, file.OpenHandles());
    EXPECT_EQ(0, file.DoubleCloses());
}

// A retry from either callback comes back as Retry, and other failures as Unreadable, both with
// length 0. A failed seek ends the call before the read. A short read counts as success, so the
// caller has to look at the length: at position 950 of 1000 bytes, 50 of the 100 arrive. At 1000
// nothing is left, the fake reports a failure, and the result is Unreadable.
TEST(ReaderBase, ReadAtResultsAndLengths) {
    struct Case {
        const char* name;
        FaultPlan fault;
        uint32_t readLimit;
        uint32_t position;
        Status result;
        uint32_t length;  // on return; 100 were asked for
        const char* calls;
    } const kCases[] = {
        {"whole read", {}, 0, 500, Status::Done, 100, "seek 500 begin ok; read 100 got 100"},
        {"short read still succeeds", {}, 30, 500, Status::Done, 30,
         "seek 500 begin ok; read 100 got 30"},
        {"cut by the end of the file", {}, 0, 950, Status::Done, 50,
         "seek 950 begin ok; read 100 got 50"},
        {"nothing left", {}, 0, 1000, Status::Unreadable, 0, "seek 1000 begin ok; read 100 fail"},
        {"seek fails", {1, 1, -1, FaultTarget::Seek}, 0, 500, Status::Unreadable, 0,
         "seek 500 begin fail"},
        {"seek asks to retry", {1, 1, CALLBACK_RETRY, FaultTarget::Seek}, 0, 500, Status::Retry, 0,
         "seek 500 begin retry"},
        {"read fails", {1, 1, -1, FaultTarget::Read}, 0, 500, Status::Unreadable, 0,
         "seek 500 begin ok; read 100 fail"},
        {"read asks to retry", {1, 1, CALLBACK_RETRY, FaultTarget::Read}, 0, 500, Status::Retry, 0,
         "seek 500 begin ok; read 100 retry"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        // A new file and reader for each case, so no fault, limit or position carries over.
        MemoryFile file(PatternFile(1000));
        BaseOnly reader;
        ASSERT_EQ(ERR_NONE, reader.Open(file.Name(), MemoryFile::Operations()));
        file.ClearCalls();
        file.SetFault(c.fault);
        // A limit of 0 means no limit, as the whole read of 100 bytes shows.
        file.SetReadLimit(c.readLimit);
        // The filler makes bytes that were reported as delivered but not written stand out against
        // the pattern.
        std::vector<uint8_t> buffer(100, 0xEE);
        uint32_t length = 100;
        EXPECT_EQ(c.result, reader.ReadAt(buffer.data(), c.position, &length));
        EXPECT_EQ(c.length, length);
        EXPECT_EQ(c.calls, Trace(file.Calls()));
        for (uint32_t i = 0; i < c.length; ++i) {
            ASSERT_EQ(PatternByte(c.position + i), buffer[i]) << "at " << i;
        }
    }
}

// The callbacks of one ReadAt run with readLock held: from inside them, no
// other thread can take it.
BaseOnly* gProbedReader = nullptr;
std::vector<bool> gFreeInside;
int32_t ProbingSeek(void* h, uint32_t position, int32_t origin) {
    // Probes first, then forwards to the fake, so the read under test still completes as usual.
    gFreeInside.push_back(gProbedReader->LockFreeForOthers());
    return MemoryFile::Operations()->seek(h, position, origin);
}
int32_t ProbingRead(void* h, void* buffer, uint32_t count, uint32_t* delivered) {
    gFreeInside.push_back(gProbedReader->LockFreeForOthers());
    return MemoryFile::Operations()->read(h, buffer, count, delivered);
}

TEST(ReaderBase, ReadAtHoldsTheLockAcrossSeekAndRead) {
    MemoryFile file(PatternFile(1000));
    // Declared before the reader, which keeps the pointer it is given, so the table outlives it.
    FileOperations probing = *MemoryFile::Operations();
    probing.seek = ProbingSeek;
    probing.read = ProbingRead;
    BaseOnly reader;
    gProbedReader = &reader;
    gFreeInside.clear();
    ASSERT_EQ(ERR_NONE, reader.Open(file.Name(), &probing));
    // Shows that the probe can answer true; without this, the two false entries below could come
    // from a probe that always fails.
    EXPECT_TRUE(reader.LockFreeForOthers());
    uint8_t buffer[10];
    uint32_t length = 10;
    ASSERT_EQ(Status::Done, reader.ReadAt(buffer, 20, &length));
    // One entry from the seek and one from the read; a lock taken for only one of them would leave
    // a true here.
    EXPECT_EQ((std::vector<bool>{false, false}), gFreeInside);
    EXPECT_TRUE(reader.LockFreeForOthers());  // and it is released afterwards
    gProbedReader = nullptr;
}

// Both threads use one handle and so one file position. If a seek of one thread fell between the
// other's seek and read, that read would return bytes from the wrong offset.
TEST(ReaderBase, TwoThreadsSeekReadPairsNeverInterleave) {
    constexpr uint32_t kFileBytes = 1 << 16;
    constexpr int kReadsPerThread = 2000;
    MemoryFile file(PatternFile(kFileBytes));
    BaseOnly reader;
    ASSERT_EQ(ERR_NONE, reader.Open(file.Name(), MemoryFile::Operations()));
    file.ClearCalls();

    std::atomic<int> wrongBytes{0};
    auto worker = [&](uint32_t seed) {
        uint32_t state = seed;
        for (int i = 0; i < kReadsPerThread; ++i) {
            // A repeatable pseudo-random sequence that relies on unsigned wrap-around; the two
            // seeds give the threads different positions.
            state = state * 1664525u + 1013904223u;
            // The largest position is 65471, so 64 bytes always lie inside the 65536 and a short
            // read counts as an error. Seed 1 gives 1015568748 first, hence position 32556.
            const uint32_t position = state % (kFileBytes - 64);
            uint8_t buffer[64];
            uint32_t length = sizeof buffer;
            if (reader.ReadAt(buffer, position, &length) != Status::Done || length != sizeof buffer) {
                ++wrongBytes;
                continue;
            }
            for (uint32_t k = 0; k < length; ++k) {
                if (buffer[k] != PatternByte(position + k)) {
                    ++wrongBytes;
                    // Stops at the first mismatch, so the counter goes up by at most one for each
                    // read, not for each byte.
                    break;
                }
            }
        }
    };
    std::thread a(worker, 1u);
    std::thread b(worker, 2u);
    a.join();
    b.join();
    EXPECT_EQ(0, wrongBytes.load());

    // Every read follows the seek that placed it, with nothing in between.
    const std::vector<zutest::Call> calls = file.Calls();
    // Two threads of 2000 reads, each a seek and a read, make 8000 calls. Checking this first also
    // keeps the index i + 1 in range below.
    ASSERT_EQ(size_t(4 * kReadsPerThread), calls.size());
    for (size_t i = 0; i < calls.size(); i += 2) {
        ASSERT_EQ(CallKind::Seek, calls[i].kind) << "call " << i;
        ASSERT_EQ(CallKind::Read, calls[i + 1].kind) << "call " << i + 1;
    }
}

}  // namespace

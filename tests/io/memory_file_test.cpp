// The FileOperations fake that every room's tests stand on: its faults must
// do what its header says, or a fault loop elsewhere proves nothing.
#include "support/memory_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "io/stream_trace.h"

namespace {

using zutest::FaultPlan;
using zutest::FaultTarget;
using zutest::MemoryFile;
using zutest::Trace;

// Four seek-and-read pairs of 10 bytes at offsets 0, 10, 20, 30.
std::string Pairs(MemoryFile& file, void* h) {
    const FileOperations* ops = MemoryFile::Operations();
    // Starts the trace afresh, so the returned string holds the eight calls below and not the open
    // or an earlier case's calls.
    file.ClearCalls();
    for (uint32_t pos = 0; pos < 40; pos += 10) {
        uint8_t buffer[10];
        uint32_t got = 0;
        // Both results are dropped on purpose: a read is issued even after its seek was made to
        // fail, so every case yields eight calls and a fault shows only in the outcome of the call
        // it hit.
        ops->seek(h, pos, SEEK_ORIGIN_BEGIN);
        ops->read(h, buffer, 10, &got);
    }
    return Trace(file.Calls());
}

// A plan gives the first counted call to fault, how many to fault from there, the result to return
// and the kind that counts. With {2, 2, CALLBACK_RETRY, SeekOrRead} the counted calls 2 and 3 are
// the read at 0 and the seek to 10, so both retry and the read after them succeeds. With {3,
// UINT32_MAX, -1, Read} the third and fourth reads fail while each seek still succeeds.
TEST(MemoryFile, FaultsHitTheCountedCallsTheyName) {
    MemoryFile file(zutest::PatternFile(100));
    void* h = MemoryFile::Operations()->open(file.Name(), OPEN_MODE_READER);
    ASSERT_NE(nullptr, h);
    struct Case {
        const char* name;
        FaultPlan plan;
        const char* calls;
    } const kCases[] = {
        {"no fault", {},
         "seek 0 begin ok; read 10 got 10; seek 10 begin ok; read 10 got 10; "
         "seek 20 begin ok; read 10 got 10; seek 30 begin ok; read 10 got 10"},
        {"retry twice from the 2nd seek or read", {2, 2, CALLBACK_RETRY, FaultTarget::SeekOrRead},
         "seek 0 begin ok; read 10 retry; seek 10 begin retry; read 10 got 10; "
         "seek 20 begin ok; read 10 got 10; seek 30 begin ok; read 10 got 10"},
        {"3rd read fails for ever", {3, UINT32_MAX, -1, FaultTarget::Read},
         "seek 0 begin ok; read 10 got 10; seek 10 begin ok; read 10 got 10; "
         "seek 20 begin ok; read 10 fail; seek 30 begin ok; read 10 fail"},
        {"2nd seek fails once", {2, 1, -1, FaultTarget::Seek},
         "seek 0 begin ok; read 10 got 10; seek 10 begin fail; read 10 got 10; "
         "seek 20 begin ok; read 10 got 10; seek 30 begin ok; read 10 got 10"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        // One file and one handle serve all the cases, so setting a plan has to restart the count;
        // otherwise "2nd" would be measured from the calls of the case before.
        file.SetFault(c.plan);
        EXPECT_EQ(c.calls, Pairs(file, h));
        // A plan for one kind of callback counts only that kind.
        EXPECT_EQ(c.plan.target == FaultTarget::SeekOrRead ? 8u : 4u, file.CountedCalls());
    }

    // Periodic faults, and faults for one kind of handle only.
    FaultPlan scannerOnly = zutest::RetryAfterEveryKReads(1);
    // The handle under test was opened in reader mode, so this plan must neither fault its calls
    // nor count them; hence the expected count of 0 in the last case.
    scannerOnly.handleMode = OPEN_MODE_SCANNER;
    const struct {
        const char* name;
        FaultPlan plan;
        const char* calls;
        uint32_t counted;
    } kPeriodic[] = {
        {"a retry after every read that succeeds", zutest::RetryAfterEveryKReads(1),
         "seek 0 begin ok; read 10 got 10; seek 10 begin ok; read 10 retry; "
         "seek 20 begin ok; read 10 got 10; seek 30 begin ok; read 10 retry", 4},
        {"a retry after every two reads", zutest::RetryAfterEveryKReads(2),
         "seek 0 begin ok; read 10 got 10; seek 10 begin ok; read 10 got 10; "
         "seek 20 begin ok; read 10 retry; seek 30 begin ok; read 10 got 10", 4},
        {"faults for the scanner's handles only", scannerOnly,
         "seek 0 begin ok; read 10 got 10; seek 10 begin ok; read 10 got 10; "
         "seek 20 begin ok; read 10 got 10; seek 30 begin ok; read 10 got 10", 0},
    };
    for (const auto& c : kPeriodic) {
        SCOPED_TRACE(c.name);
        // With a period of 1 the four reads go ok, retry, ok, retry; with 2 they go ok, ok, retry,
        // ok. The seeks are left out of the count, which is why eight calls give 4.
        file.SetFault(c.plan);
        EXPECT_EQ(c.calls, Pairs(file, h));
        EXPECT_EQ(c.counted, file.CountedCalls());
    }
}

TEST(MemoryFile, ShortReadsSizesAndOpens) {
    MemoryFile file(zutest::PatternFile(100));
    const FileOperations* ops = MemoryFile::Operations();
    // Opens are numbered from 1, and only the numbered one is refused: the third open succeeds,
    // leaving two handles.
    file.RefuseOpenNumber(2);
    void* first = ops->open(file.Name(), OPEN_MODE_READER);
    void* second = ops->open(file.Name(), OPEN_MODE_SCANNER);
    void* third = ops->open(file.Name(), OPEN_MODE_SCANNER);
    ASSERT_NE(nullptr, first);
    EXPECT_EQ(nullptr, second);
    ASSERT_NE(nullptr, third);
    EXPECT_EQ(2, file.OpenHandles());

    file.SetReadLimit(7);
    uint8_t buffer[20];
    uint32_t got = 0;
    ASSERT_EQ(0, ops->seek(third, 95, SEEK_ORIGIN_BEGIN));
    // The read delivers the least of what was asked, the limit and what is left: of 20, 7 and 5
    // that is 5.
    EXPECT_GT(ops->read(third, buffer, 20, &got), 0);
    EXPECT_EQ(5u, got);  // the end of the file comes before the limit
    ASSERT_EQ(0, ops->seek(first, 10, SEEK_ORIGIN_BEGIN));
    // Moves on from offset 10 to 15, which the first byte read then confirms. With 85 bytes left,
    // the limit of 7 is what cuts this read.
    ASSERT_EQ(0, ops->seek(first, 5, SEEK_ORIGIN_CURRENT));
    EXPECT_GT(ops->read(first, buffer, 20, &got), 0);
    EXPECT_EQ(7u, got);
    EXPECT_EQ(zutest::PatternByte(15), buffer[0]);
    EXPECT_EQ(0, ops->read(first, buffer, 0, &got));  // nothing delivered is a failure

    EXPECT_EQ(100u, ops->size(first, nullptr));
    // Overrides just the answer of the size callback, with the handle still open on a file of 100
    // bytes.
    file.SetReportedSize(7);
    EXPECT_EQ(7u, ops->size(first, nullptr));

    ops->close(first);
    // The repeated close is tallied as a double close and must not lower the handle count again:
    // two handles and three closes still end at 0.
    ops->close(first);
    ops->close(third);
    EXPECT_EQ(0, file.OpenHandles());
    EXPECT_EQ(1, file.DoubleCloses());
    std::vector<zutest::Call> calls = file.Calls();
    // Keeps the three opens at the head of the list and drops the seeks, reads, sizes and closes
    // after them. The refused open is recorded too, in its place.
    calls.resize(3);
    EXPECT_EQ("open mode 4; open mode 1 refused; open mode 1", Trace(calls));
}

}  // namespace

// rmprobe's own parts: the MD5 it prints, the name conversion and the
// FileOperations hosts (stdio, memory-mapped, and the callback counter over
// stdio), each held to the callback contract of the public header.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "call_counter.h"
#include "md5.h"
#ifdef RMPROBE_HAVE_MMAP
#include "mmap_file.h"
#endif
#include "stdio_file.h"
#include "zurealread.h"

namespace {

using rmprobe::Md5;

// Each input's length is passed apart from its pointer, so the empty string is a real case: zero
// bytes still have a digest. The 62- and 80-byte inputs need padding beyond the first 64-byte
// block.
TEST(RmprobeMd5, MatchesTheReferenceVectors) {
    // The test suite of RFC 1321, appendix A.5.
    const struct {
        const char* input;
        const char* digest;
    } kCases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    // The traced input names the failing case, since one loop covers them all.
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(c.digest, Md5::Hex(c.input, std::string(c.input).size()));
    }
}

TEST(RmprobeMd5, PiecewiseUpdatesEqualOneUpdate) {
    // Lengths around the 64-byte block and the 56-byte padding boundary,
    // fed in pieces that straddle blocks.
    for (size_t length : {55u, 56u, 63u, 64u, 65u, 119u, 120u, 1000u}) {
        SCOPED_TRACE(length);
        std::vector<uint8_t> data(length);
        // The byte values step by 7 from 3 and wrap at 256, so neighbouring bytes differ and a
        // piece that is dropped, repeated or misplaced changes the digest.
        for (size_t i = 0; i < length; ++i) data[i] = uint8_t(i * 7 + 3);
        Md5 pieces;
        for (size_t at = 0; at < length;) {
            // Piece sizes vary with the offset: from 0 they run 1, 2, 4, 8, 16, 3, 6, 12, which
            // reaches 52, and the next piece of 24 ends at 76 and so crosses the block end at 64.
            // The minimum cuts the last piece to what is left, for instance 3 bytes when the
            // length is 55.
            const size_t n = std::min<size_t>(length - at, 1 + at % 29);
            pieces.Update(data.data() + at, n);
            at += n;
        }
        EXPECT_EQ(Md5::Hex(data.data(), length), pieces.HexDigest());
    }
}

// Hands back whatever the conversion left in the string even when it fails, so the text means
// something only after the caller has looked at ok.
std::u16string Utf16(const std::string& utf8, bool* ok) {
    std::u16string out;
    *ok = rmprobe::Utf8ToUtf16(utf8, &out);
    return out;
}

TEST(RmprobeNames, Utf8AndUtf16RoundTrip) {
    const struct {
        const char* name;
        std::string utf8;
        std::u16string utf16;
    } kCases[] = {
        {"ascii", "samples/sample.rm", u"samples/sample.rm"},
        {"two-byte", "caf\xC3\xA9.rm", u"caf\u00E9.rm"},
        {"three-byte", "\xE6\x98\xA0\xE7\x94\xBB.rm", u"\u6620\u753B.rm"},
        {"outside the BMP: a surrogate pair", "\xF0\x9F\x8E\xAC.rm", u"\U0001F3AC.rm"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        // Starts as the opposite of the expected answer, so a conversion that did not report its
        // result would fail the check.
        bool ok = false;
        EXPECT_EQ(c.utf16, Utf16(c.utf8, &ok));
        EXPECT_TRUE(ok);
        std::string back;
        // The converter takes no length and relies on the closing zero unit that c_str() supplies.
        ASSERT_TRUE(rmprobe::Utf16ToUtf8(reinterpret_cast<const uint16_t*>(c.utf16.c_str()), &back));
        EXPECT_EQ(c.utf8, back);
    }
}

TEST(RmprobeNames, MalformedTextIsRefused) {
    const struct {
        const char* name;
        std::string utf8;
    } kCases[] = {
        {"lone continuation byte", "a\x80"},
        {"cut sequence", "a\xE6\x98"},
        {"overlong slash", "\xC0\xAF"},
        {"encoded surrogate", "\xED\xA0\x80"},
        {"past U+10FFFF", "\xF4\x90\x80\x80"},
        {"invalid lead byte", "\xFF"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        // Starts true here for the same reason that it starts false in the round trip: the refusal
        // has to be written by the call.
        bool ok = true;
        Utf16(c.utf8, &ok);
        EXPECT_FALSE(ok);
    }
    std::string out;
    // A high surrogate must be followed by a low one. Here 'a' follows it, and in the second array
    // a low surrogate comes with no high one before it, so neither has a UTF-8 form.
    const uint16_t loneHigh[] = {'a', 0xD800, 0};
    const uint16_t loneLow[] = {0xDC00, 'a', 0};
    EXPECT_FALSE(rmprobe::Utf16ToUtf8(loneHigh, &out));
    EXPECT_FALSE(rmprobe::Utf16ToUtf8(loneLow, &out));
}

// The parameter of the suite below. Mmap exists in builds without memory mapping too, where SetUp
// skips it, so the list of instances is the same everywhere.
enum class HostKind { Stdio, Mmap, Counting };

// A temporary file of known bytes, opened through the host as the library
// would open it.
class StdioHost : public ::testing::TestWithParam<HostKind> {
protected:
    void SetUp() override {
        // mkstemp writes the unique name over the X characters, so this must be a writable array,
        // and the name is copied out only after the call.
        char path[] = "/tmp/rmprobe-host-XXXXXX";
        const int fd = mkstemp(path);
        ASSERT_GE(fd, 0);
        name = path;
        // Byte i has the value i, so the first byte of a read shows the position it came from.
        for (int i = 0; i < 100; ++i) bytes.push_back(uint8_t(i));
        ASSERT_EQ(ssize_t(bytes.size()), write(fd, bytes.data(), bytes.size()));
        close(fd);
        // A skip or a fatal failure in SetUp keeps the test body from running, but TearDown still
        // runs and removes the file.
        switch (GetParam()) {
            case HostKind::Stdio: ops = rmprobe::StdioFileOperations(); break;
#ifdef RMPROBE_HAVE_MMAP
            case HostKind::Mmap: ops = rmprobe::MmapFileOperations(); break;
#else
            case HostKind::Mmap: GTEST_SKIP() << "no mmap here"; break;
#endif
            case HostKind::Counting:
                ops = rmprobe::CountingFileOperations(rmprobe::StdioFileOperations());
                // The counts are reached through free functions and not through ops, so they are
                // cleared here to keep an earlier test's calls out of this one's numbers.
                rmprobe::ResetCallbackCounts();
                break;
        }
    }
    void TearDown() override {
        // The retry interval is process-wide too. Without this, the interval set by
        // InjectedRetriesMoveNothing would carry over into the tests after it.
        rmprobe::SetRetryEvery(0);
        std::remove(name.c_str());
    }
    void* Open() {
        std::u16string wide;
        // EXPECT and not ASSERT, because a fatal assertion can only return from a void function.
        // Callers check the handle for null themselves.
        EXPECT_TRUE(rmprobe::Utf8ToUtf16(name, &wide));
        return ops->open(reinterpret_cast<const uint16_t*>(wide.c_str()), OPEN_MODE_READER);
    }

    std::string name;
    std::vector<uint8_t> bytes;
    const FileOperations* ops = nullptr;
};

TEST_P(StdioHost, ReadsWholeCountsAndReportsTheEnd) {
    void* h = Open();
    ASSERT_NE(nullptr, h);
    EXPECT_EQ(100u, ops->size(h, nullptr));
    uint8_t buf[64];
    uint32_t got = 0;
    // Positions in this test go 10, then 30 after the read of 20, then 80 after the relative seek,
    // which leaves 100 - 80 = 20 bytes.
    ASSERT_GE(ops->seek(h, 10, SEEK_ORIGIN_BEGIN), 0);
    EXPECT_EQ(1, ops->read(h, buf, 20, &got));
    EXPECT_EQ(20u, got);
    EXPECT_EQ(10, buf[0]);
    EXPECT_EQ(29, buf[19]);
    // A forward distance from the current position (30).
    ASSERT_GE(ops->seek(h, 50, SEEK_ORIGIN_CURRENT), 0);
    // Only 20 bytes remain: the delivery is short and still a success...
    EXPECT_EQ(1, ops->read(h, buf, 64, &got));
    EXPECT_EQ(20u, got);
    EXPECT_EQ(80, buf[0]);
    // ...and at the end nothing is delivered and the answer is 0.
    EXPECT_EQ(0, ops->read(h, buf, 64, &got));
    EXPECT_EQ(0u, got);
    EXPECT_LT(ops->seek(h, 0, 7), 0) << "an unknown origin is a failure, not a retry";
    // Asked separately from the sign, so the check assumes nothing about the value of
    // CALLBACK_RETRY.
    EXPECT_NE(CALLBACK_RETRY, ops->seek(h, 0, 7));
    // A position past the end is allowed, as fseek allows it; nothing is
    // read there.
    ASSERT_GE(ops->seek(h, 1000, SEEK_ORIGIN_BEGIN), 0);
    EXPECT_EQ(0, ops->read(h, buf, 1, &got));
    EXPECT_EQ(0u, got);
    ops->close(h);
}

TEST_P(StdioHost, CountsEveryCallbackPerHandleKind) {
    if (GetParam() != HostKind::Counting) GTEST_SKIP() << "only the counter counts";
    void* reader = Open();
    std::u16string wide;
    ASSERT_TRUE(rmprobe::Utf8ToUtf16(name, &wide));
    // A second handle on the same file, opened in the other mode, so that the two tallies can be
    // told apart.
    void* scanner = ops->open(reinterpret_cast<const uint16_t*>(wide.c_str()), OPEN_MODE_SCANNER);
    ASSERT_NE(nullptr, reader);
    ASSERT_NE(nullptr, scanner);
    uint8_t buf[64];
    uint32_t got = 0;
    ASSERT_GE(ops->seek(reader, 90, SEEK_ORIGIN_BEGIN), 0);
    EXPECT_EQ(1, ops->read(reader, buf, 64, &got));  // 10 bytes, the end
    EXPECT_EQ(1, ops->read(scanner, buf, 64, &got));
    EXPECT_EQ(1, ops->read(scanner, buf, 8, &got));
    // The flag picks the tally: false for reader handles, true for scanner handles. The scanner
    // starts at 0 and reads 64 + 8 = 72 bytes without a seek.
    const rmprobe::CallbackCounts r = rmprobe::CountedCallbacks(false);
    const rmprobe::CallbackCounts s = rmprobe::CountedCallbacks(true);
    EXPECT_EQ(1u, r.seeks);
    EXPECT_EQ(1u, r.reads);
    EXPECT_EQ(10u, r.bytesRead);
    EXPECT_EQ(0u, s.seeks);
    EXPECT_EQ(2u, s.reads);
    EXPECT_EQ(72u, s.bytesRead);
    EXPECT_EQ(100u, ops->size(scanner, nullptr));
    // Clearing the counts leaves the open handles usable: both are still closed through ops
    // afterwards.
    rmprobe::ResetCallbackCounts();
    EXPECT_EQ(0u, rmprobe::CountedCallbacks(true).reads);
    ops->close(scanner);
    ops->close(reader);
}

// rmprobe seek --count-callbacks takes two snapshots and reports what each
// handle did in between: a handle opened and closed meanwhile counts, one
// that did nothing does not show, and the counts are per handle.
TEST_P(StdioHost, CountsEachHandleBetweenTwoSnapshots) {
    if (GetParam() != HostKind::Counting) GTEST_SKIP() << "only the counter counts";
    std::u16string wide;
    ASSERT_TRUE(rmprobe::Utf8ToUtf16(name, &wide));
    const uint16_t* wname = reinterpret_cast<const uint16_t*>(wide.c_str());
    void* reader = Open();
    void* idle = ops->open(wname, OPEN_MODE_SCANNER);
    ASSERT_NE(nullptr, reader);
    ASSERT_NE(nullptr, idle);
    uint8_t buf[64];
    uint32_t got = 0;
    EXPECT_EQ(1, ops->read(reader, buf, 30, &got));  // before the window
    // Everything up to here, including the reader's 30 bytes, belongs to the first snapshot and
    // must be subtracted from the second.
    const std::vector<rmprobe::HandleCounts> before = rmprobe::CountsByHandle();
    // This handle is absent from the first snapshot, so its whole count belongs to the window.
    void* scanner = ops->open(wname, OPEN_MODE_SCANNER);
    ASSERT_NE(nullptr, scanner);
    ASSERT_GE(ops->seek(scanner, 50, SEEK_ORIGIN_BEGIN), 0);
    EXPECT_EQ(1, ops->read(scanner, buf, 64, &got));  // 50 bytes, the end
    ops->close(scanner);
    EXPECT_EQ(1, ops->read(reader, buf, 20, &got));
    const std::vector<rmprobe::HandleCounts> window = rmprobe::CountsBetween(before, rmprobe::CountsByHandle());
    ASSERT_EQ(2u, window.size()) << "the reader and the new scanner; the idle handle is left out";
    // The reader was opened first and has the lower id, so it comes first. Its total is 50 bytes
    // in two reads, of which one read of 20 falls in the window.
    const rmprobe::HandleCounts& r = window[0];
    const rmprobe::HandleCounts& s = window[1];
    EXPECT_EQ(OPEN_MODE_READER, r.mode);
    EXPECT_EQ(1u, r.counts.reads);
    EXPECT_EQ(20u, r.counts.bytesRead) << "only what it read in the window";
    EXPECT_FALSE(r.closed);
    EXPECT_EQ(OPEN_MODE_SCANNER, s.mode);
    EXPECT_LT(r.id, s.id);
    EXPECT_EQ(1u, s.counts.seeks);
    EXPECT_EQ(1u, s.counts.reads);
    EXPECT_EQ(50u, s.counts.bytesRead);
    EXPECT_TRUE(s.closed) << "closed in the window, still counted";
    ops->close(idle);
    ops->close(reader);
}

TEST_P(StdioHost, RefusesAMissingFile) {
    const uint16_t missing[] = {'/', 'n', 'o', '/', 's', 'u', 'c', 'h', 0};
    EXPECT_EQ(nullptr, ops->open(missing, OPEN_MODE_SCANNER));
    // The name ends in a high surrogate with no partner, text that Utf16ToUtf8 refuses, and open
    // has to answer null for it just as for a path that does not exist.
    const uint16_t badName[] = {'/', 't', 'm', 'p', '/', 0xD800, 0};
    EXPECT_EQ(nullptr, ops->open(badName, OPEN_MODE_READER));
}

TEST_P(StdioHost, InjectedRetriesMoveNothing) {
    // Every second callback now answers with a retry. Opening is not one of the calls counted, so
    // the seek below is call 1 and goes through.
    rmprobe::SetRetryEvery(2);
    void* h = Open();
    ASSERT_NE(nullptr, h);
    uint8_t buf[8];
    // A value no read here could deliver, so the 0 expected after the retry must have been written
    // by the callback.
    uint32_t got = 99;
    EXPECT_EQ(0, ops->seek(h, 40, SEEK_ORIGIN_BEGIN));            // call 1
    EXPECT_EQ(CALLBACK_RETRY, ops->read(h, buf, 8, &got));        // call 2: retry
    EXPECT_EQ(0u, got);
    EXPECT_EQ(1, ops->read(h, buf, 8, &got));                     // call 3: from 40 still
    EXPECT_EQ(40, buf[0]);
    EXPECT_EQ(CALLBACK_RETRY, ops->seek(h, 0, SEEK_ORIGIN_BEGIN)); // call 4: retry
    EXPECT_EQ(1, ops->read(h, buf, 8, &got));                     // call 5: the seek did not happen
    // The read at call 3 moved the position from 40 to 48. Had the refused seek taken effect, this
    // byte would be 0.
    EXPECT_EQ(48, buf[0]);
    ops->close(h);
}

// The generator gives readable test names in place of indexes. Names must be unique within the
// suite and gtest stops on a duplicate, so a new HostKind needs its own case: the default would
// call it Counting as well.
INSTANTIATE_TEST_SUITE_P(Hosts, StdioHost,
                         ::testing::Values(HostKind::Stdio, HostKind::Mmap, HostKind::Counting),
                         [](const ::testing::TestParamInfo<HostKind>& info) {
                             switch (info.param) {
                                 case HostKind::Stdio: return std::string("Stdio");
                                 case HostKind::Mmap: return std::string("Mmap");
                                 default: return std::string("Counting");
                             }
                         });

}  // namespace

// A scanner thread that cannot be created fails the open or the seek with
// ERR_FAILED instead of leaving the caller waiting for data that no thread
// will scan. The failure is real: in a child process whose address space is
// capped just above what it uses, no thread stack can be mapped. The
// sanitizers reserve address space of their own, so their builds skip this.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#if defined(__linux__)
#include <sys/resource.h>
#include <unistd.h>
#endif

#include "e2e/e2e_support.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ZUREALREAD_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define ZUREALREAD_TEST_SANITIZED 1
#endif
#endif

namespace {

#if defined(__linux__) && !defined(ZUREALREAD_TEST_SANITIZED)

// Caps the address space a little above its current size: small
// allocations still succeed, an 8 MB thread stack does not.
bool CapAddressSpace() {
    FILE* statm = std::fopen("/proc/self/statm", "r");
    if (statm == nullptr) return false;
    unsigned long pages = 0;
    const int got = std::fscanf(statm, "%lu", &pages);
    std::fclose(statm);
    if (got != 1) return false;
    const rlim_t cap = rlim_t(pages) * rlim_t(sysconf(_SC_PAGESIZE)) + (3u << 20);
    const rlimit limit = {cap, cap};
    return setrlimit(RLIMIT_AS, &limit) == 0;
}

// Exit codes of the child: 0 as wanted, otherwise where it went wrong.
int OpenWithoutThreads(const zutest::Bytes& bytes) {
    zutest::MemoryFile memory(bytes);
    if (!CapAddressSpace()) return 10;
    zuRealReadFile* file = nullptr;
    const uint32_t code = zuRealReadFileOpen(&file, memory.Name(), zutest::MemoryFile::Operations());
    if (code != ERR_FAILED) return 11;
    if (file != nullptr) return 12;
    return memory.OpenHandles() == 0 ? 0 : 13;
}

int SeekWithoutThreads(const zutest::Bytes& bytes, uint32_t videoFrames) {
    e2e::OpenFile f(bytes);
    if (f.code != ERR_NONE) return 20;
    if (!CapAddressSpace()) return 21;
    if (f.Seek(1000) != ERR_FAILED) return 22;
    // The tracks of the scanner without a thread answer at once instead of
    // asking to try again for ever.
    SampleRecord r{};
    r.index = videoFrames;
    if (zuRealReadTrackGetSampleByIndex(f.file, f.video, &r) != ERR_END_OF_STREAM) return 23;
    f.Close();
    return f.memory.OpenHandles() == 0 ? 0 : 24;
}

TEST(ScanningThreadFailure, FailsTheOpenAndTheSeek) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    e2e::Plan plan;
    plan.durationMs = 8000;
    const e2e::MediaFile m = e2e::BuildMedia(plan);
    {
        e2e::OpenFile control(m.bytes);  // the same file opens when threads can start
        ASSERT_EQ(ERR_NONE, control.code);
    }
    EXPECT_EXIT(std::_Exit(OpenWithoutThreads(m.bytes)), testing::ExitedWithCode(0), "");
    EXPECT_EXIT(std::_Exit(SeekWithoutThreads(m.bytes, static_cast<uint32_t>(m.video.size()))),
                testing::ExitedWithCode(0), "");
}

#else

TEST(ScanningThreadFailure, FailsTheOpenAndTheSeek) {
    GTEST_SKIP() << "needs a Linux build without sanitizers";
}

#endif

}  // namespace

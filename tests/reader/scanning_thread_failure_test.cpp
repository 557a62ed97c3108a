// A scanner thread that cannot be created fails the open or the seek with
// ERR_FAILED instead of leaving the caller waiting for data that no thread
// will scan. The failure is real: in a child process whose address space is
// capped just above what it uses, no thread stack can be mapped. The
// sanitizers reserve address space of their own, so their builds skip this,
// and so do cross builds whose tests run under an emulator.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#if defined(__linux__)
#include <sys/resource.h>
#include <unistd.h>
#endif

#include "support/file_recipe.h"
#include "support/session.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ZUREALREAD_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define ZUREALREAD_TEST_SANITIZED 1
#endif
#endif

namespace {

#if defined(__linux__) && !defined(ZUREALREAD_TEST_SANITIZED) && !defined(ZUREALREAD_TEST_EMULATED)

// Caps the address space at its current size plus `headroom` (which may be
// negative): small allocations still succeed, an 8 MB thread stack does not.
bool CapAddressSpace(long long headroom) {
    FILE* statm = std::fopen("/proc/self/statm", "r");
    if (statm == nullptr) return false;
    unsigned long pages = 0;
    const int got = std::fscanf(statm, "%lu", &pages);
    std::fclose(statm);
    if (got != 1) return false;
    const long long cap = static_cast<long long>(pages) * sysconf(_SC_PAGESIZE) + headroom;
    const rlimit limit = {static_cast<rlim_t>(cap), static_cast<rlim_t>(cap)};
    return setrlimit(RLIMIT_AS, &limit) == 0;
}

constexpr long long kMiB = 1 << 20;

// Exit codes of the child: 0 as wanted, otherwise where it went wrong.
int OpenWithoutThreads(const zutest::Bytes& bytes) {
    zutest::MemoryFile memory(bytes);
    if (!CapAddressSpace(3 * kMiB)) return 10;
    zuRealReadFile* file = nullptr;
    const uint32_t code = zuRealReadFileOpen(&file, memory.Name(), zutest::MemoryFile::Operations());
    if (code != ERR_FAILED) return 11;
    if (file != nullptr) return 12;
    return memory.OpenHandles() == 0 ? 0 : 13;
}

int SeekWithoutThreads(const zutest::Bytes& bytes, uint32_t videoFrames) {
    zutest::OpenFile f(bytes);
    if (f.code != ERR_NONE) return 20;
    // The scanner thread's stack is still mapped; the seek's stop releases
    // it, which leaves 4 MB for the new one.
    if (!CapAddressSpace(-4 * kMiB)) return 21;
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
    // The child runs this test again from the start in a fresh process. The
    // C library keeps the stacks of ended threads for reuse, and a reused
    // stack needs no new mapping: the child keeps none.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    setenv("GLIBC_TUNABLES", "glibc.pthread.stack_cache_size=0", 1);
    zutest::FileRecipe plan;
    plan.durationMs = 8000;
    const zutest::BuiltFile m = zutest::BuildFile(plan);
    {
        zutest::OpenFile control(m.bytes);  // the same file opens when threads can start
        ASSERT_EQ(ERR_NONE, control.code);
    }
    EXPECT_EXIT(std::_Exit(OpenWithoutThreads(m.bytes)), testing::ExitedWithCode(0), "");
    EXPECT_EXIT(std::_Exit(SeekWithoutThreads(m.bytes, static_cast<uint32_t>(m.video.size()))),
                testing::ExitedWithCode(0), "");
    unsetenv("GLIBC_TUNABLES");
}

#else

TEST(ScanningThreadFailure, FailsTheOpenAndTheSeek) {
    GTEST_SKIP() << "needs a native Linux build without sanitizers (under an emulator the "
                    "death test cannot re-execute the binary and the address-space cap "
                    "applies to the emulator)";
}

#endif

}  // namespace

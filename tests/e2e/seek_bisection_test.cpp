// Seeks without an index: what they read through the callbacks, and files
// whose timestamps a bisection cannot trust.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <thread>

#include "support/file_recipe.h"
#include "support/session.h"

namespace {

using zutest::BuiltFile;
using zutest::OpenFile;
using zutest::FileRecipe;
using zutest::Bytes;
using zutest::CallKind;
using zutest::Pattern;
using zutest::RmWriter;

// Bytes read through the callbacks, except reads that begin at or after
// `readAhead` in the file: once the seek has returned the scanner goes on
// reading (its queues may span five minutes), as fast as the machine lets
// it, and that is not the seek's cost. The position of each read follows
// from the seeks and reads of its handle.
uint64_t BytesReadBefore(const zutest::MemoryFile& file, uint64_t readAhead) {
    std::map<int, uint64_t> position;
    uint64_t total = 0;
    for (const zutest::Call& c : file.Calls()) {
        if (c.kind == CallKind::Seek && c.result >= 0) {
            position[c.handle] = c.b == SEEK_ORIGIN_BEGIN ? uint64_t(c.a) : position[c.handle] + uint64_t(c.a);
        } else if (c.kind == CallKind::Read) {
            if (position[c.handle] < readAhead) total += static_cast<uint64_t>(c.b);
            position[c.handle] += static_cast<uint64_t>(c.b);
        }
    }
    return total;
}

// A cold seek anywhere in a long file without an index reads a few hundred
// kilobytes, not the file up to the target; a second seek into ground the
// first one has scanned reads less again. Each lands on the key frame a
// whole scan would give.
TEST(SeekBisection, AColdSeekReadsLittleOfTheFile) {
    FileRecipe plan;
    plan.durationMs = 20 * 60000;
    plan.index = false;
    plan.frameBytes = 200;
    const BuiltFile m = zutest::BuildFile(plan);
    const uint64_t fileBytes = m.bytes.size();
    for (uint32_t target : {15 * 60000u + 1234, 5 * 60000u, 19 * 60000u + 59000, 60000u}) {
        SCOPED_TRACE(target);
        OpenFile f(m.bytes);
        ASSERT_EQ(ERR_NONE, f.code);
        // The opening's scan reads on until its queues span five minutes;
        // what it reads is not the seek's.
        for (int i = 0; i < zutest::kRetryLimit && zutest::TailTimestamp(f.video) < 290000; ++i) zutest::Pause();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        f.memory.ClearCalls();
        ASSERT_EQ(ERR_NONE, f.Seek(target));
        // The seek reads its probes, the walk to the target and the three
        // seconds after it; what lies further on is read ahead.
        uint64_t readAhead = fileBytes;
        for (const auto& key : m.keyFrames) {
            if (key.first >= target + 6000) {
                readAhead = key.second;
                break;
            }
        }
        const uint64_t cold = BytesReadBefore(f.memory, readAhead);
        const zutest::Sample first = zutest::FetchByIndex(f.video, true, 0);
        ASSERT_EQ(ERR_NONE, first.code);
        EXPECT_EQ(target / 2000 * 2000, first.timestampMs);
        EXPECT_TRUE(first.key);
        EXPECT_LT(cold, 1200u * 1024) << "of " << fileBytes;

        ASSERT_EQ(ERR_NONE, f.Seek(target - 30000));  // behind: through the key frame map
        EXPECT_EQ((target - 30000) / 2000 * 2000, zutest::FetchByIndex(f.video, true, 0).timestampMs);
    }
}

// Timestamps that start again in the middle of the file: a bisection would
// land in the second half, while a scan of the whole file lands in the
// first, where the first frame past the target lies. The survey sees the
// timestamps fall and the seek walks from the first packet instead.
TEST(SeekBisection, TimestampsThatRestartLandAsAWholeScanDoes) {
    RmWriter w;
    w.FileHeader().Prop(zutest::PropWithDuration(120000));
    w.Mdpr(zutest::MdprOf(zutest::kVideoStream, zutest::kMimeRealVideo, zutest::RvTypeSpecific(), 120000));
    w.BeginData();
    const uint32_t framesPerHalf = 3000;
    std::vector<Bytes> frames;
    for (uint32_t half = 0; half < 2; ++half) {
        for (uint32_t i = 0; i < framesPerHalf; ++i) {
            frames.push_back(Pattern(300 + i % 7, static_cast<uint8_t>(i * 3 + half * 101)));
            w.Packet(zutest::PacketOf(zutest::kVideoStream, i * 40, i % 50 == 0 ? 0x02 : 0),
                     zutest::VideoWholeFrame(frames.back()));
        }
    }
    w.EndData();
    OpenFile f(w.Build());
    ASSERT_EQ(ERR_NONE, f.code);
    for (uint32_t target : {60000u, 100000u, 20000u}) {
        SCOPED_TRACE(target);
        ASSERT_EQ(ERR_NONE, f.Seek(target));
        const uint32_t first = target / 2000 * 50;  // the landing, in the first half
        for (uint32_t i = 0; i < 60; ++i) {
            const zutest::Sample s = zutest::FetchByIndex(f.video, true, i);
            ASSERT_EQ(ERR_NONE, s.code);
            ASSERT_EQ((first + i) * 40, s.timestampMs);
            ASSERT_EQ(frames[first + i], s.bytes) << i;
        }
    }
}

}  // namespace

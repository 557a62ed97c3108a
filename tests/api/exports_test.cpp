#include <gtest/gtest.h>

#include "support/memory_file.h"
#include "zurealread.h"

namespace {

TEST(Exports, NullHandlesAreRefused) {
    EXPECT_EQ(ERR_INVALID_ARG, zuRealReadFileClose(nullptr));
    EXPECT_EQ(ERR_INVALID_ARG, zuRealReadFileGetParameter(nullptr, PARAM_TRACK_COUNT, nullptr));
    EXPECT_EQ(ERR_INVALID_ARG, zuRealReadFileSetParameter(nullptr, PARAM_SEEK_POSITION, 0));
    EXPECT_EQ(ERR_INVALID_ARG, zuRealReadTrackGetSampleByIndex(nullptr, nullptr, nullptr));
    EXPECT_EQ(-1, zuRealReadTrackGetNextKeyFrame(nullptr, nullptr, 0, 1));
    EXPECT_EQ(ERR_NONE, zuRealReadTrackClose(nullptr, nullptr));
}

TEST(Exports, OpenWithoutOperationsLeavesHandleUnwritten) {
    zuRealReadFile* file = reinterpret_cast<zuRealReadFile*>(0x1234);
    const uint16_t name[] = {'x', 0};
    EXPECT_EQ(ERR_INVALID_ARG, zuRealReadFileOpen(&file, name, nullptr));
    EXPECT_EQ(reinterpret_cast<zuRealReadFile*>(0x1234), file);
}

TEST(Exports, RefusedOpenIsUnavailable) {
    zutest::MemoryFile mem({'.', 'R', 'M', 'F'});
    mem.RefuseOpens(true);
    zuRealReadFile* file = nullptr;
    EXPECT_EQ(ERR_UNAVAILABLE, zuRealReadFileOpen(&file, mem.Name(), zutest::MemoryFile::Operations()));
    EXPECT_EQ(nullptr, file);
}

}  // namespace

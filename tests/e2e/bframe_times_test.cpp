// RealVideo 3 and 4 with B-frames through the exported functions: every
// frame in decoding order with its stamp, and with the presentation time
// its own header gives once the caller asks for it, against what ffprobe
// shows for the same files (support/realvideo_files.h). With
// ZUREALREAD_BFRAME_FILES naming a folder, the files are written there, for
// the decoding checks of rmdecode (examples/rmdecode/check-bframes.sh).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/realvideo_files.h"
#include "support/session.h"

namespace {

using namespace zutest;

TEST(BFrameTimes, EachFrameHasItsStampAndItsPresentationTime) {
    const char* folder = std::getenv("ZUREALREAD_BFRAME_FILES");
    for (const bool rv30 : {false, true}) {
        SCOPED_TRACE(rv30 ? "RV30" : "RV40");
        const Bytes bytes = BFrameFile(rv30, BFrameStream());
        if (folder != nullptr) {
            const std::string path = std::string(folder) + (rv30 ? "/bframes-rv30.rm" : "/bframes-rv40.rm");
            FILE* out = std::fopen(path.c_str(), "wb");
            ASSERT_NE(nullptr, out) << path;
            EXPECT_EQ(bytes.size(), std::fwrite(bytes.data(), 1, bytes.size(), out));
            std::fclose(out);
        }
        OpenFile f(bytes);
        ASSERT_EQ(ERR_NONE, f.code);
        ASSERT_NE(nullptr, f.video);
        // Not asked for: the word stays 0, as callers before it know it.
        for (const Sample& s : FetchAll(f.video, true)) EXPECT_EQ(0u, s.presentationMs);

        ASSERT_EQ(ERR_NONE, zuRealReadTrackSetParameter(f.file, f.video, PARAM_PRESENTATION_TIMES, 1));
        const std::vector<Sample> frames = FetchAll(f.video, true);
        ASSERT_EQ(16u, frames.size());
        for (size_t i = 0; i < frames.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(kBFrameStampMs[i], frames[i].timestampMs);
            EXPECT_EQ(kBFramePresentationMs[i], frames[i].presentationMs);
        }
        // The frame sent in two packets is one sample of two segments.
        EXPECT_EQ(2u, frames[5].segments.size());
    }
}

// The scanner reads a frame's first bytes from its window; where they
// straddle the window's end it reads them across and goes back. A first
// frame of about the window's size puts the second frame's start at every
// place around that end in turn.
TEST(BFrameTimes, AFramesFirstBytesAcrossTheScannersWindow) {
    for (uint32_t firstBytes = 32700; firstBytes < 32780; ++firstBytes) {
        SCOPED_TRACE(firstBytes);
        OpenFile f(BFrameFile(false, BFrameStream(), firstBytes));
        ASSERT_EQ(ERR_NONE, f.code);
        ASSERT_EQ(ERR_NONE, zuRealReadTrackSetParameter(f.file, f.video, PARAM_PRESENTATION_TIMES, 1));
        const std::vector<Sample> frames = FetchAll(f.video, true);
        ASSERT_EQ(16u, frames.size());
        for (size_t i = 0; i < frames.size(); ++i) {
            EXPECT_EQ(kBFrameStampMs[i], frames[i].timestampMs) << i;
            EXPECT_EQ(kBFramePresentationMs[i], frames[i].presentationMs) << i;
        }
        EXPECT_EQ(firstBytes, frames[0].bytes.size());
    }
}

}  // namespace

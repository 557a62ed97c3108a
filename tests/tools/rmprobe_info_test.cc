// rmprobe info on the bundled samples against ffprobe's view of them
// (samples/*.info.expected, made by samples/derive-expected.sh): the same
// tracks, codecs, dimensions, rates, channels and durations.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run_rmprobe.h"

namespace {

using rmprobe_test::Info;
using rmprobe_test::Json;
using rmprobe_test::JsonLines;
using rmprobe_test::ReadWhole;
using rmprobe_test::SamplePath;

TEST(RmprobeInfo, AgreesWithFfprobe) {
    for (const char* file : {"sample", "ra144"}) {
        SCOPED_TRACE(file);
        const Json info = Info(std::string(file) + ".rm");
        std::vector<Json> expectedLines = JsonLines(ReadWhole(SamplePath(std::string(file) + ".info.expected")));
        ASSERT_EQ(1u, expectedLines.size());
        const Json& expected = expectedLines[0];
        EXPECT_EQ(expected["duration_ms"].Text(), info["duration_ms"].Text());
        EXPECT_EQ(expected["track_count"].Text(), info["track_count"].Text());
        for (const Json& want : expected["tracks"].Items()) {
            SCOPED_TRACE(want["kind"].Str());
            const Json* got = nullptr;
            for (const Json& t : info["tracks"].Items()) {
                if (t["kind"].Str() != want["kind"].Str()) continue;
                EXPECT_EQ(nullptr, got) << "two tracks of one kind";
                got = &t;
            }
            ASSERT_NE(nullptr, got);
            for (const auto& field : want.Members()) {
                EXPECT_EQ(field.second.Text(), (*got)[field.first].Text()) << field.first;
            }
        }
    }
}

}  // namespace

// rmprobe's samples of the bundled files against what ffmpeg's own demuxer
// sees in them (samples/*.samples.expected, made by
// samples/derive-expected.sh): every sample with the same timestamp, key
// flag and payload bytes, whichever way the samples are pulled.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "run_rmprobe.h"

namespace {

using rmprobe_test::Info;
using rmprobe_test::Json;
using rmprobe_test::JsonLines;
using rmprobe_test::KindsByTrack;
using rmprobe_test::ReadWhole;
using rmprobe_test::RunRmprobe;
using rmprobe_test::SamplePath;

// The sample lines of a samples or seek run, by track kind, and its summary.
struct SampleRun {
    std::map<std::string, std::vector<Json>> byKind;
    Json summary;
};

SampleRun Samples(const std::string& file, std::vector<std::string> extra) {
    const std::map<int64_t, std::string> kinds = KindsByTrack(Info(file));
    std::vector<std::string> args = {"samples", SamplePath(file), "--json"};
    args.insert(args.end(), extra.begin(), extra.end());
    const auto r = RunRmprobe(args);
    EXPECT_EQ(0, r.exitCode) << r.err;
    SampleRun run;
    for (const Json& j : JsonLines(r.out)) {
        if (j["type"].Str() == "summary") {
            run.summary = j;
            continue;
        }
        const auto kind = kinds.find(j["track"].Int());
        EXPECT_NE(kinds.end(), kind) << "a sample of an unknown track";
        if (kind != kinds.end()) run.byKind[kind->second].push_back(j);
    }
    EXPECT_EQ("summary", run.summary["type"].Str()) << "the output ends without a summary";
    return run;
}

std::map<std::string, std::vector<Json>> Expected(const std::string& file) {
    std::map<std::string, std::vector<Json>> byKind;
    for (const Json& j : JsonLines(ReadWhole(SamplePath(file)))) byKind[j["kind"].Str()].push_back(j);
    return byKind;
}

// Compares the named fields of two sample sequences entry by entry; stops
// reporting after a few differences, which are usually one fault repeated.
void CompareSequences(const std::vector<Json>& expected, const std::vector<Json>& actual,
                      const std::vector<std::string>& fields) {
    EXPECT_EQ(expected.size(), actual.size());
    int reported = 0;
    for (size_t i = 0; i < expected.size() && i < actual.size() && reported < 8; ++i) {
        for (const std::string& f : fields) {
            if (expected[i][f].Text() != actual[i][f].Text()) {
                ADD_FAILURE() << "sample " << i << " field " << f << ": expected " << expected[i][f].Text()
                              << ", rmprobe printed " << actual[i][f].Text();
                ++reported;
            }
        }
    }
}

const std::vector<std::string> kAllFields = {"ts", "key", "segments", "bytes", "md5"};

TEST(RmprobeSamples, EverySampleAgreesWithFfmpeg) {
    // ra144.rm's audio packets all carry timestamp 0 and its header gives a
    // frame size of 0, so the library's spacing of equal timestamps adds
    // nothing: its timestamps stay 0, as ffprobe reports them.
    for (const char* file : {"sample", "ra144"}) {
        SCOPED_TRACE(file);
        const auto expected = Expected(std::string(file) + ".samples.expected");
        const SampleRun run = Samples(std::string(file) + ".rm", {});
        ASSERT_EQ(2u, expected.size());
        for (const auto& kind : expected) {
            SCOPED_TRACE(kind.first);
            ASSERT_TRUE(run.byKind.count(kind.first));
            const auto& got = run.byKind.at(kind.first);
            CompareSequences(kind.second, got, kAllFields);
            // Indices count from 0 without a gap.
            for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(int64_t(i), got[i]["index"].Int());
        }
    }
}

TEST(RmprobeSamples, EveryWayOfPullingGivesTheSameSamples) {
    const SampleRun byIndex = Samples("sample.rm", {});
    const struct {
        const char* name;
        std::vector<std::string> args;
        std::vector<std::string> kinds;
    } kCases[] = {
        // Every third callback of every handle asks to try again: the
        // library and rmprobe retry, and nothing is lost or repeated.
        {"callbacks that ask to retry", {"--retry-every", "3"}, {"video", "audio"}},
        {"the stdio host", {"--io", "stdio"}, {"video", "audio"}},
        {"the stdio host, asking to retry", {"--io", "stdio", "--retry-every", "4"}, {"video", "audio"}},
        // By time, to the last sample: once the scan has ended the newest
        // queued sample can be found too.
        {"by time", {"--mode", "time"}, {"video", "audio"}},
        {"one track, the other disabled", {"--track", "0"}, {}},
        {"one track, the other disabled", {"--track", "1"}, {}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const SampleRun run = Samples("sample.rm", c.args);
        std::vector<std::string> kinds = c.kinds;
        if (kinds.empty()) {
            ASSERT_EQ(1u, run.byKind.size()) << "one track read";
            kinds.push_back(run.byKind.begin()->first);
        }
        for (const std::string& kind : kinds) {
            SCOPED_TRACE(kind);
            ASSERT_TRUE(run.byKind.count(kind));
            CompareSequences(byIndex.byKind.at(kind), run.byKind.at(kind),
                             {"index", "ts", "key", "size", "segments", "bytes", "md5"});
        }
    }
}

TEST(RmprobeSamples, PreviewDeliversTheVideoInFileOrder) {
    const auto expected = Expected("sample.samples.expected");
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--mode", "preview"},
          std::vector<std::string>{"--mode", "preview", "--retry-every", "3"}}) {
        SCOPED_TRACE(args.size() > 2 ? "callbacks that ask to retry" : "plain");
        const SampleRun run = Samples("sample.rm", args);
        ASSERT_EQ(1u, run.byKind.size());
        ASSERT_TRUE(run.byKind.count("video"));
        // To the last frame, which the end of the data completes.
        CompareSequences(expected.at("video"), run.byKind.at("video"), kAllFields);
    }
}

TEST(RmprobeSamples, SeekFindsTheSamplesFfmpegHasThere) {
    const auto expected = Expected("sample.samples.expected");
    const std::map<int64_t, std::string> kinds = KindsByTrack(Info("sample.rm"));
    const std::vector<int64_t> kTimes = {7040, 0, 2500, 9990};
    std::vector<std::string> args = {"seek", SamplePath("sample.rm"), "--json"};
    for (int64_t t : kTimes) args.push_back(std::to_string(t));
    const auto r = RunRmprobe(args);
    ASSERT_EQ(0, r.exitCode) << r.err;
    size_t seen = 0;
    for (const Json& j : JsonLines(r.out)) {
        if (j["type"].Str() != "sample") continue;
        const int64_t target = j["target_ms"].Int();
        const std::string& kind = kinds.at(j["track"].Int());
        const std::string by = j["by"].Str();
        SCOPED_TRACE(kind + " " + by + " after a seek to " + std::to_string(target));
        const std::vector<Json>& list = expected.at(kind);
        // The sample that ffmpeg has at or after the target, if any.
        const Json* at = nullptr;
        for (const Json& e : list) {
            if (e["ts"].Int() >= target) {
                at = &e;
                break;
            }
        }
        ++seen;
        if (by == "at") {
            if (at == nullptr) {
                EXPECT_TRUE(j["index"].IsNull()) << "nothing lies at or after the target";
                continue;
            }
            ASSERT_FALSE(j["index"].IsNull());
            EXPECT_EQ((*at)["ts"].Text(), j["ts"].Text());
            EXPECT_EQ((*at)["md5"].Text(), j["md5"].Text());
        } else {
            // The first queued sample (a size query only): for video the
            // last key frame at or before the target, for audio a sample at
            // or before that frame's time. Either is a sample of the file.
            ASSERT_FALSE(j["index"].IsNull());
            EXPECT_EQ(0, j["index"].Int());
            EXPECT_LE(j["ts"].Int(), target);
            const Json* same = nullptr;
            for (const Json& e : list) {
                if (e["ts"].Text() == j["ts"].Text()) same = &e;
            }
            ASSERT_NE(nullptr, same) << "no sample at ts " << j["ts"].Text();
            EXPECT_EQ((*same)["key"].Text(), j["key"].Text());
            if (kind == "video") {
                const Json* landing = nullptr;
                for (const Json& e : list) {
                    if (e["ts"].Int() <= target && e["key"].Int() == 1) landing = &e;
                }
                ASSERT_NE(nullptr, landing);
                EXPECT_EQ((*landing)["ts"].Text(), j["ts"].Text());
            }
        }
    }
    EXPECT_EQ(kTimes.size() * 2 * 2, seen) << "two lines per track and time";
}

}  // namespace

// rmprobe plot: the rate arithmetic behind the picture, and the SVG it
// writes for the bundled samples: well-formed, one rate path per track and
// one mark per key frame that the library reports.
#include <gtest/gtest.h>

#include <filesystem>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

#include "run_rmprobe.h"
#include "svg_plot.h"
#include "xml_lite.h"

namespace {

using rmprobe::BucketBytes;
using rmprobe::PlotSample;
using rmprobe_test::Info;
using rmprobe_test::Json;
using rmprobe_test::JsonLines;
using rmprobe_test::ReadWhole;
using rmprobe_test::RunRmprobe;
using rmprobe_test::SamplePath;
using rmprobe_test::TempDir;
using rmprobe_test::XmlLite;

std::vector<PlotSample> Steady(uint32_t count, uint32_t spacingMs, uint32_t bytes) {
    std::vector<PlotSample> s;
    for (uint32_t i = 0; i < count; ++i) s.push_back(PlotSample{i * spacingMs, bytes, false});
    return s;
}

TEST(RmprobePlotRates, BytesAreSpreadOverTheTimeTheyCover) {
    const struct {
        const char* name;
        std::vector<PlotSample> samples;
        uint32_t bucketMs;
        uint32_t buckets;
        std::vector<double> expected;
    } kCases[] = {
        // 100 bytes every 40 ms: 625 bytes in every 250 ms, although 250
        // is no multiple of 40 (counting whole samples would alternate
        // between 600 and 700).
        {"steady stream", Steady(25, 40, 100), 250, 4, {625, 625, 625, 625}},
        {"samples out of order", {{80, 100, false}, {0, 100, false}, {40, 100, false}, {120, 100, false}}, 80, 2,
         {200, 200}},
        // Samples that share a timestamp share the time up to the next.
        {"a shared timestamp", {{0, 60, false}, {0, 40, false}, {100, 100, false}}, 50, 3, {50, 50, 100}},
        // Nothing later to reach and no spacing to go by: the bucket of
        // its timestamp.
        {"one sample", {{130, 77, false}}, 50, 4, {0, 0, 77, 0}},
        {"every timestamp 0", {{0, 10, false}, {0, 20, false}}, 100, 2, {30, 0}},
        // The last sample reaches a mean spacing past the span: those bytes
        // land in the last bucket rather than vanish.
        {"past the end", {{0, 100, false}, {100, 100, false}, {200, 100, false}}, 100, 2, {100, 200}},
        {"no samples", {}, 100, 3, {0, 0, 0}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::vector<double> got = BucketBytes(c.samples, c.bucketMs, c.buckets);
        ASSERT_EQ(c.expected.size(), got.size());
        for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(c.expected[i], got[i], 1e-6) << "bucket " << i;
        double total = 0;
        for (const PlotSample& s : c.samples) total += s.bytes;
        EXPECT_NEAR(total, std::accumulate(got.begin(), got.end(), 0.0), 1e-6) << "no byte lost or counted twice";
    }
}

TEST(RmprobePlotRates, BucketsAndLabelsFitTheSpan) {
    EXPECT_EQ(250u, rmprobe::ChooseBucketMs(10000));
    EXPECT_EQ(1000u, rmprobe::ChooseBucketMs(120000));
    EXPECT_EQ(60000u, rmprobe::ChooseBucketMs(2 * 3600 * 1000));
    for (uint32_t span : {1u, 10000u, 49999u, 50000u, 3600000u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(span);
        EXPECT_LE(span / rmprobe::ChooseBucketMs(span), 200u);
    }
    const struct {
        uint64_t ms, spanMs;
        const char* label;
    } kLabels[] = {
        {0, 10000, "0 s"},         {4000, 10000, "4 s"},          {500, 2000, "0.5 s"},
        {125000, 600000, "2:05"}, {3725000, 7200000, "1:02:05"}, {0, 7200000, "0:00:00"},
    };
    for (const auto& l : kLabels) EXPECT_EQ(l.label, rmprobe::TimeLabel(l.ms, l.spanMs));
}

TEST(RmprobePlotRates, HandMadeTracksDrawWhatTheyHold) {
    rmprobe::PlotInput in;
    in.title = "a&b <c> \"d\" 'e'.rm";
    in.durationMs = 6000;
    rmprobe::PlotTrack video;
    video.index = 0;
    video.video = true;
    video.label = "video TEST";
    video.samples = {{0, 5000, true}, {40, 100, false}, {2000, 5000, true}, {4000, 5000, true}, {4040, 10, false}};
    rmprobe::PlotTrack audio;
    audio.index = 1;
    audio.label = "audio";  // no samples: still a panel and a flat path
    in.tracks = {video, audio};
    const std::string svg = rmprobe::RenderPlot(in);
    XmlLite xml;
    ASSERT_TRUE(xml.Parse(svg)) << xml.Error();
    EXPECT_EQ("svg", xml.Elements().at(0).name);
    EXPECT_EQ(2u, xml.Count("path", "class", "rate"));
    EXPECT_EQ(3u, xml.Count("line", "class", "key-frame"));
    bool titled = false;
    for (const auto& e : xml.Elements()) {
        titled = titled || e.text == "a&amp;b &lt;c&gt; &quot;d&quot; &apos;e&apos;.rm";
    }
    EXPECT_TRUE(titled) << "the title, escaped";
}

// The numbers of a rate path's "d": M x,base then L x,y pairs, two per
// bucket (its start and end at its height), then L x,base Z.
std::vector<std::pair<double, double>> PathPoints(const std::string& d) {
    std::vector<std::pair<double, double>> points;
    std::string text = d;
    for (char& ch : text) {
        if (ch == 'M' || ch == 'L' || ch == 'Z' || ch == ',') ch = ' ';
    }
    std::istringstream in(text);
    for (double px, py; in >> px >> py;) points.push_back({px, py});
    return points;
}

// A steady stream whose file ends inside the last bucket draws that bucket
// at the same height as the others (its rate over the time it covers), and
// the axis ends where the file does.
TEST(RmprobePlotRates, ALastBucketCutShortIsNoDrop) {
    rmprobe::PlotInput in;
    in.title = "steady";
    in.durationMs = 10000;
    in.bucketMs = 3000;  // 3 whole buckets, then 1000 ms
    rmprobe::PlotTrack audio;
    audio.label = "audio";
    audio.samples = Steady(250, 40, 100);  // 20 kbit/s from 0 to 10 s
    in.tracks = {audio};
    XmlLite xml;
    ASSERT_TRUE(xml.Parse(rmprobe::RenderPlot(in))) << xml.Error();
    std::string d;
    for (const auto& e : xml.Elements()) {
        if (e.name == "path" && e.attributes.count("class") && e.attributes.at("class") == "rate") d = e.attributes.at("d");
    }
    const auto points = PathPoints(d);
    ASSERT_EQ(1u + 2 * 4 + 1, points.size()) << d;
    const double height = points[1].second;
    for (size_t i = 1; i + 1 < points.size(); ++i) EXPECT_NEAR(height, points[i].second, 0.11) << "point " << i;
    // The last bucket is a third as wide as the others.
    const double whole = points[2].first - points[1].first;
    const double last = points[8].first - points[7].first;
    EXPECT_NEAR(whole / 3, last, 0.2);
}

// An hour with a key frame every 2 s: 1800 ticks would be one black bar.
// They are counted per stretch of the page instead, and every key frame is
// in one count.
TEST(RmprobePlotRates, CrowdedKeyFramesBecomeADensityStrip) {
    rmprobe::PlotInput in;
    in.title = "an hour";
    in.durationMs = 3600000;
    rmprobe::PlotTrack video;
    video.video = true;
    video.label = "video";
    for (uint32_t ms = 0; ms < in.durationMs; ms += 40) video.samples.push_back({ms, 1000, ms % 2000 == 0});
    in.tracks = {video};
    XmlLite xml;
    ASSERT_TRUE(xml.Parse(rmprobe::RenderPlot(in))) << xml.Error();
    EXPECT_EQ(0u, xml.Count("line", "class", "key-frame"));
    const size_t ticks = xml.Count("line", "class", "key-frames");
    EXPECT_GT(ticks, 100u);
    EXPECT_LE(ticks, 300u) << "at most one per 3 px of the 860 px panel";
    uint64_t counted = 0;
    for (const auto& e : xml.Elements()) {
        if (e.name == "line" && e.attributes.count("class") && e.attributes.at("class") == "key-frames") {
            counted += std::stoull(e.attributes.at("data-count"));
        }
    }
    EXPECT_EQ(1800u, counted);
}

// What rmprobe samples reports of a file: samples per track, key frames.
struct Counts {
    size_t tracks = 0;
    size_t keyFrames = 0;
};

Counts SampleCounts(const std::string& file) {
    const auto r = RunRmprobe({"samples", SamplePath(file), "--json"});
    EXPECT_EQ(0, r.exitCode) << r.err;
    Counts c;
    for (const Json& j : JsonLines(r.out)) {
        if (j["type"].Str() == "summary") {
            c.tracks = j["tracks"].Items().size();
        } else {
            c.keyFrames += j["key"].Int() == 1 ? 1 : 0;
        }
    }
    return c;
}

TEST(RmprobePlot, DrawsEveryTrackAndEveryKeyFrame) {
    TempDir dir;
    // A copy under a name with markup characters, which the title escapes.
    const std::string marked = dir / "a&b 'c'.rm";
    std::filesystem::copy_file(SamplePath("sample.rm"), marked);
    const struct {
        std::string file;
        std::string samples;  // the bundled file it holds
    } kCases[] = {{SamplePath("sample.rm"), "sample.rm"}, {SamplePath("ra144.rm"), "ra144.rm"}, {marked, "sample.rm"}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.file);
        const Counts counts = SampleCounts(c.samples);
        ASSERT_GT(counts.keyFrames, 0u);
        const std::string out = dir / "plot.svg";
        const auto r = RunRmprobe({"plot", c.file, "-o", out});
        ASSERT_EQ(0, r.exitCode) << r.err;
        EXPECT_EQ("", r.err);
        XmlLite xml;
        ASSERT_TRUE(xml.Parse(ReadWhole(out))) << xml.Error();
        ASSERT_EQ("svg", xml.Elements().at(0).name);
        EXPECT_EQ("http://www.w3.org/2000/svg", xml.Elements()[0].attributes.at("xmlns"));
        EXPECT_EQ(counts.tracks, xml.Count("path", "class", "rate"));
        EXPECT_EQ(counts.keyFrames, xml.Count("line", "class", "key-frame"));
        // The legend names every track's codec.
        std::string texts;
        for (const auto& e : xml.Elements()) texts += e.text + "\n";
        const Json info = Info(c.samples);
        for (const Json& t : info["tracks"].Items()) {
            EXPECT_NE(std::string::npos, texts.find(t["kind"].Str() + " " + t["fourcc"].Str())) << texts;
        }
        EXPECT_NE(std::string::npos, texts.find("0 s")) << "a time axis";
    }
}

}  // namespace

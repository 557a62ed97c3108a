// rmprobe extract and preview: what they write is what the library
// delivered. Extract's payload file is the samples' payloads back to back,
// byte for byte the ones `samples` fingerprints, and its index says where
// each lies; preview's files are whole decoder samples whose headers add up
// and whose frames are those ffmpeg sees first in the file.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "md5.h"
#include "run_rmprobe.h"
#include "zurealread.h"

namespace {

using rmprobe_test::Info;
using rmprobe_test::Json;
using rmprobe_test::JsonLines;
using rmprobe_test::KindsByTrack;
using rmprobe_test::NumberLines;
using rmprobe_test::ReadWhole;
using rmprobe_test::RunRmprobe;
using rmprobe_test::SamplePath;
using rmprobe_test::TempDir;

// The sample lines of `rmprobe samples FILE --track N --json`.
std::vector<Json> TrackSamples(const std::string& file, int track) {
    const auto r = RunRmprobe({"samples", SamplePath(file), "--track", std::to_string(track), "--json"});
    EXPECT_EQ(0, r.exitCode) << r.err;
    std::vector<Json> samples;
    for (const Json& j : JsonLines(r.out)) {
        if (j["type"].Str() == "sample") samples.push_back(j);
    }
    return samples;
}

TEST(RmprobeExtract, PayloadsAndIndexAgreeWithSamples) {
    const struct {
        const char* file;
        int track;
        std::vector<std::string> extra;
    } kCases[] = {
        {"sample.rm", 0, {}},
        {"sample.rm", 1, {}},
        {"ra144.rm", 0, {}},
        {"ra144.rm", 1, {}},
        // Callbacks that ask to retry change nothing that is written.
        {"sample.rm", 0, {"--retry-every", "3"}},
        {"sample.rm", 1, {"--io", "stdio", "--retry-every", "4"}},
    };
    for (const auto& c : kCases) {
        std::string extra;
        for (const auto& a : c.extra) extra += " " + a;
        SCOPED_TRACE(std::string(c.file) + " track " + std::to_string(c.track) + extra);
        const bool video = KindsByTrack(Info(c.file)).at(c.track) == "video";
        const std::vector<Json> samples = TrackSamples(c.file, c.track);
        ASSERT_FALSE(samples.empty());

        TempDir dir;
        const std::string out = dir / "payloads.bin";
        std::vector<std::string> args = {"extract", SamplePath(c.file), "--track", std::to_string(c.track), "-o", out};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const auto r = RunRmprobe(args);
        ASSERT_EQ(0, r.exitCode) << r.err;
        EXPECT_EQ("", r.err) << "no progress line when stderr is no terminal";

        const std::string payloads = ReadWhole(out);
        const auto index = NumberLines(ReadWhole(out + ".idx"));
        ASSERT_EQ(samples.size(), index.size());
        uint64_t offset = 0;
        int reported = 0;
        for (size_t i = 0; i < index.size() && reported < 5; ++i) {
            SCOPED_TRACE("sample " + std::to_string(i));
            const auto& line = index[i];
            const Json& s = samples[i];
            ASSERT_GE(line.size(), 4u);
            const uint64_t size = line[1];
            const bool fine = line[0] == offset && int64_t(size) == s["bytes"].Int() &&
                              int64_t(line[2]) == s["ts"].Int() && int64_t(line[3]) == s["key"].Int();
            EXPECT_TRUE(fine) << "index line: offset " << line[0] << " (expected " << offset << "), size " << size
                              << ", ts " << line[2] << ", key " << line[3] << "; samples: " << s.Text();
            ASSERT_LE(size, payloads.size() - std::min<uint64_t>(offset, payloads.size()));
            const std::string md5 = rmprobe::Md5::Hex(payloads.data() + offset, size_t(size));
            EXPECT_EQ(s["md5"].Str(), md5);
            if (video) {
                // The segment offsets: as many as the sample has, the first
                // at 0, in order, inside the frame.
                ASSERT_EQ(uint64_t(s["segments"].Int()), line.size() - 4);
                for (size_t k = 4; k < line.size(); ++k) {
                    EXPECT_LE(line[k], size);
                    EXPECT_EQ(k == 4 ? 0 : std::min(line[k - 1], line[k]), k == 4 ? line[k] : line[k - 1])
                        << "segment " << k - 4 << ": the first at 0, the others in order";
                }
            } else {
                EXPECT_EQ(4u, line.size()) << "audio lines carry no segments";
            }
            if (!fine || HasFailure()) ++reported;
            offset += size;
        }
        EXPECT_EQ(payloads.size(), offset) << "the payload file holds nothing but the samples";
    }
}

// The frames ffmpeg sees in sample.rm's video, in file order.
std::vector<Json> ExpectedVideo() {
    std::vector<Json> video;
    for (const Json& j : JsonLines(ReadWhole(SamplePath("sample.samples.expected")))) {
        if (j["kind"].Str() == "video") video.push_back(j);
    }
    return video;
}

TEST(RmprobePreview, WritesWholeDecoderSamples) {
    const std::vector<Json> expected = ExpectedVideo();
    // A preview hands out every frame, the last one too.
    const size_t everyFrame = expected.size();
    const struct {
        const char* name;
        std::vector<std::string> extra;
        size_t frames;
    } kCases[] = {
        {"ten by default", {}, 10},
        {"-n 3", {"-n", "3"}, 3},
        {"more than the file has", {"-n", "100000"}, everyFrame},
        {"callbacks that ask to retry", {"-n", "40", "--retry-every", "3"}, 40},
        {"the stdio host", {"-n", "25", "--io", "stdio"}, 25},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        // A directory that does not exist yet: preview creates it.
        const std::string out = dir / "frames/deeper";
        std::vector<std::string> args = {"preview", SamplePath("sample.rm"), "-o", out};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const auto r = RunRmprobe(args);
        ASSERT_EQ(0, r.exitCode) << r.err;
        EXPECT_EQ("", r.err);

        std::vector<std::string> names;
        const auto index = NumberLines(ReadWhole(out + "/index.txt"), &names);
        ASSERT_EQ(c.frames, index.size());
        size_t files = 0;
        for (const auto& entry : std::filesystem::directory_iterator(out)) files += entry.is_regular_file() ? 1 : 0;
        EXPECT_EQ(c.frames + 1, files) << "the frames and index.txt, nothing else";
        for (size_t i = 0; i < index.size(); ++i) {
            SCOPED_TRACE("frame " + std::to_string(i));
            char name[32];
            std::snprintf(name, sizeof name, "frame-%06zu.bin", i);
            ASSERT_EQ(name, names[i]);
            ASSERT_EQ(3u, index[i].size());
            const std::string bytes = ReadWhole(out + "/" + name);
            ASSERT_EQ(index[i][1], bytes.size()) << "the index gives the file's size";
            ASSERT_GE(bytes.size(), sizeof(VideoSampleHeader));
            VideoSampleHeader h;
            std::memcpy(&h, bytes.data(), sizeof h);
            const size_t rest = bytes.size() - sizeof h;
            ASSERT_LE(h.segmentCount, rest / sizeof(VideoSegmentEntry));
            const size_t table = size_t(h.segmentCount) * sizeof(VideoSegmentEntry);
            // The sizes add up to the whole file, and the addresses (of
            // rmprobe's buffer) keep the layout: frame bytes right after
            // the table.
            EXPECT_EQ(rest - table, h.dataLength);
            EXPECT_EQ(ptrdiff_t(table), static_cast<const char*>(h.data) - reinterpret_cast<const char*>(h.segments));
            EXPECT_EQ(0u, h.reserved0);
            EXPECT_EQ(0u, h.flags & 0x80u) << "bit 7 of the packet flags is cleared";
            for (uint32_t k = 0; k < h.segmentCount; ++k) {
                VideoSegmentEntry e;
                std::memcpy(&e, bytes.data() + sizeof h + k * sizeof e, sizeof e);
                EXPECT_EQ(1u, e.valid);
                EXPECT_LE(e.offset, h.dataLength);
            }
            const Json& want = expected[i];
            EXPECT_EQ(want["ts"].Int(), int64_t(h.timestamp));
            EXPECT_EQ(want["ts"].Int(), int64_t(index[i][0]));
            EXPECT_EQ(want["key"].Int(), int64_t(index[i][2]));
            EXPECT_EQ(want["segments"].Int(), int64_t(h.segmentCount));
            EXPECT_EQ(want["md5"].Str(), rmprobe::Md5::Hex(bytes.data() + sizeof h + table, h.dataLength));
            if (HasFailure()) break;
        }
    }
}

// The bundled sample's audio is "dnet": AC-3 stored with the bytes of
// every 16-bit word swapped. extract writes it as stored and says so;
// --ac3 writes standard AC-3, which starts with the sync word 0B 77.
int DnetTrack(const Json& info) {
    for (const Json& t : info["tracks"].Items()) {
        if (t["fourcc"].Str() == "dnet") return int(t["track"].Int());
    }
    return -1;
}

TEST(RmprobeExtract, DnetAudioAsStoredOrAsStandardAc3) {
    TempDir dir;
    const int track = DnetTrack(Info("sample.rm"));
    ASSERT_GE(track, 0);
    const auto stored = RunRmprobe({"extract", SamplePath("sample.rm"), "--track", std::to_string(track), "-o", dir / "a.raw"});
    ASSERT_EQ(0, stored.exitCode) << stored.err;
    EXPECT_NE(std::string::npos, stored.out.find("as stored: AC-3 with the bytes of every 16-bit word swapped")) << stored.out;
    const auto ac3 = RunRmprobe(
        {"extract", SamplePath("sample.rm"), "--track", std::to_string(track), "-o", dir / "a.ac3", "--ac3"});
    ASSERT_EQ(0, ac3.exitCode) << ac3.err;
    const std::string raw = ReadWhole(dir / "a.raw");
    const std::string standard = ReadWhole(dir / "a.ac3");
    ASSERT_EQ(raw.size(), standard.size());
    ASSERT_GE(standard.size(), 2u);
    EXPECT_EQ("\x0B\x77", standard.substr(0, 2)) << "the AC-3 sync word";
    EXPECT_EQ("\x77\x0B", raw.substr(0, 2));
    std::string swapped = raw;
    for (size_t i = 0; i + 1 < swapped.size(); i += 2) std::swap(swapped[i], swapped[i + 1]);
    EXPECT_TRUE(swapped == standard) << "--ac3 is the stored bytes with each pair swapped, nothing else";
    // The index is the same either way.
    EXPECT_EQ(NumberLines(ReadWhole(dir / "a.raw.idx")), NumberLines(ReadWhole(dir / "a.ac3.idx")));
    // --ac3 of a track that is not dnet is refused.
    const auto video = RunRmprobe({"extract", SamplePath("sample.rm"), "--track", std::to_string(1 - track), "-o",
                                   dir / "v.bin", "--ac3"});
    EXPECT_EQ(1, video.exitCode);
    EXPECT_NE(std::string::npos, video.err.find("not dnet (AC-3) audio")) << video.err;
}

// ffprobe, where it is installed, reads the --ac3 file as AC-3 with the
// channels the library reports (the stored bytes it misreads).
TEST(RmprobeExtract, Ac3OutputIsWhatFfprobeReads) {
#if defined(_WIN32)
    GTEST_SKIP() << "ffprobe is a program of the build host";
#else
    const std::string ffprobe = "/usr/bin/ffprobe";
    if (!std::filesystem::exists(ffprobe)) GTEST_SKIP() << "ffprobe is not installed";
    TempDir dir;
    const Json info = Info("sample.rm");
    const int track = DnetTrack(info);
    ASSERT_GE(track, 0);
    const std::string out = dir / "a.ac3";
    ASSERT_EQ(0, RunRmprobe({"extract", SamplePath("sample.rm"), "--track", std::to_string(track), "-o", out, "--ac3"})
                     .exitCode);
    const auto probe = rmprobe_test::RunProgram(
        ffprobe, {"-v", "error", "-show_entries", "stream=codec_name,channels,sample_rate", "-of", "csv=p=0", out},
        /*onTarget=*/false);
    ASSERT_EQ(0, probe.exitCode) << probe.err;
    const Json& audio = info["tracks"].Items().at(size_t(track));
    EXPECT_EQ("ac3," + audio["sample_rate"].Text() + "," + audio["channels"].Text() + "\n", probe.out);
#endif
}

}  // namespace

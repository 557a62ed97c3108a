// rmprobe check on files whose damage the test put in itself (an intact
// writer-made file, the same cut inside a frame, cut between two packets,
// and with bytes zeroed inside DATA) and on the bundled samples: the
// verdict, the exit code, and the figures behind them against what the
// test knows of each file.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "md5.h"
#include "run_rmprobe.h"
#include "tool_files.h"

namespace {

using rmprobe_test::Json;
using rmprobe_test::JsonLines;
using rmprobe_test::ReadWhole;
using rmprobe_test::Result;
using rmprobe_test::RunRmprobe;
using rmprobe_test::SamplePath;
using rmprobe_test::TempDir;
using rmprobe_test::ToolFile;

// The check object of one file, and the check's track objects by kind.
struct Verdict {
    Json check;
    std::map<std::string, Json> tracks;
};

Verdict CheckOne(const std::string& path, int expectedExit, std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"check", path, "--json"};
    args.insert(args.end(), extra.begin(), extra.end());
    const Result r = RunRmprobe(args);
    EXPECT_EQ(expectedExit, r.exitCode) << r.err;
    EXPECT_EQ("", r.err);
    const std::vector<Json> lines = JsonLines(r.out);
    Verdict v;
    EXPECT_EQ(2u, lines.size()) << r.out;
    if (lines.size() != 2) return v;
    v.check = lines[0];
    EXPECT_EQ("check", v.check["type"].Str());
    EXPECT_EQ("summary", lines[1]["type"].Str());
    for (const Json& t : v.check["tracks"].Items()) v.tracks[t["kind"].Str()] = t;
    return v;
}

// The largest step from the highest earlier timestamp, as check measures.
uint32_t LargestGap(const std::vector<uint32_t>& ms) {
    uint32_t largest = 0;
    for (size_t i = 1; i < ms.size(); ++i) largest = std::max(largest, ms[i] - ms[i - 1]);
    return largest;
}

TEST(RmprobeCheck, JudgesIntactCutAndDamagedWriterMadeFiles) {
    TempDir dir;
    const ToolFile f = rmprobe_test::MakeToolFile(20000);
    const zutest::PacketRecord& video = rmprobe_test::MiddlePacket(f, rmprobe_test::kToolVideoStream);
    const zutest::PacketRecord& audio = rmprobe_test::MiddlePacket(f, rmprobe_test::kToolAudioStream);
    // The video samples before the middle video packet (one frame a packet).
    const int64_t videoBefore = std::count_if(f.packets.begin(), f.packets.end(), [&](const zutest::PacketRecord& p) {
        return p.stream == rmprobe_test::kToolVideoStream && p.offset < video.offset;
    });

    const std::string intact = dir / "intact.rm";
    rmprobe_test::WriteFile(intact, f.bytes);
    {
        SCOPED_TRACE("intact");
        const Verdict v = CheckOne(intact, 0);
        EXPECT_EQ("intact", v.check["status"].Str());
        EXPECT_EQ(int64_t(f.durationMs), v.check["duration_ms"].Int());
        EXPECT_EQ(int64_t(f.packets.back().timestampMs), v.check["data_ms"].Int());
        EXPECT_EQ(0, v.check["resyncs"].Int());
        // A DATA chunk that ends where its last packet ends is not cut.
        EXPECT_EQ("false", v.check["ended_inside_packet"].Text());
        EXPECT_TRUE(v.check["cut_index"].IsNull());
        EXPECT_EQ(3, v.check["seeks"].Int());
        EXPECT_EQ(3, v.check["seeks_landed"].Int());
        EXPECT_EQ(int64_t(f.videoMs.size()), v.tracks.at("video")["samples"].Int());
        EXPECT_EQ(int64_t(f.keyMs.size()), v.tracks.at("video")["key_frames"].Int());
        EXPECT_EQ(int64_t(f.audioMs.size()), v.tracks.at("audio")["samples"].Int());
        EXPECT_EQ(int64_t(LargestGap(f.videoMs)), v.tracks.at("video")["largest_gap_ms"].Int());
        EXPECT_EQ(int64_t(LargestGap(f.audioMs)), v.tracks.at("audio")["largest_gap_ms"].Int());
        EXPECT_EQ(0, v.tracks.at("audio")["long_gaps"].Int());
    }

    const std::string cutInFrame = dir / "cut-in-frame.rm";
    rmprobe_test::WriteFile(cutInFrame, zutest::Bytes(f.bytes.begin(), f.bytes.begin() + video.payloadOffset + 100));
    {
        SCOPED_TRACE("cut inside a video frame");
        const Verdict v = CheckOne(cutInFrame, 3);
        EXPECT_EQ("damaged", v.check["status"].Str());
        EXPECT_EQ(v.tracks.at("video")["track"].Int(), v.check["cut_track"].Int());
        EXPECT_EQ(videoBefore, v.check["cut_index"].Int());
        EXPECT_EQ(videoBefore, v.tracks.at("video")["samples"].Int());
        EXPECT_EQ(0, v.check["resyncs"].Int());
    }

    // Between two packets: no sample is cut, but half of the file is gone.
    const std::string cutBetween = dir / "cut-between.rm";
    rmprobe_test::WriteFile(cutBetween, zutest::Bytes(f.bytes.begin(), f.bytes.begin() + video.offset));
    {
        SCOPED_TRACE("cut between two packets");
        const Verdict v = CheckOne(cutBetween, 3);
        EXPECT_EQ("damaged", v.check["status"].Str());
        EXPECT_TRUE(v.check["cut_index"].IsNull());
        EXPECT_EQ("true", v.check["ends_early"].Text());
        EXPECT_EQ(videoBefore, v.tracks.at("video")["samples"].Int());
        EXPECT_GT(int64_t(f.durationMs) - 2000, v.check["data_ms"].Int());
    }

    // 1000 bytes zeroed from 5 bytes into an audio packet: that packet and
    // the ones the run covers are lost, the scan goes on after them.
    zutest::Bytes zeroed = f.bytes;
    std::fill(zeroed.begin() + audio.offset + 5, zeroed.begin() + audio.offset + 1005, 0);
    const std::string damaged = dir / "zeroed.rm";
    rmprobe_test::WriteFile(damaged, zeroed);
    {
        SCOPED_TRACE("bytes zeroed inside DATA");
        const Verdict v = CheckOne(damaged, 3);
        EXPECT_EQ("damaged", v.check["status"].Str());
        EXPECT_LE(1, v.check["resyncs"].Int());
        // What was passed over lies within the packets the run touched.
        uint32_t touched = 0;
        for (const zutest::PacketRecord& p : f.packets) {
            if (p.offset + p.length > audio.offset && p.offset < audio.offset + 1005) touched += p.length;
        }
        EXPECT_LT(0, v.check["bytes_skipped"].Int());
        EXPECT_GE(int64_t(touched), v.check["bytes_skipped"].Int());
        EXPECT_TRUE(v.check["cut_index"].IsNull());
        EXPECT_EQ("false", v.check["ends_early"].Text());
        EXPECT_GT(int64_t(f.audioMs.size()), v.tracks.at("audio")["samples"].Int());
        EXPECT_EQ(int64_t(f.packets.back().timestampMs), v.check["data_ms"].Int());
    }

    // Some writers end the DATA chunk with 8 zero bytes, too few for a
    // packet header: the library says the data end inside a packet, but no
    // sample is lost, and check does not call that damage.
    const std::string endMarker = dir / "end-marker.rm";
    rmprobe_test::WriteFile(endMarker, rmprobe_test::MakeToolFile(f.durationMs, nullptr, zutest::Bytes(8, 0)).bytes);
    {
        SCOPED_TRACE("8 zero bytes after the last packet");
        const Verdict v = CheckOne(endMarker, 0);
        EXPECT_EQ("intact", v.check["status"].Str());
        EXPECT_EQ(int64_t(f.videoMs.size()), v.tracks.at("video")["samples"].Int());
        EXPECT_EQ(int64_t(f.audioMs.size()), v.tracks.at("audio")["samples"].Int());
    }

    // All at once: one line a file in the order given, a summary line, and
    // the exit code of the worst.
    const std::vector<std::string> all = {intact, cutInFrame, cutBetween, damaged};
    std::vector<std::string> args = {"check"};
    args.insert(args.end(), all.begin(), all.end());
    const Result text = RunRmprobe(args);
    EXPECT_EQ(3, text.exitCode);
    const std::vector<std::string> lines = text.Lines();
    ASSERT_EQ(all.size() + 1, lines.size()) << text.out;
    const char* kStatus[] = {"intact;", "damaged (", "damaged (", "damaged ("};
    for (size_t i = 0; i < all.size(); ++i) EXPECT_EQ(0u, lines[i].find(all[i] + ": " + kStatus[i])) << lines[i];
    EXPECT_EQ(0u, lines.back().find("4 files: 1 intact, 3 damaged, 0 unreadable")) << lines.back();
    args.push_back(dir / "missing.rm");
    const Result withMissing = RunRmprobe(args);
    EXPECT_EQ(1, withMissing.exitCode);
    EXPECT_NE(std::string::npos,
              withMissing.out.find(dir / "missing.rm" + ": unreadable: No such file or directory (ERR_UNAVAILABLE)\n"))
        << withMissing.out;
}

void PatchBe32(zutest::Bytes* b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) (*b)[at + i] = uint8_t(v >> (24 - 8 * i));
}

uint32_t Be32(const zutest::Bytes& b, size_t at) {
    return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}

size_t FindTag(const zutest::Bytes& b, const std::string& tag) {
    return size_t(std::search(b.begin(), b.end(), tag.begin(), tag.end()) - b.begin());
}

// Files the library reads only in part, with every sample it hands out
// whole: a stream, an index or a packet lost, header bytes passed over,
// empty frames. check must not call one intact, and samples, which reads
// them to the end and exits 0, must say in its one warning line what was
// lost, in the words check uses.
TEST(RmprobeCheck, NeverCallsAFileIntactThatLostAnything) {
    TempDir dir;
    const rmprobe_test::ToolFileTexts texts{"title", "author", "(c)", "comment"};
    const ToolFile f = rmprobe_test::MakeToolFile(4000, &texts, {}, true);
    // The audio MDPR, the first: its name length at 40, then the name, the
    // MIME type's length, the MIME type and the type-specific length.
    const size_t mdpr = FindTag(f.bytes, "MDPR");
    const size_t mime = mdpr + 41 + f.bytes[mdpr + 40] + 1;
    const size_t typeSpecificLength = mime + f.bytes[mime - 1];
    const zutest::PacketRecord& video = rmprobe_test::MiddlePacket(f, rmprobe_test::kToolVideoStream);
    struct Case {
        const char* name;
        std::function<void(zutest::Bytes*)> damage;
        const char* key;     // the check object's count of it
        const char* phrase;  // in check's reasons and in the warning
    };
    const Case cases[] = {
        {"an index count beyond its chunk",
         [](zutest::Bytes* b) {
             const size_t indx = FindTag(*b, "INDX");
             PatchBe32(b, indx + 10, Be32(*b, indx + 10) + 1);
         },
         "indexes_dropped", "1 index dropped: its records do not fit in the chunk"},
        {"a CONT size below its header", [](zutest::Bytes* b) { PatchBe32(b, FindTag(*b, "CONT") + 4, 5); },
         "header_resyncs", "the headers hold bytes that are no chunk at 1 place, passed over to the next chunk"},
        {"the audio MIME type zeroed",
         [&](zutest::Bytes* b) { std::fill(b->begin() + mime, b->begin() + typeSpecificLength, 0); },
         "streams_dropped", "1 stream left out: its header could not be read"},
        {"the audio type-specific length beyond the file",
         [&](zutest::Bytes* b) { PatchBe32(b, typeSpecificLength, 0x7FFFFFFF); }, "streams_dropped",
         "1 stream left out: its header could not be read"},
        // A whole frame made a payload that lists frames (form 3), with
        // zeros after its first byte, which would read as frame entries of
        // length 0: the scan passes over the rest of the payload.
        {"zeros where a video payload lists its frames",
         [&](zutest::Bytes* b) {
             (*b)[video.payloadOffset] = 0xC0;
             std::fill(b->begin() + video.payloadOffset + 1, b->begin() + video.payloadOffset + video.payloadSize, 0);
         },
         "resyncs", "bytes that hold no packet, at 1 place"},
        // A whole frame of no bytes (the packet cut to its sequence byte,
        // the rest of it a packet of a stream no header declares).
        {"a whole frame of no bytes",
         [&](zutest::Bytes* b) {
             const uint32_t keep = video.payloadOffset - video.offset + 2;
             ASSERT_GE(video.length, keep + 12);
             const uint32_t rest = video.length - keep;
             (*b)[video.offset + 2] = static_cast<uint8_t>(keep >> 8);
             (*b)[video.offset + 3] = static_cast<uint8_t>(keep);
             (*b)[video.payloadOffset] = 0x40;
             (*b)[video.payloadOffset + 1] = 0;
             const uint32_t filler = video.offset + keep;
             PatchBe32(b, filler, rest);  // version 0 and the length
             PatchBe32(b, filler + 4, 9u << 16);  // stream 9, declared by no header
             PatchBe32(b, filler + 8, 0);
         },
         "empty_frames", "of no bytes, not handed out"},
        // Inside the last packet's header: no sample is cut, the packet is
        // lost, and the data end within 2 s of the duration.
        {"cut inside the last packet's header",
         [&](zutest::Bytes* b) { b->resize(f.packets.back().offset + 6); }, "ended_inside_packet",
         "the file ends inside a packet: cut short"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        zutest::Bytes bytes = f.bytes;
        c.damage(&bytes);
        const std::string path = dir / "damaged.rm";
        rmprobe_test::WriteFile(path, bytes);
        const Verdict v = CheckOne(path, 3);
        EXPECT_EQ("damaged", v.check["status"].Str());
        const Json& count = v.check[c.key];
        EXPECT_TRUE(count.Text() == "true" || count.Int() >= 1) << c.key << " " << count.Text();
        const Result text = RunRmprobe({"check", path});
        EXPECT_NE(std::string::npos, text.out.find(std::string(c.phrase))) << text.out;

        const Result samples = RunRmprobe({"samples", path, "--summary"});
        EXPECT_EQ(0, samples.exitCode) << samples.err;
        EXPECT_EQ(0u, samples.err.find("rmprobe: " + path + ": warning: damaged: ")) << samples.err;
        EXPECT_NE(std::string::npos, samples.err.find(std::string(c.phrase))) << samples.err;
        EXPECT_EQ(1, std::count(samples.err.begin(), samples.err.end(), '\n')) << samples.err;

        // What the header walk lost is known at once: info says it.
        const std::string key = c.key;
        if (key == "indexes_dropped" || key == "header_resyncs" || key == "streams_dropped") {
            const Result info = RunRmprobe({"info", path});
            EXPECT_EQ(0, info.exitCode);
            EXPECT_NE(std::string::npos, info.out.find("\ndamaged: " + std::string(c.phrase) + "\n")) << info.out;
        }
    }
}

// The file's index, as check holds it against the read: an honest index
// is counted and passes; one whose video entry names a time where no key
// frame lies, or whose audio entries run backwards, makes the file damaged,
// though the seeks (which never trust the index) still land.
TEST(RmprobeCheck, HoldsTheIndexAgainstTheData) {
    TempDir dir;
    const ToolFile f = rmprobe_test::MakeToolFile(10000, nullptr, {}, true);
    const std::string honest = dir / "indexed.rm";
    rmprobe_test::WriteFile(honest, f.bytes);
    {
        SCOPED_TRACE("honest index");
        const Verdict v = CheckOne(honest, 0);
        EXPECT_EQ("intact", v.check["status"].Str());
        EXPECT_EQ(int64_t(f.keyMs.size()), v.tracks.at("video")["index_entries"].Int());
        EXPECT_EQ(int64_t(f.keyMs.size()), v.tracks.at("audio")["index_entries"].Int());
        EXPECT_EQ(0, v.tracks.at("video")["index_bad"].Int());
        EXPECT_EQ(0, v.tracks.at("audio")["index_bad"].Int());
    }
    // INDX: chunk header (8), version (2), count (4), stream (2), next (4),
    // then records of version (2), timestamp (4), offset (4), packet (4).
    // The video chunk is the last one.
    const std::string tag = "INDX";
    const auto videoIndx = std::find_end(f.bytes.begin(), f.bytes.end(), tag.begin(), tag.end()) - f.bytes.begin();
    const auto audioIndx = std::search(f.bytes.begin(), f.bytes.end(), tag.begin(), tag.end()) - f.bytes.begin();
    auto timestampAt = [](zutest::Bytes* b, size_t chunk, size_t record) {
        return b->data() + chunk + 20 + record * 14 + 2;
    };
    struct Case {
        const char* name;
        size_t chunk;
        size_t record;
        uint32_t timestampMs;
        const char* kind;
    };
    const Case cases[] = {
        {"a video entry off the key frames", size_t(videoIndx), 3, 3040, "video"},
        {"audio entries running backwards", size_t(audioIndx), 4, 2000, "audio"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        zutest::Bytes lying = f.bytes;
        uint8_t* p = timestampAt(&lying, c.chunk, c.record);
        for (int i = 0; i < 4; ++i) p[i] = uint8_t(c.timestampMs >> (24 - 8 * i));
        const std::string path = dir / (std::string(c.kind) + "-lying.rm");
        rmprobe_test::WriteFile(path, lying);
        const Verdict v = CheckOne(path, 3);
        EXPECT_EQ("damaged", v.check["status"].Str());
        EXPECT_EQ(1, v.tracks.at(c.kind)["index_bad"].Int());
        EXPECT_EQ(v.check["seeks"].Int(), v.check["seeks_landed"].Int());
        const Result text = RunRmprobe({"check", path});
        EXPECT_NE(std::string::npos, text.out.find("1 of track " + std::to_string(v.tracks.at(c.kind)["track"].Int()) +
                                                   "'s 10 index entries disagree with the data"))
            << text.out;
    }
    // Without INDX: no entries, nothing to disagree.
    const Verdict bare = CheckOne(SamplePath("sample.rm"), 0);
    EXPECT_EQ(0, bare.tracks.at("video")["index_entries"].Int());
}

// The bundled samples are intact; check counts what samples reads, and its
// MD5 of a track is that of the bytes extract writes for it.
TEST(RmprobeCheck, TheBundledSamplesAreIntact) {
    TempDir dir;
    for (const char* file : {"sample.rm", "ra144.rm"}) {
        SCOPED_TRACE(file);
        const Verdict v = CheckOne(SamplePath(file), 0, {"--md5"});
        EXPECT_EQ("intact", v.check["status"].Str());
        EXPECT_EQ(v.check["seeks"].Int(), v.check["seeks_landed"].Int());
        const std::vector<Json> summary = JsonLines(RunRmprobe({"samples", SamplePath(file), "--summary", "--json"}).out);
        ASSERT_EQ(1u, summary.size());
        for (const Json& t : summary[0]["tracks"].Items()) {
            SCOPED_TRACE(t["kind"].Str());
            const Json& checked = v.tracks.at(t["kind"].Str());
            EXPECT_EQ(t["samples"].Int(), checked["samples"].Int());
            EXPECT_EQ(t["bytes"].Int(), checked["bytes"].Int());
            const std::string out = dir / (std::string(file) + "-" + t["kind"].Str() + ".bin");
            ASSERT_EQ(0, RunRmprobe({"extract", SamplePath(file), "--track", t["track"].Text(), "-o", out}).exitCode);
            const std::string bytes = ReadWhole(out);
            EXPECT_EQ(rmprobe::Md5::Hex(bytes.data(), bytes.size()), checked["md5"].Str());
        }
    }
}

}  // namespace

// rmprobe info on the bundled samples against ffprobe's view of them
// (samples/*.info.expected, made by samples/derive-expected.sh): the same
// tracks, codecs, dimensions, rates, channels and durations; and the
// file's texts, whatever bytes they hold.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json_text.h"
#include "run_rmprobe.h"
#include "support/realaudio_files.h"
#include "tool_files.h"

namespace {

using rmprobe_test::Info;
using rmprobe_test::Json;
using rmprobe_test::JsonLines;
using rmprobe_test::ReadWhole;
using rmprobe_test::SamplePath;

// The expected file decides what is compared: a field that only info prints is not looked at,
// while each field in the expected tracks must have the same text in info's track.
TEST(RmprobeInfo, AgreesWithFfprobe) {
    for (const char* file : {"sample", "ra144"}) {
        SCOPED_TRACE(file);
        const Json info = Info(std::string(file) + ".rm");
        std::vector<Json> expectedLines = JsonLines(ReadWhole(SamplePath(std::string(file) + ".info.expected")));
        ASSERT_EQ(1u, expectedLines.size());
        const Json& expected = expectedLines[0];
        EXPECT_EQ(expected["duration_ms"].Text(), info["duration_ms"].Text());
        // With the counts equal, and each expected track matched by its kind below, info cannot
        // show an extra track unnoticed.
        EXPECT_EQ(expected["track_count"].Text(), info["track_count"].Text());
        for (const Json& want : expected["tracks"].Items()) {
            SCOPED_TRACE(want["kind"].Str());
            // Tracks are paired by kind and not by position, so their order does not matter. That
            // works only while a file has one track of each kind, and the loop therefore reads on
            // after a match to catch a second.
            const Json* got = nullptr;
            for (const Json& t : info["tracks"].Items()) {
                if (t["kind"].Str() != want["kind"].Str()) continue;
                EXPECT_EQ(nullptr, got) << "two tracks of one kind";
                got = &t;
            }
            ASSERT_NE(nullptr, got);
            for (const auto& field : want.Members()) {
                // The values are compared as text, so a number has to be written in the same form
                // on both sides.
                EXPECT_EQ(field.second.Text(), (*got)[field.first].Text()) << field.first;
            }
        }
    }
}

}  // namespace

namespace {

using rmprobe_test::RunRmprobe;
using rmprobe_test::TempDir;

// The content description's texts carry no character set: info shows
// them as UTF-8 where they are, as ISO-8859-1 where they are not, and
// keeps control characters off the terminal.
TEST(RmprobeInfo, ShowsTheFilesTextsWhateverTheirBytes) {
    TempDir dir;
    // The comment field is left unset on purpose. The file then has a content description whose
    // comment is empty, which must come out differently from having no description at all.
    rmprobe_test::ToolFileTexts texts;
    texts.title = "Caf\xC3\xA9 \xE2\x98\x95";       // UTF-8
    texts.author = "Jos\xE9 M\xFCller";               // ISO-8859-1
    texts.copyright = "\x1B[2J(c) 1999\n\"all\"";      // a terminal escape, a newline, quotes
    const std::string withTexts = dir / "texts.rm";
    rmprobe_test::WriteFile(withTexts, rmprobe_test::MakeToolFile(2000, &texts).bytes);
    const std::string without = dir / "plain.rm";
    rmprobe_test::WriteFile(without, rmprobe_test::MakeToolFile(2000).bytes);

    const Json j = rmprobe_test::JsonLines(RunRmprobe({"info", withTexts, "--json"}).out).at(0);
    EXPECT_EQ(texts.title, j["title"].Str());
    // The ISO-8859-1 bytes E9 and FC become the two-byte UTF-8 sequences C3 A9 and C3 BC.
    EXPECT_EQ("Jos\xC3\xA9 M\xC3\xBCller", j["author"].Str());
    // JSON keeps the text whole, since its control characters are escaped in the output and come
    // back when parsed. Only the terminal form further down alters what is seen.
    EXPECT_EQ(texts.copyright, j["copyright"].Str());
    EXPECT_EQ("", j["comment"].Str());
    EXPECT_EQ(Json::Type::String, j["comment"].type()) << "present and empty";
    for (const auto& args : {std::vector<std::string>{"info", without, "--json"},
                             std::vector<std::string>{"info", withTexts, "--json", "--oma"}}) {
        // The longer argument list is the one with --oma. It reads the file that does have texts,
        // so the nulls come from the way of opening and not from the file.
        SCOPED_TRACE(args.size() == 4 ? "the variant open reads no content description" : "no CONT chunk");
        const Json none = rmprobe_test::JsonLines(RunRmprobe(args).out).at(0);
        for (const char* key : {"title", "author", "copyright", "comment"}) {
            // The key has to be there with the value null. An absent key would fail, and so would
            // the empty string, which stands for a text that is present but empty.
            EXPECT_TRUE(none.Has(key) && none[key].IsNull()) << key;
        }
    }

    const std::string text = RunRmprobe({"info", withTexts}).out;
    // The newlines on both sides pin the whole line, so nothing may precede the label or follow
    // the text.
    EXPECT_NE(std::string::npos, text.find("\ntitle: " + texts.title + "\n")) << text;
    EXPECT_NE(std::string::npos, text.find("\nauthor: Jos\xC3\xA9 M\xC3\xBCller\n")) << text;
    // The newline inside the text is shown as a backslash and an n, so a text cannot start an
    // output line of its own. Quotes need no escape here, unlike in JSON.
    EXPECT_NE(std::string::npos, text.find("\ncopyright: \\x1b[2J(c) 1999\\n\"all\"\n")) << text;
    EXPECT_EQ(std::string::npos, text.find("comment:")) << "an empty text is left out";
    EXPECT_EQ(std::string::npos, text.find('\x1B'));
}

TEST(RmprobeInfo, TextsBecomeUtf8JsonAndSafeTerminalText) {
    const struct {
        const char* name;
        // Holds the length as well as the bytes, which the zero-byte case needs: built from a
        // plain literal, the string would stop at the zero. In the C1 rows the literal is split
        // after the hex escape, since the digits 31 would otherwise be read as part of it.
        std::string bytes;
        std::string json;
        std::string terminal;
    } kCases[] = {
        {"ASCII", "plain", "\"plain\"", "plain"},
        {"UTF-8 as it stands", "\xC3\xA9t\xC3\xA9", "\"\xC3\xA9t\xC3\xA9\"", "\xC3\xA9t\xC3\xA9"},
        {"not UTF-8: each byte its ISO-8859-1 character", "\xE9t\xE9", "\"\xC3\xA9t\xC3\xA9\"", "\xC3\xA9t\xC3\xA9"},
        {"a cut UTF-8 sequence is not UTF-8", "a\xC3", "\"a\xC3\x83\"", "a\xC3\x83"},
        {"controls; a backslash stays in text", std::string("a\x01\tb\\", 5), "\"a\\u0001\\tb\\\\\"", "a\\x01\\tb\\"},
        {"a C1 control, which some terminals obey", "\xC2\x9B" "31m", "\"\xC2\x9B" "31m\"", "\\x9b31m"},
        {"the same byte in ISO-8859-1", "\x9B" "31m", "\"\xC2\x9B" "31m\"", "\\x9b31m"},
        {"a zero byte", std::string("a\0b", 3), "\"a\\u0000b\"", "a\\x00b"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        // Both functions get the same bytes but escape different things. A backslash is doubled in
        // JSON and left alone for the terminal, while U+009B passes through JSON as C2 9B and
        // becomes \x9b on the terminal.
        EXPECT_EQ(c.json, rmprobe::JsonString(c.bytes));
        EXPECT_EQ(c.terminal, rmprobe::TerminalText(c.bytes));
    }
}

}  // namespace

namespace {

using rmprobe_test::RunRmprobe;
using rmprobe_test::TempDir;

// A stream with a table of headers: info says which one the track was
// built from. A file of which the library keeps no stream is a failure:
// there is nothing to play.
TEST(RmprobeInfo, SaysWhichHeaderAndFailsWithoutTracks) {
    using namespace zutest;
    TempDir dir;
    // Builds a header that differs from its neighbour only in its sample rate, so the rate info
    // prints tells which header was used.
    auto audioAt = [](uint16_t rate) {
        Ra5Params p;
        p.sampleRate = rate;
        p.actualSampleRate = rate;
        return Ra5TypeSpecific(p);
    };
    LogicalParams lp;
    // The number 4 here and in the rule map is the one given to MdprOf for the multirate stream
    // below. The logical stream ties its rules to that stream through it.
    lp.streams = {4};
    lp.dataOffsets = {0};
    lp.ruleMap = {4, 4};
    RmWriter multirate;
    multirate.FileHeader();
    // The list {0, 1} maps rule 0 to the 8000 Hz header and rule 1 to the 22050 Hz one.
    multirate.Mdpr(MdprOf(4, kMimeMultirateAudio, MultiHeaderData({0, 1}, {audioAt(8000), audioAt(22050)})));
    multirate.Mdpr(MdprOf(9, kMimeLogicalAudio, LogicalStreamData(lp))).Data();
    const std::string chosen = dir / "chosen.rm";
    rmprobe_test::WriteFile(chosen, multirate.Build());
    RmWriter plain;
    // The same two headers, but with no logical stream beside them. The list {1} points at the
    // second header, yet the track is expected to be built from the first, with no rule reported.
    plain.FileHeader().Mdpr(MdprOf(0, kMimeRealAudio, MultiHeaderData({1}, {audioAt(8000), audioAt(22050)})));
    plain.Data();
    const std::string first = dir / "first.rm";
    rmprobe_test::WriteFile(first, plain.Build());
    RmWriter none;
    // A file in good form whose one stream is neither audio nor video, so it opens and yields no
    // track.
    none.FileHeader().Mdpr(MdprOf(0, "application/x-pn-imagemap", Pattern(8))).Data();
    const std::string empty = dir / "empty.rm";
    rmprobe_test::WriteFile(empty, none.Build());

    const rmprobe_test::Result text = RunRmprobe({"info", chosen});
    EXPECT_EQ(0, text.exitCode);
    // The text counts headers from 1 and the JSON from 0: index 1 of two headers reads as "2 of
    // 2". Rules keep their own number in both.
    EXPECT_NE(std::string::npos, text.out.find("\n  header: 2 of 2, which rule 1 names\n")) << text.out;
    EXPECT_NE(std::string::npos, text.out.find("\n  audio: 22050 Hz")) << text.out;
    const Json j = rmprobe_test::JsonLines(RunRmprobe({"info", chosen, "--json"}).out).at(0);
    EXPECT_EQ(2, j["tracks"].Items().at(0)["header_count"].Int());
    EXPECT_EQ(1, j["tracks"].Items().at(0)["header_index"].Int());
    EXPECT_EQ(1, j["tracks"].Items().at(0)["header_rule"].Int());

    const std::string firstText = RunRmprobe({"info", first}).out;
    EXPECT_NE(std::string::npos, firstText.find("\n  header: 1 of 2, the first: no rule names one\n")) << firstText;
    const Json f = rmprobe_test::JsonLines(RunRmprobe({"info", first, "--json"}).out).at(0);
    EXPECT_TRUE(f["tracks"].Items().at(0)["header_rule"].IsNull());

    // The headers-only open (info's own) succeeds with 0 tracks.
    const rmprobe_test::Result r = RunRmprobe({"info", empty});
    // The failure is told by the exit code and on the error stream, and standard output stays
    // empty so that a script reading it gets no half result.
    EXPECT_EQ(1, r.exitCode);
    EXPECT_NE(std::string::npos, r.err.find("no stream the library can serve")) << r.err;
    EXPECT_EQ("", r.out);
}

}  // namespace

namespace {

// A RealAudio file without the container: info shows its one track and
// its texts; samples, its rows in every way of pulling them.
TEST(RmprobeInfo, ReadsARealAudioFileWithoutTheContainer) {
    using namespace zutest;
    rmprobe_test::TempDir dir;
    AudioFileSpec a;
    // The numbers have to agree with each other: a row of 228 bytes holds 228 / 38 = 6 units, and
    // 2 blocks of 12 rows make 24 rows.
    a.version = 4;
    a.fourCC = "28_8";
    a.interleaver = "Int4";
    a.flavor = 2;
    a.height = 12;
    a.frameBytes = 228;
    a.unitBytes = 38;
    a.codedBytes = 38;
    a.blocks = 2;
    a.packetMs = 120;
    const std::string path = dir / "voice.ra";
    rmprobe_test::WriteFile(path, RealAudioBareFile(a, {"Speech", "Someone", "", "1998"}));
    const rmprobe_test::Result r = rmprobe_test::RunRmprobe({"info", path, "--json"});
    EXPECT_EQ(0, r.exitCode) << r.err;
    const Json j = rmprobe_test::JsonLines(r.out).at(0);
    // 24 rows of 120 ms each give 2880 ms.
    EXPECT_EQ(2880, j["duration_ms"].Int());
    EXPECT_EQ("Speech", j["title"].Str());
    EXPECT_EQ("1998", j["comment"].Str());
    ASSERT_EQ(1u, j["tracks"].Items().size());
    const Json& track = j["tracks"].Items().at(0);
    EXPECT_EQ("audio", track["kind"].Str());
    EXPECT_EQ("28_8", track["fourcc"].Str());
    EXPECT_EQ(0, track["codec_header"]["codec_data_length"].Int());
    for (const char* mode : {"index", "time", "preview"}) {
        SCOPED_TRACE(mode);
        const rmprobe_test::Result s = rmprobe_test::RunRmprobe({"samples", path, "--mode", mode, "--summary", "--json"});
        EXPECT_EQ(0, s.exitCode) << s.err;
        const std::vector<Json> lines = rmprobe_test::JsonLines(s.out);
        // Stops the test before back() is called on an empty list, which would be undefined.
        ASSERT_FALSE(lines.empty());
        // The summary is the last line. Each of the three modes must reach the same 24 samples,
        // one for each row.
        EXPECT_EQ(24, lines.back()["tracks"].Items().at(0)["samples"].Int()) << s.out;
    }
}

}  // namespace

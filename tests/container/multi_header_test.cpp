// Streams whose type-specific data hold several codec headers ("MLTI"):
// the one header a track is built from, judged by ChooseHeader alone, and
// what a reader makes of such streams, plain or multirate.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "container/header_fixture.h"
#include "container/multi_header.h"

namespace {

using namespace zutest;
using zurealread::ChooseHeader;
using zurealread::HeaderChoice;
using zurealread::kNoRule;
using zurealread::RealTrack;

const Bytes kHeaderA = Pattern(30, 0xA0);
const Bytes kHeaderB = Pattern(20, 0xB0);
const Bytes kHeaderC = Pattern(10, 0xC0);

TEST(ChooseHeader, PicksTheHeaderTheRuleNames) {
    const Bytes table = MultiHeaderData({2, 0, 1}, {kHeaderA, kHeaderB, kHeaderC});
    Bytes cutAfterB = MultiHeaderData({1}, {kHeaderA, kHeaderB, kHeaderC});
    cutAfterB.resize(cutAfterB.size() - kHeaderC.size() - 1);
    Bytes lyingLength = MultiHeaderData({1}, {kHeaderA, kHeaderB});
    lyingLength[8 + 2] = 0x7F;  // header A's length runs past the data
    const struct Case {
        const char* name;
        Bytes data;
        uint32_t rule;
        // Expected: the header's bytes (empty: the data themselves), count,
        // index, rule.
        Bytes header;
        uint32_t count, index, chosenBy;
    } kCases[] = {
        {"rule 0 names header 2", table, 0, kHeaderC, 3, 2, 0},
        {"rule 2 names header 1", table, 2, kHeaderB, 3, 1, 2},
        {"no rule: the first", table, kNoRule, kHeaderA, 3, 0, kNoRule},
        {"a rule beyond the table: the first", table, 3, kHeaderA, 3, 0, kNoRule},
        {"a rule naming no header: the first", MultiHeaderData({5}, {kHeaderA, kHeaderB}), 0, kHeaderA, 2,
         0, kNoRule},
        {"cut after the named header", cutAfterB, 0, kHeaderB, 3, 1, 0},
        {"cut inside the named header", cutAfterB, kNoRule, kHeaderA, 3, 0, kNoRule},
        {"a length past the data", lyingLength, 0, {}, 0, 0, kNoRule},
        {"no header at all", MultiHeaderData({0}, {}), 0, {}, 0, 0, kNoRule},
        {"more headers claimed than held", MultiHeaderData({1}, {kHeaderA}, 2), 0, {}, 0, 0, kNoRule},
        {"rule map past the data", Bytes{'M', 'L', 'T', 'I', 0x10, 0x00, 0, 1}, 0, {}, 0, 0, kNoRule},
        {"just the tag", Bytes{'M', 'L', 'T', 'I'}, 0, {}, 0, 0, kNoRule},
        {"one plain header", kHeaderA, 0, kHeaderA, 1, 0, kNoRule},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const HeaderChoice got = ChooseHeader(c.data.data(), static_cast<uint32_t>(c.data.size()), c.rule);
        EXPECT_EQ(c.count, got.count);
        EXPECT_EQ(c.index, got.index);
        EXPECT_EQ(c.chosenBy, got.rule);
        const Bytes& want = c.header.empty() ? c.data : c.header;
        ASSERT_EQ(want.size(), got.length);
        EXPECT_EQ(0, std::memcmp(want.data(), got.bytes, want.size()));
        if (got.count != 0) {
            // A view into the data, never past them.
            EXPECT_GE(got.bytes, c.data.data());
            EXPECT_LE(got.bytes + got.length, c.data.data() + c.data.size());
        }
    }
}

// Headers that differ in their sample rate, so that a track tells which one
// it was built from.
Bytes AudioHeaderAt(uint16_t rate) {
    Ra5Params p;
    p.sampleRate = rate;
    p.actualSampleRate = rate;
    return Ra5TypeSpecific(p);
}

struct Choice {
    uint32_t count, index, rule;
};

Choice ChoiceOf(RealTrack* track) {
    uint32_t words[3] = {9, 9, 9};
    EXPECT_EQ(ERR_NONE, track->GetParameter(PARAM_HEADER_CHOICE, words));
    return {words[0], words[1], words[2]};
}

uint32_t RateOf(RealTrack* track) {
    uint32_t rate = 0;
    return track->GetParameter(PARAM_AUDIO_SAMPLE_RATE, &rate) == ERR_NONE ? rate : 0;
}

// A plain stream has no selected rule: its first header. A damaged table
// leaves the track without a header, as any data that are no header do.
TEST(MultiHeaderStreams, PlainStreamsTakeTheFirstHeader) {
    Bytes cut = MultiHeaderData({0}, {AudioHeaderAt(8000)});
    cut.resize(cut.size() - 1);  // inside the only header
    const struct {
        const char* name;
        Bytes data;
        uint32_t rate;
        Choice choice;
    } kCases[] = {
        {"two headers", MultiHeaderData({1, 0}, {AudioHeaderAt(8000), AudioHeaderAt(22050)}), 8000,
         {2, 0, kNoRule}},
        {"one header", AudioHeaderAt(11025), 11025, {1, 0, kNoRule}},
        {"a table that cannot be read", cut, 0, {0, 0, kNoRule}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        RmWriter w;
        w.FileHeader().Mdpr(MdprOf(0, kMimeRealAudio, c.data)).Data();
        Opened<> o(w.Build());
        ASSERT_EQ(ERR_NONE, o.code);
        ASSERT_EQ(1, o.reader->TrackCount());
        EXPECT_EQ(c.rate, RateOf(o.Track(0)));
        const Choice got = ChoiceOf(o.Track(0));
        EXPECT_EQ(c.choice.count, got.count);
        EXPECT_EQ(c.choice.index, got.index);
        EXPECT_EQ(c.choice.rule, got.rule);
    }
    // Video data hold tables the same way.
    RvParams wide;
    wide.width = 352;
    RmWriter w;
    w.FileHeader().Mdpr(MdprOf(1, kMimeRealVideo, MultiHeaderData({1}, {RvTypeSpecific(wide), RvTypeSpecific()})));
    w.Data();
    Opened<> o(w.Build());
    ASSERT_EQ(ERR_NONE, o.code);
    uint32_t width = 0;
    EXPECT_EQ(ERR_NONE, o.Track(0)->GetParameter(PARAM_VIDEO_WIDTH, &width));
    EXPECT_EQ(352u, width);
}

// A multirate audio stream whose selected physical stream holds a table:
// the logical stream's last rule (the one that selects the stream) names
// the header, in either order of the MDPRs.
TEST(MultiHeaderStreams, TheLogicalStreamsSelectedRuleNamesTheHeader) {
    const struct {
        const char* name;
        std::vector<uint16_t> logicalRules;  // physical stream of each rule
        std::vector<uint16_t> tableRules;    // header of each rule, in stream 4's table
        uint32_t rate;
        Choice choice;
    } kCases[] = {
        {"rule 3 names header 1", {3, 4, 3, 4}, {0, 0, 0, 1}, 22050, {3, 1, 3}},
        {"rule 1 names header 2", {3, 4}, {0, 2}, 44100, {3, 2, 1}},
        {"the table has no rule 3", {3, 4, 3, 4}, {2, 1}, 8000, {3, 0, kNoRule}},
    };
    for (const auto& c : kCases) {
        for (const bool physicalFirst : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (physicalFirst ? ", physical streams first" : ""));
            LogicalParams lp;
            lp.streams = {3, 4};
            lp.dataOffsets = {0, 0};
            lp.ruleMap = c.logicalRules;
            RmWriter w;
            w.FileHeader();
            auto physical = [&] {
                w.Mdpr(MdprOf(3, kMimeMultirateAudio, AudioHeaderAt(11025)));
                w.Mdpr(MdprOf(4, kMimeMultirateAudio,
                              MultiHeaderData(c.tableRules, {AudioHeaderAt(8000), AudioHeaderAt(22050),
                                                             AudioHeaderAt(44100)})));
            };
            if (physicalFirst) physical();
            w.Mdpr(MdprOf(9, kMimeLogicalAudio, LogicalStreamData(lp)));
            if (!physicalFirst) physical();
            w.Data();
            Opened<> o(w.Build());
            ASSERT_EQ(ERR_NONE, o.code);
            ASSERT_EQ(1, o.reader->TrackCount());
            EXPECT_EQ(4, o.Track(0)->streamNumber);
            EXPECT_EQ(c.rate, RateOf(o.Track(0)));
            const Choice got = ChoiceOf(o.Track(0));
            EXPECT_EQ(c.choice.count, got.count);
            EXPECT_EQ(c.choice.index, got.index);
            EXPECT_EQ(c.choice.rule, got.rule);
        }
    }
}

}  // namespace

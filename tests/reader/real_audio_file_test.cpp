// RealAudio files without the container, through the exported functions:
// one audio track whose samples are those of the same stream in a
// RealMedia file, by index, by time, after a seek and in preview; its texts
// and its duration; a file longer than the queue may span; a cut file.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "reader/real_file_reader.h"
#include "support/realaudio_files.h"
#include "support/session.h"

namespace {

using namespace zutest;

AudioFileSpec Spec(const char* fourCC, const char* interleaver, int version, uint16_t height,
                   uint16_t frameBytes, uint16_t unitBytes, uint32_t packetMs) {
    AudioFileSpec a;
    a.version = version;
    a.fourCC = fourCC;
    a.interleaver = interleaver;
    a.height = height;
    a.frameBytes = frameBytes;
    a.unitBytes = unitBytes;
    a.codedBytes = unitBytes;
    a.packetMs = packetMs;
    return a;
}

// 28.8: 12 rows of 228 bytes a super-block, 120 ms a row; four blocks.
AudioFileSpec Ra288() {
    AudioFileSpec a = Spec("28_8", "Int4", 4, 12, 228, 38, 120);
    a.flavor = 2;
    a.blocks = 4;
    return a;
}

// 14.4: rows of 20 bytes, one a sample.
AudioFileSpec Ra144(uint32_t rows, uint32_t packetMs) {
    AudioFileSpec a = Spec("lpcJ", "Int0", 4, 1, 20, 0, packetMs);
    a.codedBytes = 20;
    a.packets = AudioFileSpec::Packets::Whole;
    for (uint32_t k = 0; k < rows; ++k) a.units.push_back(Noise(20, 0x70000000u + k));
    return a;
}

uint32_t Word(zuRealReadTrack* track, uint32_t id, uint32_t index = 0) {
    uint32_t words[3] = {0xABCD, 0xABCD, 0xABCD};
    EXPECT_EQ(ERR_NONE, zuRealReadTrackGetParameter(nullptr, track, id, words)) << std::hex << id;
    return words[index];
}

// The same stream in a RealMedia file and without the container gives the
// same track: its parameters, and in each layout the same samples (bytes
// and times: the rows play at F bytes a packet's spacing, as the RealMedia
// file stamps its packets).
TEST(RealAudioFileOpen, SamplesAreThoseOfTheSameStreamInRealMedia) {
    AudioFileSpec sipro = Spec("sipr", "sipr", 5, 6, 232, 29, 20);
    const struct {
        const char* name;
        AudioFileSpec spec;
    } cases[] = {
        {"28.8, version 4, Int4", Ra288()},
        {"Sipro, version 5", sipro},
        {"cook, version 5, genr", Spec("cook", "genr", 5, 8, 186, 93, 20)},
        {"cook, version 4, genr", Spec("cook", "genr", 4, 5, 120, 40, 20)},
        {"14.4, version 4, single packets", Ra144(9, 20)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OpenFile rm(RealAudioRmFile(c.spec));
        OpenFile ra(RealAudioBareFile(c.spec));
        ASSERT_EQ(ERR_NONE, rm.code);
        ASSERT_EQ(ERR_NONE, ra.code);
        ASSERT_NE(nullptr, ra.audio);
        EXPECT_EQ(nullptr, ra.video);
        for (uint32_t id : {PARAM_CODEC_FOURCC, PARAM_AUDIO_SAMPLE_RATE, PARAM_AUDIO_CHANNELS, PARAM_BYTE_RATE,
                            PARAM_DURATION, PARAM_AUDIO_LAYOUT}) {
            EXPECT_EQ(Word(rm.audio, id), Word(ra.audio, id)) << std::hex << id;
        }
        CodecHeaderRequest a{nullptr, 0};
        CodecHeaderRequest b{nullptr, 0};
        EXPECT_EQ(ERR_NONE, zuRealReadTrackGetParameter(nullptr, rm.audio, PARAM_CODEC_HEADER, &a));
        EXPECT_EQ(ERR_NONE, zuRealReadTrackGetParameter(nullptr, ra.audio, PARAM_CODEC_HEADER, &b));
        EXPECT_EQ(a.size, b.size);
        for (uint32_t layout : {ZUREALREAD_AUDIO_LAYOUT_PATTERN, ZUREALREAD_AUDIO_LAYOUT_DECODERS}) {
            SCOPED_TRACE(layout);
            const uint32_t set = zuRealReadTrackSetParameter(nullptr, rm.audio, PARAM_AUDIO_LAYOUT, layout);
            EXPECT_EQ(set, zuRealReadTrackSetParameter(nullptr, ra.audio, PARAM_AUDIO_LAYOUT, layout));
            if (set != ERR_NONE) continue;
            EXPECT_EQ(Word(rm.audio, PARAM_AUDIO_UNIT_SIZE), Word(ra.audio, PARAM_AUDIO_UNIT_SIZE));
            const std::vector<Sample> want = FetchAll(rm.audio, false);
            const std::vector<Sample> got = FetchAll(ra.audio, false);
            ASSERT_FALSE(want.empty());
            ASSERT_EQ(want.size(), got.size());
            for (size_t i = 0; i < want.size(); ++i) EXPECT_TRUE(want[i] == got[i]) << "sample " << i;
        }
    }
}

std::string Text(zuRealReadFile* file, uint32_t id) {
    CodecHeaderRequest r{nullptr, 0};
    if (zuRealReadFileGetParameter(file, id, &r) != ERR_NONE) return "(none)";
    std::string text(r.size, '\0');
    r.buffer = &text[0];
    EXPECT_EQ(ERR_NONE, zuRealReadFileGetParameter(file, id, &r));
    return text;
}

// The texts after the header are the content description; the duration is
// the data's at the header's bytes per minute.
TEST(RealAudioFileOpen, TextsAndDuration) {
    for (int version : {4, 5}) {
        SCOPED_TRACE(version);
        AudioFileSpec a = Ra288();
        a.version = version;
        OpenFile f(RealAudioBareFile(a, {"A title", "", "(c) 1999", "a comment"}));
        ASSERT_EQ(ERR_NONE, f.code);
        EXPECT_EQ("A title", Text(f.file, PARAM_TITLE));
        EXPECT_EQ("", Text(f.file, PARAM_AUTHOR));
        EXPECT_EQ("(c) 1999", Text(f.file, PARAM_COPYRIGHT));
        EXPECT_EQ("a comment", Text(f.file, PARAM_COMMENT));
        uint32_t v = 0;
        ASSERT_EQ(ERR_NONE, zuRealReadFileGetParameter(f.file, PARAM_TRACK_COUNT, &v));
        EXPECT_EQ(1u, v);
        ASSERT_EQ(ERR_NONE, zuRealReadFileGetParameter(f.file, PARAM_DURATION, &v));
        EXPECT_EQ(48u * 120, v);
        TrackInfoRecord info{};
        ASSERT_EQ(ERR_NONE, zuRealReadTrackInfo(f.file, f.audio, &info));
        EXPECT_EQ(ZUREALREAD_TRACK_AUDIO, info.trackType);
        EXPECT_EQ(48u * 120, info.durationMs);
    }
}

TEST(RealAudioFileOpen, ByTimeSeekPreviewAndHeadersOnly) {
    const Bytes file = RealAudioBareFile(Ra288());
    OpenFile full(file);
    ASSERT_EQ(ERR_NONE, full.code);
    const std::vector<Sample> all = FetchAll(full.audio, false);
    ASSERT_EQ(48u, all.size());
    for (size_t i = 0; i < all.size(); ++i) EXPECT_EQ(i * 120, all[i].timestampMs);

    // By time: the first sample at or after the time.
    std::vector<uint8_t> buffer(1024);
    SampleRecord byTime{buffer.data(), 0, 1000, 0, 0};
    ASSERT_EQ(ERR_NONE, zuRealReadTrackGetSampleByTime(full.file, full.audio, &byTime));
    EXPECT_EQ(9u, byTime.index);

    // A seek begins the queue at the super-block playing at the target
    // (row 16 plays at 2000 ms, in the block of rows 12 to 23); past the
    // end, at the last block.
    const struct {
        uint32_t targetMs;
        size_t firstRow;
    } seeks[] = {{2000, 12}, {1439, 0}, {1440, 12}, {999999, 36}, {0, 0}};
    for (const auto& s : seeks) {
        SCOPED_TRACE(s.targetMs);
        ASSERT_EQ(ERR_NONE, full.Seek(s.targetMs));
        const std::vector<Sample> after = FetchAll(full.audio, false);
        ASSERT_EQ(all.size() - s.firstRow, after.size());
        for (size_t i = 0; i < after.size(); ++i) EXPECT_TRUE(all[s.firstRow + i] == after[i]) << i;
    }

    // Preview: the same frames, one by one, and from a seek's block.
    MemoryFile memory(file);
    const SessionResult preview = RunPreview(memory);
    ASSERT_EQ(ERR_NONE, preview.openCode);
    ASSERT_EQ(1u, preview.tracks.size());
    ASSERT_EQ(all.size(), preview.tracks[0].samples.size());
    for (size_t i = 0; i < all.size(); ++i) EXPECT_TRUE(all[i] == preview.tracks[0].samples[i]) << i;
    OpenFile thumbnail(file, zuRealReadFileOpenPrvw);
    ASSERT_EQ(ERR_NONE, thumbnail.code);
    ASSERT_EQ(ERR_NONE, thumbnail.Seek(3000));  // row 25, block 24
    SampleRecord frame{buffer.data(), 0, 0, 0, 0};
    ASSERT_EQ(ERR_NONE, zuRealReadTrackGetNextFramePrvw(thumbnail.file, thumbnail.audio, &frame));
    Sample first;
    ParseSample(false, buffer, &first);
    EXPECT_TRUE(all[24] == first);

    // Headers only: the track, and nothing to read.
    OpenFile headers(file, zuRealReadFileOpenFP);
    ASSERT_EQ(ERR_NONE, headers.code);
    ASSERT_NE(nullptr, headers.audio);
    EXPECT_EQ(ERR_END_OF_STREAM, FetchByIndex(headers.audio, false, 0).code);
    EXPECT_EQ(ERR_FAILED, headers.Seek(1000));
}

// Ten minutes of rows, twice what the queue may span: the rows are queued
// no further than that ahead of the caller, every one still comes, in
// order, and a request by time beyond the queue is answered.
TEST(RealAudioFileOpen, LongerThanTheQueueSpan) {
    const uint32_t rows = 15000;  // 40 ms each: 600 s
    const AudioFileSpec spec = Ra144(rows, 40);
    const Bytes file = RealAudioBareFile(spec);
    const uint32_t dataStart = static_cast<uint32_t>(file.size()) - rows * 20;
    {
        OpenFile f(file);
        ASSERT_EQ(ERR_NONE, f.code);
        // The queue fills to the span, and holds there while nothing is
        // consumed.
        uint32_t tail = 0;
        for (int i = 0; i < kRetryLimit && tail < 300000; ++i) {
            tail = TailTimestamp(f.audio);
            Pause();
        }
        EXPECT_GE(tail, 300000u);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_LE(TailTimestamp(f.audio), 300000u + 40);
        const std::vector<Sample> all = FetchAll(f.audio, false);
        ASSERT_EQ(rows, all.size());
        for (uint32_t k = 0; k < rows; ++k) {
            ASSERT_EQ(k * 40, all[k].timestampMs) << k;
            ASSERT_TRUE(std::equal(all[k].bytes.begin(), all[k].bytes.end(), file.begin() + dataStart + k * 20)) << k;
        }
    }
    OpenFile f(file);
    ASSERT_EQ(ERR_NONE, f.code);
    std::vector<uint8_t> buffer(64);
    SampleRecord byTime{buffer.data(), 0, 550000, 0, 0};
    uint32_t code = ERR_RETRY;
    for (int i = 0; i < kRetryLimit && code == ERR_RETRY; ++i) {
        byTime.timestamp = 550000;
        code = zuRealReadTrackGetSampleByTime(f.file, f.audio, &byTime);
        if (code == ERR_RETRY) Pause();
    }
    ASSERT_EQ(ERR_NONE, code);
    EXPECT_EQ(550000u / 40, byTime.index);
    ASSERT_EQ(ERR_NONE, f.Seek(599000));
    EXPECT_EQ(25u, FetchAll(f.audio, false).size());
}

class ObservedReader : public zurealread::RealFileReader {
public:
    const zurealread::RealAudioFrameScanner* Frames() const { return frameScanner.get(); }
    zuRealReadTrack* Track() const { return reinterpret_cast<zuRealReadTrack*>(TrackAt(0)); }
};

// A caller that reads faster than the rows play crosses the queue's span
// again and again, and now and then reaches the queue's end. The thread
// must then go on at once: a throttle pass that runs its whole 100 ms
// while the caller waits for the next sample means the thread slept
// through the caller's need (as it did when it stopped inside a
// super-block, whose frames the caller cannot take yet, and woke only to
// a drained queue). However slowly the caller reads, that never happens.
TEST(RealAudioFileOpen, AFastConsumerNeverWaitsOutAThrottlePass) {
    AudioFileSpec a = Ra288();
    a.blocks = 20 * 60000 / (12 * 120);  // 20 minutes, four times the span
    const Bytes file = RealAudioBareFile(a);
    MemoryFile memory(file);
    ObservedReader reader;
    ASSERT_EQ(ERR_NONE, reader.Open(memory.Name(), MemoryFile::Operations()));
    ASSERT_NE(nullptr, reader.Frames());
    uint32_t passesWhileWaiting = 0;
    uint32_t index = 0;
    for (int retries = 0; retries < kRetryLimit;) {
        Sample s;
        const FetchResult f = FetchSample(nullptr, reader.Track(), false, index, &s, [](Step, uint32_t) {});
        if (f.code != ERR_RETRY) {
            if (f.code != ERR_NONE) break;
            ++index;
            continue;
        }
        const uint32_t before = reader.Frames()->Throttle().FullThrottleWaits();
        uint32_t code = ERR_RETRY;
        for (; code == ERR_RETRY && retries < kRetryLimit; ++retries) {
            Pause();
            code = FetchSample(nullptr, reader.Track(), false, index, &s, [](Step, uint32_t) {}).code;
        }
        passesWhileWaiting += reader.Frames()->Throttle().FullThrottleWaits() - before;
    }
    EXPECT_EQ(a.blocks * 12u, index);
    EXPECT_EQ(0u, passesWhileWaiting);
    reader.Close();
}

// Data that end inside a row: the row comes as far as it goes, and the
// damage report says so once the scan has reached it.
TEST(RealAudioFileOpen, DataEndingInsideARow) {
    Bytes file = RealAudioBareFile(Ra144(6, 20));
    for (uint32_t cut : {0u, 7u}) {
        SCOPED_TRACE(cut);
        Bytes bytes(file.begin(), file.end() - cut);
        OpenFile f(bytes);
        ASSERT_EQ(ERR_NONE, f.code);
        const std::vector<Sample> all = FetchAll(f.audio, false);
        ASSERT_EQ(6u, all.size());
        EXPECT_EQ(20u - cut, all[5].bytes.size());
        EXPECT_TRUE(std::equal(all[5].bytes.begin(), all[5].bytes.end(), bytes.end() - all[5].bytes.size()));
        DamageReport report{9, 9, 9, 9};
        ASSERT_EQ(ERR_NONE, zuRealReadFileGetParameter(f.file, PARAM_DAMAGE_REPORT, &report));
        EXPECT_EQ(0u, report.resyncs);
        EXPECT_EQ(0u, report.bytesSkipped);
        EXPECT_EQ(cut != 0 ? 1u : 0u, report.endedInsidePacket);
        EXPECT_EQ(100u, report.lastTimestampMs);
        DamageDetails details{};
        details.size = sizeof details;
        ASSERT_EQ(ERR_NONE, zuRealReadFileGetParameter(f.file, PARAM_DAMAGE_DETAILS, &details));
        EXPECT_EQ(report.endedInsidePacket, details.scan.endedInsidePacket);
        EXPECT_EQ(100u, details.scan.lastTimestampMs);
        EXPECT_EQ(0u, details.headerResyncs + details.streamsDropped + details.indexesDropped);
    }
}

// Cut anywhere in its header or texts, the file does not open; from the
// first byte of its data on, it opens with the rows that are there.
TEST(RealAudioFileOpen, CutAnywhere) {
    for (int version : {4, 5}) {
        AudioFileSpec a = Ra288();
        a.version = version;
        a.blocks = 1;
        const Bytes whole = RealAudioBareFile(a, {"title", "author", "", "comment"});
        const uint32_t dataStart = static_cast<uint32_t>(whole.size()) - 12 * 228;
        for (uint32_t cut = 0; cut <= dataStart + 2 * 228; ++cut) {
            SCOPED_TRACE("version " + std::to_string(version) + ", cut at " + std::to_string(cut));
            const Bytes bytes(whole.begin(), whole.begin() + cut);
            const uint32_t want = cut >= dataStart ? ERR_NONE : ERR_FAILED;
            OpenFile headers(bytes, zuRealReadFileOpenFP);
            EXPECT_EQ(want, headers.code);
            OpenFile full(bytes);
            ASSERT_EQ(want, full.code);
            if (want != ERR_NONE) continue;
            // Each row there is, the last as far as it goes, is a frame of
            // one short super-block.
            const std::vector<Sample> samples = FetchAll(full.audio, false);
            EXPECT_EQ((cut - dataStart + 227) / 228, samples.size());
        }
    }
}

}  // namespace

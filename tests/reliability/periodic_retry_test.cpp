// Interleaved audio from a host that asks to retry now and then: a
// CALLBACK_RETRY after every k reads of the reader's handle, for small k.
// A super-block load that meets one keeps the rows it has read and goes on
// at the row that asked, so every run completes and delivers, byte for
// byte, what a run without retries delivers: by index over the full open,
// by time, and through the preview pull.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "reliability/corpus.h"
#include "support/session.h"
#include "support/memory_file.h"
#include "support/rm_writer.h"

namespace {

using namespace zutest;

// Cook with h = 16 (F = 60, s = 30): a load reads 16 rows, so even a retry
// after every 16 reads lands inside a load.
Bytes Cook16() {
    const uint16_t h = 16;
    RmWriter w;
    w.FileHeader().Prop(PropWithDuration(2000));
    w.Mdpr(MdprOf(kAudioStream, kMimeRealAudio, Ra5TypeSpecific(CookParams(h)), 2000));
    w.BeginData();
    for (uint32_t n = 0; n < 10 * h; ++n) {
        w.Packet(PacketOf(kAudioStream, n * 6, n % h == 0 ? 0x02 : 0),
                 WholePayload(Noise(60, 100 + n)));
    }
    w.EndData();
    return w.Build();
}

struct RetryFile {
    const char* name;
    Bytes bytes;
};

std::vector<RetryFile> Files() {
    FileRecipe mixed = corpus::ShortRecipe();
    mixed.audio = AudioForm::Interleaved;
    mixed.video = VideoForm::Mixed;
    mixed.versions = PacketVersions::V1;
    FileRecipe explicitPattern = corpus::ShortRecipe();
    explicitPattern.audio = AudioForm::Interleaved;
    explicitPattern.interleaving = InterleavedParams(/*explicitPattern=*/true);
    explicitPattern.video = VideoForm::None;
    explicitPattern.durationMs = 96 * kFrameMs;  // 48 audio packets: reads enough for k = 16
    return {{"cook, h = 16, audio only", Cook16()},
            {"h = 4 with every video form", corpus::Build(mixed)},
            {"h = 4, explicit pattern, audio only", corpus::Build(explicitPattern)}};
}

constexpr uint32_t kEvery[] = {1, 2, 3, 16};

// Far more retries than these runs need (a load meets at most one per row),
// few enough that a load that never completes fails the test in a moment.
SessionLimits Limits() {
    SessionLimits l;
    l.maxRetries = 20000;
    return l;
}

size_t RetriesAnswered(const MemoryFile& memory) {
    size_t n = 0;
    for (const Call& c : memory.Calls()) n += c.kind == CallKind::Read && c.result == CALLBACK_RETRY;
    return n;
}

void ExpectSame(const SessionResult& want, const SessionResult& got) {
    EXPECT_FALSE(got.gaveUp);
    ASSERT_EQ(want.tracks.size(), got.tracks.size());
    for (size_t t = 0; t < want.tracks.size(); ++t) {
        ASSERT_FALSE(want.tracks[t].samples.empty());
        ASSERT_EQ(want.tracks[t].samples.size(), got.tracks[t].samples.size()) << "track " << t;
        for (size_t i = 0; i < want.tracks[t].samples.size(); ++i) {
            ASSERT_TRUE(want.tracks[t].samples[i] == got.tracks[t].samples[i])
                << "track " << t << " sample " << i;
        }
    }
}

TEST(PeriodicRetries, ByIndexEverySampleAsWithoutRetries) {
    for (const RetryFile& f : Files()) {
        MemoryFile cleanFile(f.bytes);
        const SessionResult clean = RunSession(zuRealReadFileOpen, cleanFile);
        ASSERT_EQ(ERR_NONE, clean.openCode) << f.name;
        for (uint32_t k : kEvery) {
            SCOPED_TRACE(std::string(f.name) + ", a retry after every " + std::to_string(k) + " reads");
            MemoryFile memory(f.bytes);
            memory.SetFault(RetryAfterEveryKReads(k));
            const SessionResult r = RunSession(zuRealReadFileOpen, memory, Limits());
            ASSERT_EQ(ERR_NONE, r.openCode);
            ExpectSame(clean, r);
            EXPECT_GT(RetriesAnswered(memory), 0u);
        }
    }
}

TEST(PeriodicRetries, PreviewEveryFrameAsWithoutRetries) {
    for (const RetryFile& f : Files()) {
        MemoryFile cleanFile(f.bytes);
        const SessionResult clean = RunPreview(cleanFile);
        ASSERT_EQ(ERR_NONE, clean.openCode) << f.name;
        for (uint32_t k : kEvery) {
            SCOPED_TRACE(std::string(f.name) + ", a retry after every " + std::to_string(k) + " reads");
            MemoryFile memory(f.bytes);
            memory.SetFault(RetryAfterEveryKReads(k));
            const SessionResult r = RunPreview(memory, Limits());
            ASSERT_EQ(ERR_NONE, r.openCode);
            ExpectSame(clean, r);
            EXPECT_GT(RetriesAnswered(memory), 0u);
        }
    }
}

// By time, each sample of the clean run is asked for at its own timestamp
// (the cook file's are all distinct); the newest sample is never returned
// by time, so the last one is left out.
TEST(PeriodicRetries, ByTimeEverySampleAsWithoutRetries) {
    const Bytes bytes = Cook16();
    MemoryFile cleanFile(bytes);
    const SessionResult clean = RunSession(zuRealReadFileOpen, cleanFile);
    ASSERT_EQ(ERR_NONE, clean.openCode);
    ASSERT_EQ(1u, clean.tracks.size());
    const std::vector<Sample>& want = clean.tracks[0].samples;
    ASSERT_EQ(160u, want.size());
    for (uint32_t k : kEvery) {
        SCOPED_TRACE("a retry after every " + std::to_string(k) + " reads");
        MemoryFile memory(bytes);
        memory.SetFault(RetryAfterEveryKReads(k));
        zuRealReadFile* file = nullptr;
        ASSERT_EQ(ERR_NONE, zuRealReadFileOpen(&file, memory.Name(), MemoryFile::Operations()));
        zuRealReadTrack* track = nullptr;
        ASSERT_EQ(ERR_NONE, zuRealReadTrackOpen(&track, file, 0));
        for (size_t i = 0; i + 1 < want.size(); ++i) {
            std::vector<uint8_t> buffer(want[i].size);
            SampleRecord r{buffer.data(), 0, want[i].timestampMs, 0, 0};
            uint32_t code = ERR_RETRY;
            for (int tries = 0; code == ERR_RETRY && tries < 10000; ++tries) {
                code = zuRealReadTrackGetSampleByTime(file, track, &r);
            }
            ASSERT_EQ(ERR_NONE, code) << "sample " << i;
            Sample s;
            ASSERT_TRUE(Canonical(false, buffer.data(), r.size, &s)) << "sample " << i;
            ASSERT_TRUE(want[i] == s) << "sample " << i;
        }
        EXPECT_GT(RetriesAnswered(memory), 0u);
        zuRealReadFileClose(file);
    }
}

}  // namespace

// The caller's callbacks may ask to retry or fail at any call, and deliver
// short only at the end of the file. For k = 1, 2, ... the k-th seek or read
// callback (counted over every handle: the reader's and each scanner's)
// answers CALLBACK_RETRY or fails, once or from then on, while a whole
// session runs: open, every sample of every track by index, close (and the
// same for the preview reader). Each trial must end: no crash, no hang
// (every loop is bounded), and what it delivers is what a clean run
// delivers: with retries alone every sample, byte for byte; with failures a
// prefix of the clean run (a scan that fails ends its track there), never a
// sample that differs, never a partly filled one; every failure in a
// documented code. The loop for a kind ends at the first k a trial never
// reaches.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/codes.h"
#include "reliability/corpus.h"
#include "support/realaudio_files.h"
#include "support/session.h"
#include "support/memory_file.h"

namespace {

using namespace zutest;

struct FaultFile {
    const char* name;
    Bytes bytes;
    uint32_t audioTail;  // samples at the end of an ended audio track that may be short of rows
};

std::vector<FaultFile> Files() {
    std::vector<FaultFile> files;
    FileRecipe mixed = corpus::ShortRecipe();
    mixed.video = VideoForm::Mixed;
    files.push_back({"units, every video form, v0, index", corpus::Build(mixed), 1});
    FileRecipe interleaved = corpus::ShortRecipe();
    interleaved.audio = AudioForm::Interleaved;
    interleaved.video = VideoForm::Mixed;
    interleaved.versions = PacketVersions::V1;
    interleaved.index = false;
    files.push_back({"interleaved audio, v1, no index", corpus::Build(interleaved), 4});
    files.push_back({"multirate, two DATA chunks", corpus::Multirate(true), 1});
    files.push_back({"multirate, physical streams first", corpus::Multirate(false, true), 1});
    // RealAudio without the container: its header read in one piece, then
    // rows that cost no reading to find.
    AudioFileSpec bare;
    bare.version = 5;
    bare.fourCC = "sipr";
    bare.interleaver = "sipr";
    bare.flavor = 1;
    bare.height = 6;
    bare.frameBytes = 152;
    bare.unitBytes = 19;
    bare.codedBytes = 19;
    bare.blocks = 2;
    files.push_back({"RealAudio without the container", RealAudioBareFile(bare, {"t", "", "", "c"}), 6});
    return files;
}

// Beyond the first 32 calls, trials take every `stride`-th k: every k by
// default, every 4th under TSan; ZUREALREAD_FAULT_STRIDE overrides.
uint32_t Stride() {
#if defined(__SANITIZE_THREAD__)
    const long fallback = 4;  // every trial starts threads, which TSan slows most
#else
    const long fallback = 1;
#endif
    const char* s = std::getenv("ZUREALREAD_FAULT_STRIDE");
    const long v = s != nullptr ? std::strtol(s, nullptr, 10) : fallback;
    return v > 1 ? static_cast<uint32_t>(v) : 1;
}

uint32_t NextK(uint32_t k) { return k < 32 ? k + 1 : k + Stride(); }

// The `got` run delivered what the clean run `ref` delivered, or, when
// `prefix` allows it, the start of it: the last sample of a video track
// whose scan ended early may hold only the first fragments of its frame,
// and the last super-block of an interleaved audio track only the rows that
// were scanned (the others zero).
void ExpectMatches(const SessionResult& ref, const SessionResult& got, bool prefix,
                   uint32_t videoTail, uint32_t audioTail) {
    ASSERT_EQ(ref.tracks.size(), got.tracks.size());
    for (size_t t = 0; t < ref.tracks.size(); ++t) {
        SCOPED_TRACE("track " + std::to_string(t));
        const TrackResult& r = ref.tracks[t];
        const TrackResult& g = got.tracks[t];
        EXPECT_FALSE(g.badLayout);
        EXPECT_FALSE(g.sizeChanged);
        if (!prefix) {
            ASSERT_EQ(r.samples.size(), g.samples.size());
        } else {
            ASSERT_LE(g.samples.size(), r.samples.size());
        }
        const size_t m = g.samples.size();
        const size_t tail = prefix && m < r.samples.size() ? (g.video ? videoTail : audioTail) : 0;
        for (size_t i = 0; i < m; ++i) {
            SCOPED_TRACE("sample " + std::to_string(i));
            const Sample& a = r.samples[i];
            const Sample& b = g.samples[i];
            if (i + tail < m) {
                EXPECT_TRUE(a == b);
                continue;
            }
            EXPECT_EQ(a.timestampMs, b.timestampMs);
            if (g.video) {
                ASSERT_LE(b.bytes.size(), a.bytes.size());
                EXPECT_TRUE(std::equal(b.bytes.begin(), b.bytes.end(), a.bytes.begin()));
            } else {
                ASSERT_EQ(a.bytes.size(), b.bytes.size());
                for (size_t j = 0; j < a.bytes.size(); ++j) {
                    if (b.bytes[j] != a.bytes[j] && b.bytes[j] != 0) {
                        ADD_FAILURE() << "payload byte " << j << " from nowhere";
                        break;
                    }
                }
            }
        }
    }
}

// Every answer is a code the header documents, and none of those that only
// a wrong argument (ERR_INVALID_ARG, ERR_WRONG_PARAM_ID) or a missing file
// (ERR_UNAVAILABLE) gives: the session asks rightly, for a file that is
// there.
void ExpectDocumentedCodes(const SessionResult& r) {
    for (uint32_t code : r.codes) {
        EXPECT_TRUE(zurealread_client::IsDocumentedCode(code)) << zurealread_client::CodeText(code);
        EXPECT_TRUE(code != ERR_INVALID_ARG && code != ERR_WRONG_PARAM_ID && code != ERR_UNAVAILABLE)
            << zurealread_client::CodeText(code);
    }
    EXPECT_EQ(ERR_NONE, r.closeCode) << zurealread_client::CodeText(r.closeCode);
}

struct Kind {
    const char* name;
    FaultPlan plan;     // firstCall is set per trial
    bool afterOpen;     // the fault is armed once the open has returned
    bool mayFailOpen;   // the open may answer ERR_FAILED
    bool prefix;        // a prefix of the clean run is enough
};

Kind MakeKind(const char* name, int32_t answer, uint32_t count, FaultTarget target, bool afterOpen) {
    Kind k;
    k.name = name;
    k.plan.answer = answer;
    k.plan.count = count;
    k.plan.target = target;
    k.afterOpen = afterOpen;
    const bool retry = answer == CALLBACK_RETRY;
    k.mayFailOpen = !retry;
    // A retry that never ends stops the samples where it began.
    k.prefix = !retry || count == UINT32_MAX;
    return k;
}

const std::vector<Kind>& Kinds() {
    static const std::vector<Kind> kinds = {
        MakeKind("retry once", CALLBACK_RETRY, 1, FaultTarget::SeekOrRead, false),
        MakeKind("seek retries once", CALLBACK_RETRY, 1, FaultTarget::Seek, false),
        MakeKind("read retries 3 times", CALLBACK_RETRY, 3, FaultTarget::Read, false),
        MakeKind("fail once", -1, 1, FaultTarget::SeekOrRead, false),
        MakeKind("fail from then on", -1, UINT32_MAX, FaultTarget::SeekOrRead, false),
        MakeKind("read answers 0 once", 0, 1, FaultTarget::Read, false),
        MakeKind("retry 64 times in a row", CALLBACK_RETRY, 64, FaultTarget::SeekOrRead, false),
    };
    return kinds;
}

// A host that answers -2 for ever: the streams repeat a -2, after a short
// pause, for as long as it comes, so this can end only where another thread
// can stop the stream that asks, that is for a full reader once its open has
// returned (Close stops the scanners), never inside the open or a preview
// pull.
const Kind& EndlessRetry() {
    static const Kind kind =
        MakeKind("retry from then on", CALLBACK_RETRY, UINT32_MAX, FaultTarget::SeekOrRead, true);
    return kind;
}

// Fault sessions give up sooner than clean ones: a retry storm is expected.
SessionLimits FaultLimits() {
    SessionLimits l;
    l.maxRetries = 2000;
    return l;
}

template <typename Run>
void FaultLoop(const FaultFile& f, const Kind& kind, const SessionResult& ref, uint32_t videoTail,
               Run run) {
    SCOPED_TRACE(kind.name);
    uint32_t trials = 0;
    for (uint32_t k = 1;; k = NextK(k)) {
        SCOPED_TRACE("k = " + std::to_string(k));
        MemoryFile memory(f.bytes);
        FaultPlan plan = kind.plan;
        plan.firstCall = k;
        const SessionResult got = run(memory, plan, kind.afterOpen);
        ++trials;
        if (got.openCode != ERR_NONE) {
            EXPECT_TRUE(kind.mayFailOpen) << zurealread_client::CodeText(got.openCode);
            EXPECT_EQ(ERR_FAILED, got.openCode);
        } else {
            ExpectDocumentedCodes(got);
            ExpectMatches(ref, got, kind.prefix, videoTail, f.audioTail);
        }
        EXPECT_EQ(0, memory.OpenHandles());
        EXPECT_EQ(0, memory.DoubleCloses());
        if (::testing::Test::HasFailure()) return;
        if (memory.CountedCalls() < k) break;  // the fault never fired: past the last call
    }
    EXPECT_GT(trials, 3u);
}

class FaultInjection : public ::testing::TestWithParam<size_t> {};

TEST_P(FaultInjection, FullOpenDeliversCleanSamplesOrDocumentedCodes) {
    const FaultFile f = Files()[GetParam()];
    SCOPED_TRACE(f.name);
    MemoryFile clean(f.bytes);
    const SessionResult ref = RunSession(zuRealReadFileOpen, clean);
    ASSERT_EQ(ERR_NONE, ref.openCode);
    ASSERT_FALSE(ref.tracks.empty());
    for (const TrackResult& t : ref.tracks) ASSERT_FALSE(t.samples.empty());

    std::vector<Kind> kinds = Kinds();
    kinds.push_back(EndlessRetry());
    for (const Kind& kind : kinds) {
        FaultLoop(f, kind, ref, 1, [](MemoryFile& memory, const FaultPlan& plan, bool afterOpen) {
            if (!afterOpen) memory.SetFault(plan);
            bool armed = !afterOpen;
            return RunSession(zuRealReadFileOpen, memory, FaultLimits(), [&] {
                if (!armed) {
                    memory.SetFault(plan);
                    armed = true;
                }
            });
        });
        if (HasFailure()) return;
    }
}

TEST_P(FaultInjection, PreviewDeliversCleanFramesOrDocumentedCodes) {
    const FaultFile f = Files()[GetParam()];
    SCOPED_TRACE(f.name);
    MemoryFile clean(f.bytes);
    const SessionResult ref = RunPreview(clean);
    ASSERT_EQ(ERR_NONE, ref.openCode);
    ASSERT_EQ(1u, ref.tracks.size());
    ASSERT_FALSE(ref.tracks[0].samples.empty());

    for (Kind kind : Kinds()) {
        // Preview never queues a frame still being assembled, so even a
        // failed scan delivers only whole frames: a strict prefix.
        FaultLoop(f, kind, ref, 0, [](MemoryFile& memory, const FaultPlan& plan, bool afterOpen) {
            if (!afterOpen) memory.SetFault(plan);
            bool armed = !afterOpen;
            return RunPreview(memory, FaultLimits(), [&] {
                if (!armed) {
                    memory.SetFault(plan);
                    armed = true;
                }
            });
        });
        if (HasFailure()) return;
    }
}

// The read callback delivers at most `limit` bytes a call, from the start
// or from the first request after the open. The contract allows a short
// delivery only at the end of the file, so the library takes the data as
// ending there: the open may fail, and a sample whose bytes do not all come
// ends its track in ERR_END_OF_STREAM; a delivered sample is always whole.
TEST_P(FaultInjection, ShortReadsEndInDocumentedCodes) {
    const FaultFile f = Files()[GetParam()];
    SCOPED_TRACE(f.name);
    MemoryFile clean(f.bytes);
    const SessionResult ref = RunSession(zuRealReadFileOpen, clean);
    ASSERT_EQ(ERR_NONE, ref.openCode);
    MemoryFile cleanPreview(f.bytes);
    const SessionResult previewRef = RunPreview(cleanPreview);
    ASSERT_EQ(ERR_NONE, previewRef.openCode);
    size_t largest = 0;
    for (const TrackResult& t : ref.tracks) {
        for (const Sample& s : t.samples) largest = std::max(largest, s.bytes.size());
    }
    const auto size = static_cast<uint32_t>(f.bytes.size());
    uint32_t shortSamples = 0;
    for (uint32_t limit : {1u, 2u, 7u, 30u, 64u, 100u, 300u, 1000u, 4096u, size / 2, size - 1, size}) {
        for (bool afterOpen : {false, true}) {
            SCOPED_TRACE("read limit " + std::to_string(limit) + (afterOpen ? " after the open" : ""));
            MemoryFile memory(f.bytes);
            if (!afterOpen) memory.SetReadLimit(limit);
            bool armed = !afterOpen;
            const SessionResult got = RunSession(zuRealReadFileOpen, memory, FaultLimits(), [&] {
                if (!armed) {
                    memory.SetReadLimit(limit);
                    armed = true;
                }
            });
            if (got.openCode != ERR_NONE) {
                EXPECT_FALSE(afterOpen);
                EXPECT_EQ(ERR_FAILED, got.openCode);
            } else {
                ExpectDocumentedCodes(got);
                ExpectMatches(ref, got, limit < size, 1, f.audioTail);
                for (const TrackResult& t : got.tracks) {
                    for (const Sample& s : t.samples) EXPECT_LE(s.bytes.size(), limit);
                }
                if (afterOpen && limit < largest) ++shortSamples;
            }
            if (limit >= size) {
                EXPECT_EQ(ERR_NONE, got.openCode);  // a whole delivery is no fault at all
            }
            EXPECT_EQ(0, memory.OpenHandles());

            MemoryFile previewMemory(f.bytes);
            if (!afterOpen) previewMemory.SetReadLimit(limit);
            bool previewArmed = !afterOpen;
            const SessionResult preview = RunPreview(previewMemory, FaultLimits(), [&] {
                if (!previewArmed) {
                    previewMemory.SetReadLimit(limit);
                    previewArmed = true;
                }
            });
            if (preview.openCode != ERR_NONE) {
                EXPECT_EQ(ERR_FAILED, preview.openCode);
            } else {
                ExpectMatches(previewRef, preview, limit < size, 0, f.audioTail);
            }
            EXPECT_EQ(0, previewMemory.OpenHandles());
        }
    }
    EXPECT_GT(shortSamples, 0u);  // some limit did cut samples
}

std::string FileName(const ::testing::TestParamInfo<size_t>& info) {
    static const char* const kNames[] = {"Mixed", "Interleaved", "Multirate", "MultiratePhysicalFirst",
                                         "RealAudioWithoutContainer"};
    return kNames[info.param];
}

INSTANTIATE_TEST_SUITE_P(Files, FaultInjection, ::testing::Range<size_t>(0, 5), FileName);

}  // namespace

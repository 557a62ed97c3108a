// Several readers on one file at once, as a player with a thumbnail strip
// would have them: for each full reader an audio thread and a video thread
// read by index while a third thread seeks at random moments, and preview
// readers pull frames beside them; then everything closes. Every delivered
// sample must be byte for byte a sample of a single-threaded reference read
// with the same timestamp (after a seek the indices start again, so the
// timestamp is what names a sample), and every preview sequence must equal
// the reference preview. Run under TSan this is the race test of the
// scanner threads, the track locks, the shared pools and the throttle.
//
// Bounded by rounds, not by time: ZUREALREAD_STRESS_ROUNDS (default 2) per
// file. A longer run sets more, e.g. ZUREALREAD_STRESS_ROUNDS=50 ctest
// --test-dir build-tsan -R Stress.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "reliability/corpus.h"
#include "support/session.h"
#include "support/memory_file.h"

namespace {

using namespace zutest;

constexpr int kFullReaders = 3;
constexpr int kPreviewReaders = 2;
constexpr int kSeeksPerReader = 6;
// A thread that makes this many requests without finishing has stopped
// making progress: a hang, reported instead of waited for.
constexpr uint64_t kMaxRequests = 2000000;

uint32_t Rounds() {
    const char* s = std::getenv("ZUREALREAD_STRESS_ROUNDS");
    const long v = s != nullptr ? std::strtol(s, nullptr, 10) : 2;
    return v > 0 ? static_cast<uint32_t>(v) : 1;
}

// Reference samples of one track by timestamp (several may share one).
using ByTimestamp = std::multimap<uint32_t, Sample>;

struct Reference {
    std::vector<bool> video;
    std::vector<ByTimestamp> tracks;
    std::vector<size_t> largest;  // per track: the largest sample in bytes
    std::vector<Sample> preview;
    uint32_t durationMs = 0;
};

Reference MakeReference(const Bytes& bytes) {
    Reference ref;
    MemoryFile memory(bytes);
    const SessionResult full = RunSession(zuRealReadFileOpen, memory);
    EXPECT_EQ(ERR_NONE, full.openCode);
    for (const TrackResult& t : full.tracks) {
        ref.video.push_back(t.video);
        ByTimestamp m;
        size_t largest = 0;
        for (const Sample& s : t.samples) {
            m.emplace(s.timestampMs, s);
            largest = std::max<size_t>(largest, s.size & ~ZUREALREAD_KEY_FRAME_BIT);
        }
        ref.tracks.push_back(std::move(m));
        ref.largest.push_back(largest);
    }
    MemoryFile previewMemory(bytes);
    const SessionResult preview = RunPreview(previewMemory);
    EXPECT_EQ(ERR_NONE, preview.openCode);
    if (!preview.tracks.empty()) ref.preview = preview.tracks[0].samples;
    zuRealReadFile* file = nullptr;
    if (zuRealReadFileOpenFP(&file, memory.Name(), MemoryFile::Operations()) == ERR_NONE) {
        zuRealReadFileGetParameter(file, PARAM_DURATION, &ref.durationMs);
        zuRealReadFileClose(file);
    }
    return ref;
}

bool Known(const ByTimestamp& samples, const Sample& s) {
    auto range = samples.equal_range(s.timestampMs);
    for (auto it = range.first; it != range.second; ++it) {
        if (it->second == s) return true;
    }
    return false;
}

struct Counters {
    std::atomic<uint64_t> delivered{0};
    std::atomic<uint64_t> unknown{0};     // a sample no reference sample matches
    std::atomic<uint64_t> badCodes{0};    // an undocumented answer
    std::atomic<uint64_t> stuck{0};       // a thread that stopped making progress
    std::atomic<uint64_t> seeks{0};
    std::atomic<uint64_t> previewMismatch{0};
};

// One track of one reader, read by index until the seeker is done and the
// track has no further sample. `epoch` counts the seeks that have returned:
// after a seek the indices count from 0 again.
void ReadTrack(zuRealReadTrack* track, bool video, const ByTimestamp& ref, size_t largest,
               const std::atomic<uint32_t>& epoch, const std::atomic<bool>& seekerDone,
               Counters& c) {
    // A seek between the size query and the fetch can put another sample
    // at the index asked for, and the record carries no capacity: the
    // buffer holds the largest sample of the track, as a player that seeks
    // from another thread must provide.
    std::vector<uint8_t> buffer(largest);
    uint32_t seen = epoch.load();
    uint32_t index = 0;
    for (uint64_t requests = 0;; ++requests) {
        if (requests == kMaxRequests) {
            ++c.stuck;
            return;
        }
        if (epoch.load() != seen) {
            seen = epoch.load();
            index = 0;
        }
        SampleRecord query{nullptr, 0, 0, 0, index};
        uint32_t code = zuRealReadTrackGetSampleByIndex(nullptr, track, &query);
        if (code == ERR_NONE) {
            SampleRecord fetch{buffer.data(), 0, 0, 0, index};
            code = zuRealReadTrackGetSampleByIndex(nullptr, track, &fetch);
            if (code == ERR_NONE) {
                const uint32_t bytes = video ? fetch.size & ~ZUREALREAD_KEY_FRAME_BIT : fetch.size;
                Sample s;
                if (bytes > buffer.size() || !Canonical(video, buffer.data(), bytes, &s) ||
                    !Known(ref, s)) {
                    ++c.unknown;
                }
                ++c.delivered;
                ++index;
                continue;
            }
        }
        if (code == ERR_RETRY) {
            std::this_thread::yield();
            continue;
        }
        if (code != ERR_END_OF_STREAM && code != ERR_FAILED && code != ERR_NONE) {
            ++c.badCodes;
            return;
        }
        if (code == ERR_FAILED) {
            // The index is no longer held. A seek can return while this
            // thread still asks at its old index, and get a sample of the new
            // queue past its head; once it is consumed the throttle may give
            // back what lies before it, index 0 included (and a request by
            // time at or before a given-back sample has no answer). Go on
            // from the oldest sample still held, the first index that does
            // not fail. Leaving instead would strand the other track of a
            // shared scanner behind this track's full queue.
            uint32_t held = index + 1;
            for (; held - index <= ref.size(); ++held) {
                SampleRecord probe{nullptr, 0, 0, 0, held};
                if (zuRealReadTrackGetSampleByIndex(nullptr, track, &probe) != ERR_FAILED) break;
            }
            if (held - index <= ref.size()) {
                index = held;
                continue;
            }
        }
        // The end of the track (or an index no longer held): done once the
        // seeker is, else wait for the next seek.
        if (seekerDone.load()) return;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        if (epoch.load() == seen) index = 0;
    }
}

void Seeker(zuRealReadFile* file, uint32_t durationMs, uint32_t seed, std::atomic<uint32_t>& epoch,
            std::atomic<bool>& done, Counters& c) {
    std::mt19937 random(seed);
    for (int i = 0; i < kSeeksPerReader; ++i) {
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 3000));
        const int64_t ms = static_cast<int64_t>(random() % (durationMs + 2000)) - 1000;
        const int64_t position = ms * 10000;
        const uint32_t code = zuRealReadFileSetParameter(file, PARAM_SEEK_POSITION,
                                                         reinterpret_cast<uintptr_t>(&position));
        if (code != ERR_NONE) ++c.badCodes;
        ++c.seeks;
        ++epoch;
    }
    done = true;
}

void PreviewReader(MemoryFile& memory, const std::vector<Sample>& ref, Counters& c) {
    const SessionResult got = RunPreview(memory);
    if (got.openCode != ERR_NONE || got.tracks.size() != 1 || got.tracks[0].samples != ref) {
        ++c.previewMismatch;
    }
}

void StressRound(const Bytes& bytes, const Reference& ref, uint32_t round, Counters& c) {
    MemoryFile memory(bytes);
    struct Reader {
        zuRealReadFile* file = nullptr;
        std::vector<zuRealReadTrack*> tracks;
        std::atomic<uint32_t> epoch{0};
        std::atomic<bool> seekerDone{false};
    };
    // Every reader is open before any thread starts, so that a failed open
    // leaves no thread behind.
    std::vector<std::unique_ptr<Reader>> readers;
    for (int r = 0; r < kFullReaders; ++r) {
        auto reader = std::make_unique<Reader>();
        const uint32_t code =
            zuRealReadFileOpen(&reader->file, memory.Name(), MemoryFile::Operations());
        EXPECT_EQ(ERR_NONE, code);
        if (code != ERR_NONE) break;
        for (size_t t = 0; t < ref.tracks.size(); ++t) {
            zuRealReadTrack* track = nullptr;
            EXPECT_EQ(ERR_NONE, zuRealReadTrackOpen(&track, reader->file, static_cast<int32_t>(t)));
            reader->tracks.push_back(track);
        }
        readers.push_back(std::move(reader));
    }
    std::vector<std::thread> threads;
    if (readers.size() == kFullReaders) {
        for (int p = 0; p < kPreviewReaders; ++p) {
            threads.emplace_back([&] { PreviewReader(memory, ref.preview, c); });
        }
        for (size_t r = 0; r < readers.size(); ++r) {
            Reader* rd = readers[r].get();
            for (size_t t = 0; t < rd->tracks.size(); ++t) {
                if (rd->tracks[t] == nullptr) continue;
                threads.emplace_back([rd, t, &ref, &c] {
                    ReadTrack(rd->tracks[t], ref.video[t], ref.tracks[t], ref.largest[t], rd->epoch,
                              rd->seekerDone, c);
                });
            }
            const uint32_t seed = round * 100 + static_cast<uint32_t>(r);
            threads.emplace_back([rd, seed, &ref, &c] {
                Seeker(rd->file, ref.durationMs, seed, rd->epoch, rd->seekerDone, c);
            });
        }
    }
    for (std::thread& t : threads) t.join();
    for (auto& r : readers) EXPECT_EQ(ERR_NONE, zuRealReadFileClose(r->file));
    EXPECT_EQ(0, memory.OpenHandles());
}

struct StressFile {
    const char* name;
    Bytes bytes;
};

std::vector<StressFile> StressFiles() {
    FileRecipe s = corpus::ShortRecipe();
    s.video = VideoForm::Mixed;
    s.durationMs = 240 * s.frameMs;
    std::vector<StressFile> files;
    files.push_back({"Indexed", corpus::Build(s)});
    s.index = false;
    s.audio = AudioForm::Interleaved;
    files.push_back({"Unindexed", corpus::Build(s)});
    // Frames a second apart: 400 s of media, so the queues reach their
    // 300 s span and the scanners wait in the throttle while callers read.
    s.index = true;
    s.audio = AudioForm::Units;
    s.frameMs = 1000;
    s.durationMs = 400 * s.frameMs;
    s.audioPacketMs = 2 * s.frameMs;
    s.audioIndexEveryMs = 4 * s.audioPacketMs;
    files.push_back({"Throttled", corpus::Build(s)});
    return files;
}

class Stress : public ::testing::TestWithParam<size_t> {};

TEST_P(Stress, ConcurrentReadersSeeksAndPreviewsDeliverReferenceSamples) {
    const StressFile f = StressFiles()[GetParam()];
    const Reference ref = MakeReference(f.bytes);
    ASSERT_EQ(2u, ref.tracks.size());
    ASSERT_FALSE(ref.preview.empty());
    Counters c;
    const uint32_t rounds = Rounds();
    for (uint32_t round = 0; round < rounds; ++round) {
        StressRound(f.bytes, ref, round, c);
        if (HasFailure()) return;
    }
    RecordProperty("rounds", static_cast<int>(rounds));
    RecordProperty("delivered", std::to_string(c.delivered.load()));
    RecordProperty("seeks", std::to_string(c.seeks.load()));
    EXPECT_EQ(0u, c.unknown.load());
    EXPECT_EQ(0u, c.badCodes.load());
    EXPECT_EQ(0u, c.stuck.load());
    EXPECT_EQ(0u, c.previewMismatch.load());
    EXPECT_EQ(uint64_t(rounds) * kFullReaders * kSeeksPerReader, c.seeks.load());
    EXPECT_GT(c.delivered.load(), uint64_t(rounds) * kFullReaders);
}

std::string StressName(const ::testing::TestParamInfo<size_t>& info) {
    static const char* const kNames[] = {"Indexed", "Unindexed", "Throttled"};
    return kNames[info.param];
}

INSTANTIATE_TEST_SUITE_P(Files, Stress, ::testing::Range<size_t>(0, 3), StressName);

}  // namespace

// Fuzz target: the full open with its scanner threads, then what a player
// does: every sample of every track by index (audio and video in turn, as a
// player interleaves them), requests by time, key-frame navigation, a few
// seeks and the samples after each, the track parameters that change the
// scan, and close. The variant open runs the same reading once more.
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "fuzz_host.h"
#include "fuzz_targets.h"
#include "support/memory_file.h"

namespace zufuzz {
namespace {

// Per input: at most this many samples per track and pass, and this many
// ERR_RETRY answers in all for the requests by time.
constexpr uint32_t kMaxSamples = 2048;
constexpr uint32_t kRetries = 20000;
constexpr uint32_t kSamplesAfterSeek = 8;
// Reading every track in turn from a host that never asks to retry, an
// ERR_RETRY says only that the scanner has not got there yet. A stall of
// this long, with rounds of all tracks in which none delivered, is far
// beyond what any input of the fuzzer's size takes to scan: time, not a
// count of rounds, since the scanner thread runs below normal priority and
// a loaded machine (a parallel test run under an emulator) can keep it off
// the processor for a good while. With a track no longer read, a stall is
// expected and ends the pass sooner.
constexpr auto kStallLimit = std::chrono::seconds(20);
constexpr uint32_t kStalledRoundsOneUnread = 200;
// A host that asks to retry up to 255 times in a row: a few rounds more
// (still only yielding, see kYieldingRounds).
constexpr uint32_t kStalledRoundsFaultyHost = 600;
constexpr auto kStallPause = std::chrono::microseconds(100);
constexpr uint32_t kYieldingRounds = 1000;

struct TrackState {
    zuRealReadTrack* track = nullptr;
    bool video = false;
    uint32_t next = 0;     // the index to ask for next
    bool done = false;
    bool ended = false;  // by index answered the end of the stream: the queue is complete
    uint32_t lastTimestamp = 0;
};

// The index asked for is no longer held: the entries before it were given
// back. A player finds where the track now starts by time; the answer must
// lie past the index that was refused.
bool SkipGivenBack(TrackState& s) {
    SampleRecord byTime{nullptr, 0, 0, 0, 0};
    if (zuRealReadTrackGetSampleByTime(nullptr, s.track, &byTime) != ERR_NONE) return false;
    ZUFUZZ_CHECK(byTime.index > s.next);
    s.next = byTime.index;
    return true;
}

enum class Fetch { Delivered, NotYet, Finished };

// One sample by index: the size first with a null buffer, then the sample
// into a buffer of exactly that size. NotYet when either answered
// ERR_RETRY (asked again on the next round); Finished when the track has no
// further sample.
Fetch FetchByIndex(TrackState& s, uint32_t fileSize) {
    SampleRecord query{nullptr, 0, 0, 0, s.next};
    uint32_t code = zuRealReadTrackGetSampleByIndex(nullptr, s.track, &query);
    if (code == ERR_RETRY) return Fetch::NotYet;
    ZUFUZZ_CHECK_CODE(code, code == ERR_NONE || code == ERR_END_OF_STREAM || code == ERR_FAILED);
    if (code == ERR_END_OF_STREAM) s.ended = true;
    if (code == ERR_FAILED) return SkipGivenBack(s) ? Fetch::Delivered : Fetch::Finished;
    if (code != ERR_NONE) return Fetch::Finished;
    ZUFUZZ_CHECK(query.filled == 1);
    const uint32_t bytes = s.video ? query.size & ~ZUREALREAD_KEY_FRAME_BIT : query.size;
    ExactBuffer buffer(bytes);
    if (!buffer.bytes) return Fetch::Finished;
    SampleRecord fetch{buffer.bytes.get(), 0, 0, 0, s.next};
    code = zuRealReadTrackGetSampleByIndex(nullptr, s.track, &fetch);
    if (code == ERR_RETRY) return Fetch::NotYet;
    // A sample whose bytes run past the end of a cut file cannot be read
    // whole: the end of the stream, never a partly filled sample. A sample
    // just sized is never given back before it is fetched: nothing goes
    // back before a later one has been consumed.
    ZUFUZZ_CHECK_CODE(code, code == ERR_NONE || code == ERR_END_OF_STREAM);
    if (code != ERR_NONE) return Fetch::Finished;
    // The entry at an index never changes while it is held; its timestamp
    // may (interpolation rewrites a run of frames stamped 1 ms apart once
    // the run ends), so only the size is compared.
    ZUFUZZ_CHECK(fetch.size == query.size);
    CheckSample(s.video, buffer.bytes.get(), bytes, fileSize);
    s.lastTimestamp = fetch.timestamp;
    ++s.next;
    return Fetch::Delivered;
}

// Round robin over the tracks until each has no further sample or has
// delivered `limit` samples. A track that answers ERR_RETRY is passed over
// for the round, as a player does: the scanner may be waiting for another
// track's queue to be read. While every track is read, an ERR_RETRY that
// never clears is the library holding the reader and its scanner waiting
// for each other: a broken promise, not a spent budget. Once a track has
// stopped at the limit it is no longer read, and the scanner may rightly
// wait for it: a stall then ends the pass.
void ReadAll(std::vector<TrackState>& tracks, uint32_t fileSize, uint32_t limit, bool strict) {
    for (TrackState& s : tracks) s.done = false;
    std::vector<uint32_t> delivered(tracks.size(), 0);
    uint32_t stalled = 0;
    std::chrono::steady_clock::time_point stallStart;
    bool allRead = true;
    for (;;) {
        bool open = false;
        bool progress = false;
        for (size_t i = 0; i < tracks.size(); ++i) {
            TrackState& s = tracks[i];
            if (s.done) continue;
            if (delivered[i] >= limit) {
                s.done = true;
                allRead = false;
                continue;
            }
            const Fetch f = FetchByIndex(s, fileSize);
            if (f == Fetch::Finished) {
                s.done = true;
                progress = true;
                continue;
            }
            open = true;
            if (f == Fetch::Delivered) {
                ++delivered[i];
                progress = true;
            }
        }
        if (!open) return;
        if (progress) {
            stalled = 0;
            continue;
        }
        if (stalled++ == 0) stallStart = std::chrono::steady_clock::now();
        if (!allRead && stalled >= kStalledRoundsOneUnread) return;
        if (!strict && stalled >= kStalledRoundsFaultyHost) return;
        if (stalled % kYieldingRounds == 0) {
            // ERR_RETRY that never clears
            ZUFUZZ_CHECK(std::chrono::steady_clock::now() - stallStart < kStallLimit);
        }
        // The scanner is usually a moment behind: yield first, and pause
        // only when that has not been enough.
        if (stalled < kYieldingRounds) {
            std::this_thread::yield();
        } else {
            std::this_thread::sleep_for(kStallPause);
        }
    }
}

void ByTime(TrackState& s, uint32_t durationMs, uint32_t fileSize, RetryBudget& budget) {
    const uint32_t times[] = {0, 1, durationMs / 2, durationMs, s.lastTimestamp, 0xFFFFFFFFu};
    for (uint32_t t : times) {
        SampleRecord query{nullptr, 0, t, 0, 0};
        uint32_t code;
        while ((code = zuRealReadTrackGetSampleByTime(nullptr, s.track, &query)) == ERR_RETRY) {
            if (!budget.Spend()) return;
            query = SampleRecord{nullptr, 0, t, 0, 0};
        }
        ZUFUZZ_CHECK_CODE(code, code == ERR_NONE || code == ERR_FAILED);
        ZUFUZZ_CHECK(query.timestamp == t);  // the request's time is left as it was
        // While the scan goes on, a newer entry can make an earlier one the
        // match, so a second request could find a larger sample than the
        // size asked for: fetch into a buffer only from a complete queue.
        if (code != ERR_NONE || !s.ended) continue;
        const uint32_t bytes = s.video ? query.size & ~ZUREALREAD_KEY_FRAME_BIT : query.size;
        ExactBuffer buffer(bytes);
        if (!buffer.bytes) continue;
        SampleRecord fetch{buffer.bytes.get(), 0, t, 0, 0};
        while ((code = zuRealReadTrackGetSampleByTime(nullptr, s.track, &fetch)) == ERR_RETRY) {
            if (!budget.Spend()) return;
            fetch = SampleRecord{buffer.bytes.get(), 0, t, 0, 0};
        }
        ZUFUZZ_CHECK_CODE(code, code == ERR_NONE || code == ERR_END_OF_STREAM || code == ERR_FAILED);
        if (code == ERR_NONE) {
            ZUFUZZ_CHECK(fetch.size == query.size);
            CheckSample(s.video, buffer.bytes.get(), bytes, fileSize);
        }
    }
}

void KeyFrames(const TrackState& s) {
    const uint32_t indices[] = {0, 1, s.next / 2, s.next == 0 ? 0 : s.next - 1, s.next,
                                0x7FFFFFFFu, 0xFFFFFFFFu};
    for (uint32_t index : indices) {
        for (int32_t direction : {1, -1}) {
            const int32_t key = zuRealReadTrackGetNextKeyFrame(nullptr, s.track, index, direction);
            if (!s.video) {
                ZUFUZZ_CHECK(key == 0);
            } else {
                ZUFUZZ_CHECK(key >= -2);
                // Forward finds a later frame, backward one at or before.
                if (key >= 0 && direction == 1) ZUFUZZ_CHECK(static_cast<uint32_t>(key) > index);
                if (key >= 0 && direction == -1) ZUFUZZ_CHECK(static_cast<uint32_t>(key) <= index);
            }
        }
        const int32_t invalid = zuRealReadTrackGetNextKeyFrame(nullptr, s.track, index, 0);
        ZUFUZZ_CHECK(s.video ? invalid == -1 : invalid == 0);
    }
}

void SeekAndRead(zuRealReadFile* file, std::vector<TrackState>& tracks, int64_t position,
                 uint32_t fileSize, bool strict) {
    ZUFUZZ_CHECK(zuRealReadFileSetParameter(file, PARAM_SEEK_POSITION,
                                            reinterpret_cast<uintptr_t>(&position)) == ERR_NONE);
    for (TrackState& s : tracks) s.next = 0;  // indices count from the seek
    ReadAll(tracks, fileSize, kSamplesAfterSeek, strict);
}

// The damage report only grows: every resynchronisation skips at least a
// byte, each scanner counts a byte once (two scanners, of two DATA chunks
// that a hostile file lets overlap, may each count it), and the counts of
// one read are at least those of the read before.
void CheckDamage(zuRealReadFile* file, uint32_t fileSize, DamageReport* seen) {
    DamageReport report{};
    ZUFUZZ_CHECK(zuRealReadFileGetParameter(file, PARAM_DAMAGE_REPORT, &report) == ERR_NONE);
    ZUFUZZ_CHECK(report.resyncs <= report.bytesSkipped);
    ZUFUZZ_CHECK(report.bytesSkipped / 2 <= fileSize);
    ZUFUZZ_CHECK(report.endedInsidePacket <= 1);
    ZUFUZZ_CHECK(report.resyncs >= seen->resyncs && report.bytesSkipped >= seen->bytesSkipped &&
                 report.endedInsidePacket >= seen->endedInsidePacket);
    *seen = report;
}

// Opens with `open`, then reads; `full` adds everything past the first pass.
void Exercise(uint32_t (*open)(zuRealReadFile**, const uint16_t*, const FileOperations*),
              zutest::MemoryFile& memory, bool full, RetryBudget& budget, bool strict) {
    const auto fileSize = static_cast<uint32_t>(memory.Bytes().size());
    zuRealReadFile* file = nullptr;
    const uint32_t code = open(&file, memory.Name(), zutest::MemoryFile::Operations());
    ZUFUZZ_CHECK_CODE(code, code == ERR_NONE || code == ERR_FAILED);
    if (code != ERR_NONE) return;

    QueryFile(file);
    uint32_t count = 0;
    uint32_t durationMs = 0;
    zuRealReadFileGetParameter(file, PARAM_TRACK_COUNT, &count);
    zuRealReadFileGetParameter(file, PARAM_DURATION, &durationMs);
    ZUFUZZ_CHECK(count >= 1);  // a file without a track does not open fully
    std::vector<TrackState> tracks;
    for (int32_t i = 0; i < static_cast<int32_t>(count); ++i) {
        TrackState s;
        ZUFUZZ_CHECK(zuRealReadTrackOpen(&s.track, file, i) == ERR_NONE);
        QueryTrack(s.track);
        s.video = IsVideoTrack(s.track);
        tracks.push_back(s);
    }

    DamageReport damage{};
    CheckDamage(file, fileSize, &damage);
    ReadAll(tracks, fileSize, kMaxSamples, strict);
    CheckDamage(file, fileSize, &damage);
    if (full) {
        for (TrackState& s : tracks) {
            ByTime(s, durationMs, fileSize, budget);
            KeyFrames(s);
            uint32_t mark = 0;
            ZUFUZZ_CHECK(zuRealReadTrackSetParameter(file, s.track, PARAM_TIME_MARK, 0) == ERR_NONE);
            ZUFUZZ_CHECK(zuRealReadTrackGetParameter(file, s.track, PARAM_TIME_MARK, &mark) == ERR_NONE);
        }
        const int64_t ticksPerMs = 10000;
        SeekAndRead(file, tracks, 0, fileSize, strict);
        SeekAndRead(file, tracks, static_cast<int64_t>(durationMs / 2) * ticksPerMs, fileSize, strict);
        SeekAndRead(file, tracks, static_cast<int64_t>(durationMs) * ticksPerMs + ticksPerMs, fileSize, strict);
        SeekAndRead(file, tracks, -1, fileSize, strict);
        // A disabled track queues nothing more; the other still plays.
        ZUFUZZ_CHECK(zuRealReadTrackSetParameter(file, tracks.back().track, PARAM_DISABLE_TRACK, 0) ==
                     ERR_NONE);
        SeekAndRead(file, tracks, 0, fileSize, strict);
        CheckDamage(file, fileSize, &damage);
    } else {
        SeekAndRead(file, tracks, 0, fileSize, strict);
    }
    ZUFUZZ_CHECK(zuRealReadFileClose(file) == ERR_NONE);
}

}  // namespace

void ScanSession(zutest::MemoryFile& memory, bool faultyHost) {
    // A host that asks to retry, or delivers less than asked before the end
    // of the file, breaks the promise that an ERR_RETRY clears: a stall then
    // only ends the pass.
    const bool strict = !faultyHost;
    RetryBudget budget(kRetries);
    Exercise(zuRealReadFileOpen, memory, true, budget, strict);
    ZUFUZZ_CHECK(memory.OpenHandles() == 0);
    Exercise(zuRealReadOMAFileOpen, memory, false, budget, strict);
    ZUFUZZ_CHECK(memory.OpenHandles() == 0);
    ZUFUZZ_CHECK(memory.DoubleCloses() == 0);
}

int ScanTarget(const uint8_t* data, size_t size) {
    zutest::MemoryFile memory(std::vector<uint8_t>(data, data + size));
    ScanSession(memory, false);
    return 0;
}

}  // namespace zufuzz

#ifdef ZUREALREAD_FUZZ_ENTRY_SCAN
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return zufuzz::ScanTarget(data, size);
}
#endif

#pragma once

// A player's session over the exported functions: samples fetched as a
// player asks for them (the size with a null buffer, then the sample into
// a buffer of exactly that size), a file opened with its tracks, a whole
// session (open, every sample of every track by index or every preview
// frame, close) with bounded retries. A delivered sample is kept in a
// canonical form, the header's addresses dropped, so that runs compare byte
// for byte.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "support/file_recipe.h"
#include "support/memory_file.h"
#include "zurealread.h"

#if defined(__has_include)
#if __has_include(<sanitizer/allocator_interface.h>) && \
    (defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__))
#include <sanitizer/allocator_interface.h>
#define ZUTEST_SANITIZER_HEAP 1
#endif
#endif
#if !defined(ZUTEST_SANITIZER_HEAP) && defined(__GLIBC__)
#include <malloc.h>
#endif

namespace zutest {

// Heap bytes in use by the whole process now: the sanitizer allocator's
// count under ASan/TSan, glibc's otherwise; 0 where neither is known (the
// memory bounds then hold trivially, and say so in their message).
inline uint64_t HeapBytesInUse() {
#if defined(ZUTEST_SANITIZER_HEAP)
    return __sanitizer_get_current_allocated_bytes();
#elif defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 33))
    return mallinfo2().uordblks;
#else
    return 0;
#endif
}

// One delivered sample, without the addresses its header carries.
struct Sample {
    uint32_t code = 0;  // what the fetch answered (FetchByIndex)
    uint32_t index = 0;
    uint32_t timestampMs = 0;
    uint32_t size = 0;  // the sample's bytes, header included (no key bit)
    bool key = false;   // video: the size answer carried the key-frame bit
    uint32_t presentationMs = 0;     // video: the header's presentationTime
    std::vector<uint32_t> segments;  // video: the segment offsets
    Bytes bytes;                     // audio: the payload; video: the frame bytes
    bool operator==(const Sample& o) const {
        return timestampMs == o.timestampMs && size == o.size && segments == o.segments && bytes == o.bytes;
    }
    bool operator!=(const Sample& o) const { return !(*this == o); }
};

// Reads the canonical form out of a sample of `size` bytes delivered at
// `buffer` (a video size may still carry the key-frame bit); false when the
// header does not describe the buffer it lies in.
inline bool Canonical(bool video, const uint8_t* buffer, uint32_t size, Sample* out) {
    out->size = size;
    out->segments.clear();
    if (!video) {
        AudioSampleHeader h;
        if (size < sizeof h) return false;
        std::memcpy(&h, buffer, sizeof h);
        if (h.payload != buffer + sizeof h || h.payloadLength != size - sizeof h) return false;
        out->timestampMs = h.timestamp;
        out->bytes.assign(buffer + sizeof h, buffer + size);
        return true;
    }
    const uint32_t bytes = size & ~ZUREALREAD_KEY_FRAME_BIT;
    VideoSampleHeader h;
    if (bytes < sizeof h) return false;
    std::memcpy(&h, buffer, sizeof h);
    if (h.segmentCount > (bytes - sizeof h) / sizeof(VideoSegmentEntry)) return false;
    const size_t table = sizeof h + h.segmentCount * sizeof(VideoSegmentEntry);
    if (h.data != buffer + table || h.dataLength != bytes - table) return false;
    for (uint32_t i = 0; i < h.segmentCount; ++i) {
        VideoSegmentEntry e;
        std::memcpy(&e, buffer + sizeof h + i * sizeof e, sizeof e);
        if (e.valid != 1 || e.offset > h.dataLength) return false;
        out->segments.push_back(e.offset);
    }
    out->timestampMs = h.timestamp;
    out->presentationMs = h.presentationTime;
    out->bytes.assign(buffer + table, buffer + bytes);
    return true;
}

// The canonical form of a sample written into a buffer larger than it (a
// preview frame, a fetch into a buffer sized for any sample): the size is
// the one its header implies. A header that implies more than the buffer
// holds, or does not describe the buffer, is a failure.
inline void ParseSample(bool video, const std::vector<uint8_t>& buffer, Sample* out) {
    size_t size = 0;
    if (video && buffer.size() >= sizeof(VideoSampleHeader)) {
        VideoSampleHeader h;
        std::memcpy(&h, buffer.data(), sizeof h);
        size = sizeof h + size_t(h.segmentCount) * sizeof(VideoSegmentEntry) + h.dataLength;
    } else if (!video && buffer.size() >= sizeof(AudioSampleHeader)) {
        AudioSampleHeader h;
        std::memcpy(&h, buffer.data(), sizeof h);
        size = sizeof h + size_t(h.payloadLength);
    }
    if (size == 0 || size > buffer.size() || size > ~ZUREALREAD_KEY_FRAME_BIT ||
        !Canonical(video, buffer.data(), static_cast<uint32_t>(size), out)) {
        ADD_FAILURE() << "the sample header does not describe its buffer";
    }
}

// A bound on waiting for a scanner, so that a fault shows as a failure
// instead of a hang. Generous: it is no measure of speed.
constexpr int kRetryLimit = 60000;

inline void Pause() { std::this_thread::sleep_for(std::chrono::milliseconds(1)); }

// Which request of a fetch answered.
enum class Step { Query, Fetch };

struct FetchResult {
    uint32_t code = ERR_NONE;  // the first answer that is not ERR_NONE, else ERR_NONE
    Step step = Step::Fetch;   // the request that gave `code`
    bool sizeChanged = false;  // the fetch reported another size than the query
    bool badLayout = false;    // the header did not describe the sample, or named another time
};

// One sample by index as a player asks for it: the size (a null buffer),
// then the sample into a buffer of exactly that size. `answered(step,
// code)` runs after each request (a test may fault the file there).
template <typename Answered>
FetchResult FetchSample(zuRealReadFile* file, zuRealReadTrack* track, bool video, uint32_t index,
                        Sample* out, Answered answered) {
    FetchResult f;
    SampleRecord query{nullptr, 0, 0, 0, index};
    f.code = zuRealReadTrackGetSampleByIndex(file, track, &query);
    f.step = Step::Query;
    answered(Step::Query, f.code);
    if (f.code != ERR_NONE) return f;
    const uint32_t bytes = video ? query.size & ~ZUREALREAD_KEY_FRAME_BIT : query.size;
    std::vector<uint8_t> buffer(bytes);
    SampleRecord fetch{buffer.data(), 0, 0, 0, index};
    f.code = zuRealReadTrackGetSampleByIndex(file, track, &fetch);
    f.step = Step::Fetch;
    answered(Step::Fetch, f.code);
    if (f.code != ERR_NONE) return f;
    f.sizeChanged = fetch.size != query.size;
    out->index = index;
    f.badLayout = !Canonical(video, buffer.data(), bytes, out) || out->timestampMs != fetch.timestamp;
    out->key = video && (query.size & ZUREALREAD_KEY_FRAME_BIT) != 0;
    return f;
}

// One sample by index, retrying while the answer is ERR_RETRY. The code is
// the first answer that is not a retry.
inline Sample FetchByIndex(zuRealReadTrack* track, bool video, uint32_t index) {
    Sample s;
    s.index = index;
    for (int attempt = 0; attempt < kRetryLimit; ++attempt) {
        const FetchResult f = FetchSample(nullptr, track, video, index, &s, [](Step, uint32_t) {});
        s.code = f.code;
        if (f.code == ERR_RETRY) {
            Pause();
            continue;
        }
        EXPECT_FALSE(f.badLayout) << "sample " << index << ": the header does not describe it";
        return s;
    }
    ADD_FAILURE() << "sample " << index << " still not available";
    return s;
}

// Every sample from index `first` until the end of the stream.
inline std::vector<Sample> FetchAll(zuRealReadTrack* track, bool video, uint32_t first = 0) {
    std::vector<Sample> out;
    for (uint32_t i = first;; ++i) {
        Sample s = FetchByIndex(track, video, i);
        if (s.code != ERR_NONE) {
            EXPECT_EQ(ERR_END_OF_STREAM, s.code) << "sample " << i;
            break;
        }
        out.push_back(std::move(s));
    }
    return out;
}

// Compares delivered samples with a run of expected ones.
inline void ExpectSamples(const std::vector<ExpectedSample>& want, size_t wantFirst,
                          const std::vector<Sample>& got, bool checkKey) {
    ASSERT_EQ(want.size() - wantFirst, got.size());
    for (size_t i = 0; i < got.size(); ++i) {
        const ExpectedSample& e = want[wantFirst + i];
        ASSERT_EQ(e.timestampMs, got[i].timestampMs) << "sample " << i;
        ASSERT_EQ(e.bytes, got[i].bytes) << "sample " << i << " at " << e.timestampMs;
        if (checkKey) {
            ASSERT_EQ(e.key, got[i].key) << "sample " << i;
        }
    }
}

// An open file with its tracks, closed at the end of the scope.
struct OpenFile {
    OpenFile(const Bytes& bytes, uint32_t (*open)(zuRealReadFile**, const uint16_t*,
                                                 const FileOperations*) = zuRealReadFileOpen,
             const FileOperations* ops = MemoryFile::Operations())
        : memory(bytes) {
        code = open(&file, memory.Name(), ops);
        if (code != ERR_NONE) return;
        uint32_t count = 0;
        zuRealReadFileGetParameter(file, PARAM_TRACK_COUNT, &count);
        for (int32_t i = 0; i < static_cast<int32_t>(count); ++i) {
            zuRealReadTrack* t = nullptr;
            if (zuRealReadTrackOpen(&t, file, i) != ERR_NONE) continue;
            TrackInfoRecord info{};
            zuRealReadTrackInfo(file, t, &info);
            (info.trackType == ZUREALREAD_TRACK_VIDEO ? video : audio) = t;
        }
    }
    ~OpenFile() { Close(); }
    void Close() {
        if (file != nullptr) {
            EXPECT_EQ(ERR_NONE, zuRealReadFileClose(file));
        }
        file = nullptr;
    }
    uint32_t Seek(uint32_t ms) {
        const int64_t position = int64_t(ms) * 10000;
        return zuRealReadFileSetParameter(file, PARAM_SEEK_POSITION, reinterpret_cast<uintptr_t>(&position));
    }

    MemoryFile memory;
    zuRealReadFile* file = nullptr;
    zuRealReadTrack* audio = nullptr;
    zuRealReadTrack* video = nullptr;
    uint32_t code = 0;
};

// The newest queued entry's timestamp, through PARAM_TIME_MARK.
inline uint32_t TailTimestamp(zuRealReadTrack* track) {
    EXPECT_EQ(ERR_NONE, zuRealReadTrackSetParameter(nullptr, track, PARAM_TIME_MARK, 0));
    uint32_t mark = 0;
    EXPECT_EQ(ERR_NONE, zuRealReadTrackGetParameter(nullptr, track, PARAM_TIME_MARK, &mark));
    return mark;
}

// --- whole sessions, for the reliability tests ---

struct SessionLimits {
    uint32_t maxRetries = 200000;  // ERR_RETRY answers in all, then the session gives up
    uint32_t endRetries = 2;       // a fetch answering ERR_END_OF_STREAM is asked again so often
    uint32_t maxSamples = 100000;  // per track
};

struct TrackResult {
    bool video = false;
    std::vector<Sample> samples;
    bool badLayout = false;    // a delivered sample's header did not describe it
    bool sizeChanged = false;  // the fetch reported another size than the query
};

struct SessionResult {
    uint32_t openCode = 0;
    std::vector<TrackResult> tracks;
    std::set<uint32_t> codes;  // every code a sample request answered
    uint32_t retries = 0;
    bool gaveUp = false;  // the retry budget ran out
    uint32_t closeCode = 0;
    uint64_t peakHeapGrowth = 0;  // largest heap growth seen between calls
};

using OpenFunction = uint32_t (*)(zuRealReadFile**, const uint16_t*, const FileOperations*);

inline bool TrackIsVideo(zuRealReadTrack* track) {
    uint32_t type = 0;
    if (zuRealReadTrackGetParameter(nullptr, track, PARAM_CODEC_TYPE, &type) == ERR_NONE) {
        return type == ZUREALREAD_CODEC_TYPE_VIDEO;
    }
    CodecHeaderRequest r{nullptr, 0};
    return zuRealReadTrackGetParameter(nullptr, track, PARAM_CODEC_HEADER, &r) == ERR_NONE;
}

// Reads every track of an open file by index, round robin. `between` runs
// after every request (a test may fault the file there).
template <typename Between>
void ReadTracks(zuRealReadFile* file, SessionResult& r, const SessionLimits& limits, uint64_t heapBefore,
                Between between) {
    uint32_t count = 0;
    zuRealReadFileGetParameter(file, PARAM_TRACK_COUNT, &count);
    std::vector<zuRealReadTrack*> handles;
    for (int32_t i = 0; i < static_cast<int32_t>(count) && i < 2; ++i) {
        zuRealReadTrack* t = nullptr;
        if (zuRealReadTrackOpen(&t, file, i) != ERR_NONE) continue;
        handles.push_back(t);
        TrackResult tr;
        tr.video = TrackIsVideo(t);
        r.tracks.push_back(tr);
    }
    std::vector<uint32_t> next(handles.size(), 0);
    std::vector<uint32_t> endAnswers(handles.size(), 0);
    std::vector<bool> done(handles.size(), false);
    auto noteHeap = [&] {
        const uint64_t now = HeapBytesInUse();
        if (now > heapBefore && now - heapBefore > r.peakHeapGrowth) r.peakHeapGrowth = now - heapBefore;
    };
    auto answered = [&](Step step, uint32_t code) {
        r.codes.insert(code);
        between();
        if (step == Step::Fetch) noteHeap();
    };
    bool any = true;
    while (any) {
        any = false;
        for (size_t i = 0; i < handles.size(); ++i) {
            if (done[i]) continue;
            any = true;
            TrackResult& tr = r.tracks[i];
            if (tr.samples.size() >= limits.maxSamples) {
                done[i] = true;
                continue;
            }
            Sample s;
            const FetchResult f = FetchSample(file, handles[i], tr.video, next[i], &s, answered);
            if (f.code == ERR_RETRY) {
                if (++r.retries > limits.maxRetries) {
                    r.gaveUp = true;
                    return;
                }
                std::this_thread::yield();
                continue;
            }
            if (f.code == ERR_END_OF_STREAM && f.step == Step::Fetch) {
                // A failed or short read leaves the sample queued: ask again.
                if (++endAnswers[i] > limits.endRetries) done[i] = true;
                continue;
            }
            if (f.code != ERR_NONE) {
                done[i] = true;
                continue;
            }
            endAnswers[i] = 0;
            if (f.sizeChanged) tr.sizeChanged = true;
            if (f.badLayout) tr.badLayout = true;
            tr.samples.push_back(std::move(s));
            ++next[i];
        }
    }
}

template <typename Between>
SessionResult RunSession(OpenFunction open, MemoryFile& memory, const SessionLimits& limits, Between between) {
    SessionResult r;
    const uint64_t heapBefore = HeapBytesInUse();
    zuRealReadFile* file = nullptr;
    r.openCode = open(&file, memory.Name(), MemoryFile::Operations());
    if (r.openCode != ERR_NONE) return r;
    ReadTracks(file, r, limits, heapBefore, between);
    r.closeCode = zuRealReadFileClose(file);
    return r;
}

inline SessionResult RunSession(OpenFunction open, MemoryFile& memory,
                                const SessionLimits& limits = SessionLimits{}) {
    return RunSession(open, memory, limits, [] {});
}

// Every preview frame, in order. A frame that could not be read stays
// queued, so ERR_RETRY and ERR_END_OF_STREAM are asked again (the latter
// `endRetries` times, since it is also the end of the data).
template <typename Between>
SessionResult RunPreview(MemoryFile& memory, const SessionLimits& limits, Between between) {
    SessionResult r;
    // A preview frame has no size query: a buffer as large as any frame of
    // the file can be.
    const size_t capacity = 1024 + memory.Bytes().size() * (1 + sizeof(VideoSegmentEntry)) + 0x10000;
    std::vector<uint8_t> buffer(capacity);
    const uint64_t heapBefore = HeapBytesInUse();
    zuRealReadFile* file = nullptr;
    r.openCode = zuRealReadFileOpenPrvw(&file, memory.Name(), MemoryFile::Operations());
    if (r.openCode != ERR_NONE) return r;
    zuRealReadTrack* track = nullptr;
    TrackResult tr;
    if (zuRealReadTrackOpen(&track, file, 0) == ERR_NONE) tr.video = TrackIsVideo(track);
    uint32_t endAnswers = 0;
    while (tr.samples.size() < limits.maxSamples) {
        SampleRecord frame{buffer.data(), 0, 0, 0, 0};
        const uint32_t code = zuRealReadTrackGetNextFramePrvw(file, nullptr, &frame);
        r.codes.insert(code);
        between();
        if (code == ERR_RETRY) {
            if (++r.retries > limits.maxRetries) {
                r.gaveUp = true;
                break;
            }
            continue;
        }
        if (code == ERR_END_OF_STREAM) {
            if (++endAnswers > limits.endRetries) break;
            continue;
        }
        if (code != ERR_NONE) break;
        endAnswers = 0;
        const uint32_t bytes = tr.video ? frame.size & ~ZUREALREAD_KEY_FRAME_BIT : frame.size;
        Sample s;
        s.index = static_cast<uint32_t>(tr.samples.size());
        if (bytes > capacity || !Canonical(tr.video, buffer.data(), bytes, &s)) tr.badLayout = true;
        tr.samples.push_back(std::move(s));
        const uint64_t now = HeapBytesInUse();
        if (now > heapBefore && now - heapBefore > r.peakHeapGrowth) r.peakHeapGrowth = now - heapBefore;
    }
    r.tracks.push_back(std::move(tr));
    r.closeCode = zuRealReadFileClose(file);
    return r;
}

inline SessionResult RunPreview(MemoryFile& memory, const SessionLimits& limits = SessionLimits{}) {
    return RunPreview(memory, limits, [] {});
}

}  // namespace zutest

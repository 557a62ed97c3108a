#pragma once

// A player's session over the exported functions, for the reliability
// tests: open, then every sample of every track by index (the tracks in
// turn, size first and then into a buffer of exactly that size), or every
// preview frame, with bounded retries. What was delivered is kept in a
// canonical form (the header's addresses dropped) so that runs compare
// byte for byte.

#include <atomic>
#include <cstdint>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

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
    uint32_t index = 0;
    uint32_t timestamp = 0;
    uint32_t size = 0;  // as reported, key bit included
    std::vector<uint32_t> segments;  // video: the segment offsets
    std::vector<uint8_t> payload;    // audio: the payload; video: the frame bytes
    bool operator==(const Sample& o) const {
        return timestamp == o.timestamp && size == o.size && segments == o.segments &&
               payload == o.payload;
    }
    bool operator!=(const Sample& o) const { return !(*this == o); }
};

// Reads the canonical form out of a delivered sample; false when the header
// does not describe the buffer it lies in.
inline bool Canonical(bool video, const uint8_t* buffer, uint32_t size, Sample* out) {
    out->size = size;
    out->segments.clear();
    if (!video) {
        AudioSampleHeader h;
        if (size < sizeof h) return false;
        std::memcpy(&h, buffer, sizeof h);
        if (h.payload != buffer + sizeof h || h.payloadLength != size - sizeof h) return false;
        out->timestamp = h.timestamp;
        out->payload.assign(buffer + sizeof h, buffer + size);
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
    out->timestamp = h.timestamp;
    out->payload.assign(buffer + table, buffer + bytes);
    return true;
}

struct SessionLimits {
    uint32_t maxRetries = 200000;   // ERR_RETRY answers in all, then the session gives up
    uint32_t endRetries = 2;        // a fetch answering ERR_END_OF_STREAM is asked again so often
    uint32_t maxSamples = 100000;   // per track
};

struct TrackResult {
    bool video = false;
    std::vector<Sample> samples;
    bool badLayout = false;   // a delivered sample's header did not describe it
    bool sizeChanged = false;  // the fetch reported another size than the query
};

struct SessionResult {
    uint32_t openCode = 0;
    std::vector<TrackResult> tracks;
    std::set<uint32_t> codes;  // every code a sample request answered
    uint32_t retries = 0;
    bool gaveUp = false;       // the retry budget ran out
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
void ReadTracks(zuRealReadFile* file, SessionResult& r, const SessionLimits& limits,
                uint64_t heapBefore, Between between) {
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
            SampleRecord query{nullptr, 0, 0, 0, next[i]};
            uint32_t code = zuRealReadTrackGetSampleByIndex(file, handles[i], &query);
            r.codes.insert(code);
            between();
            if (code == ERR_RETRY) {
                if (++r.retries > limits.maxRetries) {
                    r.gaveUp = true;
                    return;
                }
                std::this_thread::yield();
                continue;
            }
            if (code != ERR_NONE) {
                done[i] = true;
                continue;
            }
            const uint32_t bytes = tr.video ? query.size & ~ZUREALREAD_KEY_FRAME_BIT : query.size;
            std::vector<uint8_t> buffer(bytes);
            SampleRecord fetch{buffer.data(), 0, 0, 0, next[i]};
            code = zuRealReadTrackGetSampleByIndex(file, handles[i], &fetch);
            r.codes.insert(code);
            between();
            noteHeap();
            if (code == ERR_RETRY) {
                if (++r.retries > limits.maxRetries) {
                    r.gaveUp = true;
                    return;
                }
                std::this_thread::yield();
                continue;
            }
            if (code == ERR_END_OF_STREAM) {
                // A failed or short read leaves the sample queued: ask again.
                if (++endAnswers[i] > limits.endRetries) done[i] = true;
                continue;
            }
            if (code != ERR_NONE) {
                done[i] = true;
                continue;
            }
            endAnswers[i] = 0;
            if (fetch.size != query.size) tr.sizeChanged = true;
            Sample s;
            s.index = next[i];
            if (!Canonical(tr.video, buffer.data(), bytes, &s) || s.timestamp != fetch.timestamp) {
                tr.badLayout = true;
            }
            tr.samples.push_back(std::move(s));
            ++next[i];
        }
    }
}

template <typename Between>
SessionResult RunSession(OpenFunction open, MemoryFile& memory, const SessionLimits& limits,
                         Between between) {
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

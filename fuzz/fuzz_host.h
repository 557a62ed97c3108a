#pragma once

// What the fuzz targets share: a check that stops the run on a broken
// promise of the library (so the fuzzer saves the input, and the message
// names the code that broke it), the bounded retry
// budget every loop draws from, and the checks of a delivered sample's
// layout. Everything goes through the exported functions, as a player does.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <thread>

#include "common/codes.h"
#include "zurealread.h"

#define ZUFUZZ_CHECK(cond)                                                                  \
    do {                                                                                    \
        if (!(cond)) {                                                                      \
            std::fprintf(stderr, "zufuzz: check failed: %s (%s:%d)\n", #cond, __FILE__,     \
                         __LINE__);                                                         \
            std::abort();                                                                   \
        }                                                                                   \
    } while (0)

// The same, naming the code that broke it.
#define ZUFUZZ_CHECK_CODE(code, cond)                                                       \
    do {                                                                                    \
        if (!(cond)) {                                                                      \
            std::fprintf(stderr, "zufuzz: check failed: %s with code %s (%s:%d)\n", #cond,  \
                         zurealread_client::CodeText(code).c_str(), __FILE__, __LINE__);    \
            std::abort();                                                                   \
        }                                                                                   \
    } while (0)

namespace zufuzz {

// One input's allowance of ERR_RETRY answers. A scanner thread fills the
// queues while the target asks, so a retry is normal; but nothing may keep a
// run going without bound, so every retry loop draws from this budget and
// gives up when it is spent (a spent budget is not a finding by itself).
class RetryBudget {
public:
    explicit RetryBudget(uint32_t retries) : left(retries) {}
    // False when spent; otherwise yields to the scanner and counts one retry.
    bool Spend() {
        if (left == 0) return false;
        --left;
        std::this_thread::yield();
        return true;
    }
    bool Spent() const { return left == 0; }

private:
    uint32_t left;
};

// A buffer of exactly `size` bytes on the heap, so that AddressSanitizer
// sees a write one byte past what the library reported.
struct ExactBuffer {
    explicit ExactBuffer(uint32_t n)
        : bytes(new (std::nothrow) uint8_t[n == 0 ? 1 : n]), size(n) {}
    std::unique_ptr<uint8_t[]> bytes;
    uint32_t size;
};

// The layout promises of a delivered sample of `size` bytes at `buffer`:
// the header's addresses point into the same buffer, its lengths add up to
// the size, and no sample holds more bytes than the file (`fileSize`) or
// one interleaved frame could.
inline void CheckAudioSample(const uint8_t* buffer, uint32_t size, uint32_t fileSize) {
    ZUFUZZ_CHECK(size >= sizeof(AudioSampleHeader));
    AudioSampleHeader h;
    std::memcpy(&h, buffer, sizeof h);
    ZUFUZZ_CHECK(h.payload == buffer + sizeof(AudioSampleHeader));
    ZUFUZZ_CHECK(h.payloadLength == size - sizeof(AudioSampleHeader));
    ZUFUZZ_CHECK(h.reserved == 0xFFFFFFFFu);
    // A unit or packet lies inside the file; an interleaved frame is at
    // most one 16-bit frame size.
    ZUFUZZ_CHECK(h.payloadLength <= fileSize || h.payloadLength <= 0xFFFFu);
}

inline void CheckVideoSample(const uint8_t* buffer, uint32_t size, uint32_t fileSize) {
    const uint32_t bytes = size & ~ZUREALREAD_KEY_FRAME_BIT;
    ZUFUZZ_CHECK(bytes >= sizeof(VideoSampleHeader));
    VideoSampleHeader h;
    std::memcpy(&h, buffer, sizeof h);
    ZUFUZZ_CHECK(h.segments == reinterpret_cast<const VideoSegmentEntry*>(
                                   buffer + sizeof(VideoSampleHeader)));
    ZUFUZZ_CHECK(h.segmentCount <= (bytes - sizeof(VideoSampleHeader)) / sizeof(VideoSegmentEntry));
    const uint32_t tableEnd =
        static_cast<uint32_t>(sizeof(VideoSampleHeader) + h.segmentCount * sizeof(VideoSegmentEntry));
    ZUFUZZ_CHECK(h.data == buffer + tableEnd);
    ZUFUZZ_CHECK(h.dataLength == bytes - tableEnd);
    // Every fragment lies inside one packet of the file.
    ZUFUZZ_CHECK(h.dataLength <= fileSize);
    ZUFUZZ_CHECK(h.reserved0 == 0 && h.presentationTime == 0);
    ZUFUZZ_CHECK((h.flags & 0x80) == 0);
    uint32_t previous = 0;
    for (uint32_t i = 0; i < h.segmentCount; ++i) {
        VideoSegmentEntry e;
        std::memcpy(&e, buffer + sizeof(VideoSampleHeader) + i * sizeof(VideoSegmentEntry), sizeof e);
        ZUFUZZ_CHECK(e.valid == 1);
        ZUFUZZ_CHECK(e.offset <= h.dataLength);
        ZUFUZZ_CHECK(e.offset >= previous);
        previous = e.offset;
    }
}

inline void CheckSample(bool video, const uint8_t* buffer, uint32_t size, uint32_t fileSize) {
    if (video) {
        CheckVideoSample(buffer, size, fileSize);
    } else {
        CheckAudioSample(buffer, size, fileSize);
    }
}

// Whether a track is the video track, from its own answer.
inline bool IsVideoTrack(zuRealReadTrack* track) {
    TrackInfoRecord info{};
    if (zuRealReadTrackInfo(nullptr, track, &info) == ERR_NONE) {
        return info.trackType == ZUREALREAD_TRACK_VIDEO;
    }
    // Without a header the codec type is not answered either; a video
    // track still answers PARAM_CODEC_HEADER with ERR_NONE, an audio track
    // does not.
    CodecHeaderRequest request{nullptr, 0};
    return zuRealReadTrackGetParameter(nullptr, track, PARAM_CODEC_HEADER, &request) == ERR_NONE &&
           request.size == 0;
}

// Every file parameter, both answers checked for their documented codes.
inline void QueryFile(zuRealReadFile* file) {
    uint32_t value = 0;
    ZUFUZZ_CHECK(zuRealReadFileGetParameter(file, PARAM_TRACK_COUNT, &value) == ERR_NONE);
    ZUFUZZ_CHECK(value <= 2);
    ZUFUZZ_CHECK(zuRealReadFileGetParameter(file, PARAM_DURATION, &value) == ERR_NONE);
    ZUFUZZ_CHECK(zuRealReadFileGetParameter(file, PARAM_AUDIO_CHANNELS, &value) == ERR_WRONG_PARAM_ID);
    zuRealReadTrack* track = reinterpret_cast<zuRealReadTrack*>(&value);
    ZUFUZZ_CHECK(zuRealReadTrackOpen(&track, file, -1) == ERR_UNAVAILABLE);
    ZUFUZZ_CHECK(track == nullptr);
}

// Every track parameter, the track information and the codec header (size
// first, then into a buffer of exactly that size).
inline void QueryTrack(zuRealReadTrack* track) {
    static const uint32_t kIds[] = {
        PARAM_DURATION,     PARAM_AUDIO_FORMAT,     PARAM_AUDIO_CHANNELS, PARAM_AUDIO_SAMPLE_RATE,
        PARAM_VIDEO_SIZE,   PARAM_VIDEO_WIDTH,      PARAM_VIDEO_HEIGHT,   PARAM_VIDEO_FRAME_RATE,
        PARAM_CODEC_TYPE,   PARAM_CODEC_FOURCC,     PARAM_BYTE_RATE,      PARAM_TIME_MARK,
        PARAM_TRACK_COUNT,  PARAM_SEEK_POSITION,    0,                    0xFFFFFFFFu,
    };
    for (uint32_t id : kIds) {
        uint32_t words[4] = {0xA5A5A5A5u, 0xA5A5A5A5u, 0xA5A5A5A5u, 0xA5A5A5A5u};
        const uint32_t code = zuRealReadTrackGetParameter(nullptr, track, id, words);
        ZUFUZZ_CHECK(code == ERR_NONE || code == ERR_WRONG_PARAM_ID);
        if (code == ERR_WRONG_PARAM_ID) {
            ZUFUZZ_CHECK(words[0] == 0xA5A5A5A5u);  // nothing written
        }
        ZUFUZZ_CHECK(words[3] == 0xA5A5A5A5u);  // at most three words
    }
    TrackInfoRecord info{};
    const uint32_t infoCode = zuRealReadTrackInfo(nullptr, track, &info);
    ZUFUZZ_CHECK(infoCode == ERR_NONE || infoCode == ERR_INVALID_ARG);
    if (infoCode == ERR_NONE) {
        ZUFUZZ_CHECK(info.trackType == ZUREALREAD_TRACK_VIDEO ||
                     info.trackType == ZUREALREAD_TRACK_AUDIO);
        ZUFUZZ_CHECK(info.reserved == 0);
    }
    ZUFUZZ_CHECK(zuRealReadTrackInfo(nullptr, track, nullptr) == ERR_INVALID_ARG);

    // The index: the count is always written, an entry only below it (the
    // first, the last and one past the end are asked for).
    IndexEntryRecord entry{0, 0xA5A5A5A5u, 0xA5A5A5A5u, 0xA5A5A5A5u};
    const uint32_t indexCode = zuRealReadTrackGetParameter(nullptr, track, PARAM_INDEX_ENTRY, &entry);
    ZUFUZZ_CHECK(entry.count != 0xA5A5A5A5u);
    ZUFUZZ_CHECK(indexCode == (entry.count > 0 ? ERR_NONE : ERR_FAILED));
    for (uint32_t index : {entry.count - 1, entry.count}) {
        if (entry.count == 0) break;
        IndexEntryRecord e{index, 0, 0xA5A5A5A5u, 0xA5A5A5A5u};
        const uint32_t code = zuRealReadTrackGetParameter(nullptr, track, PARAM_INDEX_ENTRY, &e);
        ZUFUZZ_CHECK(e.count == entry.count);
        ZUFUZZ_CHECK(code == (index < entry.count ? ERR_NONE : ERR_FAILED));
        if (code != ERR_NONE) ZUFUZZ_CHECK(e.timestampMs == 0xA5A5A5A5u && e.offset == 0xA5A5A5A5u);
    }

    CodecHeaderRequest request{nullptr, 0xA5A5A5A5u};
    const uint32_t sizeCode = zuRealReadTrackGetParameter(nullptr, track, PARAM_CODEC_HEADER, &request);
    ZUFUZZ_CHECK(sizeCode == ERR_NONE || sizeCode == ERR_WRONG_PARAM_ID);
    if (sizeCode == ERR_NONE && request.size != 0xA5A5A5A5u) {
        // The codec data came from the type-specific data, which lay in the
        // file: nothing near 4 GB.
        ZUFUZZ_CHECK(request.size < 0x10000000u);
        ExactBuffer out(request.size);
        if (out.bytes) {
            CodecHeaderRequest fill{out.bytes.get(), 0};
            ZUFUZZ_CHECK(zuRealReadTrackGetParameter(nullptr, track, PARAM_CODEC_HEADER, &fill) ==
                         ERR_NONE);
            ZUFUZZ_CHECK(fill.size == request.size);
        }
    }
}

}  // namespace zufuzz

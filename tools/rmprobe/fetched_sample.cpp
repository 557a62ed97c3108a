/*
 * Fetches one sample from the library, checks the header at the start of its buffer and prints the
 * result. A caller passes a record to RequestSample, which repeats the call while the library
 * answers ERR_RETRY. The filled buffer and the record's size then go to DecodeSample, which fills
 * a Sample that PrintSample can show. DecodeSample does not set the sample's index, so the caller
 * supplies it.
 */
#include "fetched_sample.h"

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "common/pull_loop.h"
#include "json_text.h"
#include "md5.h"

namespace rmprobe {

void SleepBriefly() { zurealread_client::PauseBeforeAsking(); }

uint32_t RequestSample(zuRealReadFile* file, zuRealReadTrack* track, bool byTime, SampleRecord* record,
                       int limitMs) {
    // The clock is read only once the library has asked to retry: a read
    // of every sample would otherwise pay for it per sample.
    std::chrono::steady_clock::time_point start;
    // With a negative limit only an answer other than ERR_RETRY ends this loop.
    for (bool retried = false;; retried = true) {
        // Each attempt starts from the caller's request again, so nothing a retried call left in
        // the record carries over into the next one.
        SampleRecord r = *record;
        const uint32_t code = byTime ? zuRealReadTrackGetSampleByTime(file, track, &r)
                                     : zuRealReadTrackGetSampleByIndex(file, track, &r);
        if (code != ERR_RETRY) {
            *record = r;
            return code;
        }
        if (limitMs >= 0) {
            const auto now = std::chrono::steady_clock::now();
            // The time runs from the first ERR_RETRY, not from the first call. A limit of 0 thus
            // gives up at once, with no pause, while 5000 returns on the first retry answer that
            // comes 5000 ms or more after that one.
            if (!retried) start = now;
            if (now - start >= std::chrono::milliseconds(limitMs)) return code;
        }
        SleepBriefly();
    }
}

// `buf` must be the very buffer the library filled, because the header's addresses are compared
// with it; a sample copied elsewhere would fail. On false, `key` and `size` are already set but
// the remaining fields keep their old values. Without `fingerprint`, `md5` is left as it was.
bool DecodeSample(bool video, const uint8_t* buf, uint32_t recordSize, Sample* s, std::string* why,
                  bool fingerprint) {
    // The record packs the key flag into the size, so the bit has to be masked off before the size
    // is used as a length.
    s->key = (recordSize & ZUREALREAD_KEY_FRAME_BIT) != 0;
    s->size = recordSize & ~ZUREALREAD_KEY_FRAME_BIT;
    if (!video) {
        // Checked before the copy, which would read past a shorter sample, and before the
        // subtraction below, which would wrap.
        if (s->size < sizeof(AudioSampleHeader)) {
            *why = "sample smaller than its header";
            return false;
        }
        AudioSampleHeader h;
        std::memcpy(&h, buf, sizeof h);
        if (h.payload != buf + sizeof h) {
            *why = "payload address is not the buffer + header";
            return false;
        }
        if (h.payloadLength != s->size - sizeof h) {
            *why = "payload length disagrees with the sample size";
            return false;
        }
        s->ts = h.timestamp;
        s->segments = 0;
        s->bytes = h.payloadLength;
        s->payloadOffset = uint32_t(sizeof h);
        if (fingerprint) s->md5 = Md5::Hex(buf + sizeof h, h.payloadLength);
        return true;
    }
    if (s->size < sizeof(VideoSampleHeader)) {
        *why = "sample smaller than its header";
        return false;
    }
    VideoSampleHeader h;
    std::memcpy(&h, buf, sizeof h);
    const size_t table = sizeof(VideoSampleHeader);
    const size_t rest = s->size - table;
    if (reinterpret_cast<const uint8_t*>(h.segments) != buf + table) {
        *why = "segment table address is not the buffer + header";
        return false;
    }
    // Dividing the room left avoids a product that could overflow. It also proves that `entries`
    // is no more than `rest`, so the frame length check below cannot wrap.
    if (h.segmentCount > rest / sizeof(VideoSegmentEntry)) {
        *why = "segment table runs past the sample";
        return false;
    }
    const size_t entries = size_t(h.segmentCount) * sizeof(VideoSegmentEntry);
    if (static_cast<const uint8_t*>(h.data) != buf + table + entries) {
        *why = "frame address is not right after the segment table";
        return false;
    }
    if (h.dataLength != rest - entries) {
        *why = "frame length disagrees with the sample size";
        return false;
    }
    uint32_t previous = 0;
    for (uint32_t i = 0; i < h.segmentCount; ++i) {
        VideoSegmentEntry e;
        std::memcpy(&e, buf + table + i * sizeof e, sizeof e);
        // Offsets start at 0, may repeat and may equal the frame length. For a frame of 100 bytes,
        // 0, 40, 40, 100 passes, while 0, 60, 50 fails at segment 2. A count of 0 skips the loop
        // and is accepted.
        if (e.valid != 1 || e.offset < previous || e.offset > h.dataLength || (i == 0 && e.offset != 0)) {
            *why = "segment " + std::to_string(i) + " is not a valid offset into the frame";
            return false;
        }
        previous = e.offset;
    }
    s->ts = h.timestamp;
    s->segments = h.segmentCount;
    s->bytes = h.dataLength;
    // Counted from the start of the buffer, past header and table, so that extract finds the frame
    // bytes without decoding again.
    s->payloadOffset = uint32_t(table + entries);
    if (fingerprint) s->md5 = Md5::Hex(buf + table + entries, h.dataLength);
    return true;
}

void PrintSample(bool json, const Track& t, const Sample& s, const char* by, int64_t targetMs) {
    if (json) {
        JsonObject j;
        j.Str("type", "sample");
        if (by) j.SignedNum("target_ms", targetMs).Str("by", by);
        j.Num("track", uint64_t(t.index)).Num("index", s.index).Num("ts", s.ts).Num("size", s.size);
        j.Num("key", s.key ? 1 : 0).Num("segments", s.segments).Num("bytes", s.bytes).Str("md5", s.md5);
        std::printf("%s\n", j.Text().c_str());
    } else {
        // The temporary string behind the first %s lives until the whole printf call ends, so its
        // c_str() stays valid.
        std::printf("%strack=%d index=%" PRIu32 " ts=%" PRIu32 " size=%" PRIu32
                    " key=%d segments=%" PRIu32 " bytes=%" PRIu32 " md5=%s\n",
                    by ? (std::string("  ") + by + ": ").c_str() : "", t.index, s.index, s.ts, s.size,
                    s.key ? 1 : 0, s.segments, s.bytes, s.md5.c_str());
    }
}

}  // namespace rmprobe

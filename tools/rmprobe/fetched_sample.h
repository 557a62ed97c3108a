// One sample as the library delivered it: the request that fetches it (or
// asks its size), the check of the header the library wrote at the start of
// the buffer, and the sample's line of output.
#pragma once

#include <cstdint>
#include <string>

#include "session.h"
#include "zurealread.h"

namespace rmprobe {

// What a fetched sample holds, checked against the record.
struct Sample {
    uint32_t index = 0;
    uint32_t ts = 0;
    uint32_t size = 0;
    bool key = false;
    uint32_t segments = 0;
    uint32_t bytes = 0;
    uint32_t payloadOffset = 0;  // where the payload starts in the sample
    std::string md5;
};

// A pause before asking again after ERR_RETRY.
void SleepBriefly();

// One request by index or by time, repeated while the library answers
// ERR_RETRY; *record is written only with the final answer's record. With
// a limit, ERR_RETRY after that many ms of retrying.
uint32_t RequestSample(zuRealReadFile* file, zuRealReadTrack* track, bool byTime, SampleRecord* record,
                       int limitMs = -1);

// Reads the header that the library wrote at the start of the buffer and,
// when `fingerprint` is set, fingerprints the payload. False, with a
// reason, when the header disagrees with the size the record reports: the
// library's layout is what a decoder would trust.
bool DecodeSample(bool video, const uint8_t* buf, uint32_t recordSize, Sample* s, std::string* why,
                  bool fingerprint = true);

// One sample on stdout, as text or as a JSON object; after a seek (by set:
// "first" or "at") with the seek's target time.
void PrintSample(bool json, const Track& t, const Sample& s, const char* by = nullptr, int64_t targetMs = 0);

}  // namespace rmprobe

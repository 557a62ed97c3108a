// Reads the samples of an open session's tracks and hands each one, checked,
// to the command that asked: samples prints them, extract writes payloads,
// plot gathers sizes, preview writes frames. By index or by time both tracks
// are read from one thread, the one whose next sample is earlier first; the
// preview open's frames come in file order from the one track it keeps.
// The read by index or time is the clients' one pull (common/pull_loop.h).
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "common/pull_loop.h"
#include "fetched_sample.h"
#include "options.h"
#include "session.h"

namespace rmprobe {

class Progress;

// One track's read: where it starts and what it delivered.
struct Pull {
    Track track;
    bool ended = false;
    uint32_t next = 0;  // the first index (index mode) or time (time mode)
    uint64_t samples = 0;
    uint64_t bytes = 0;
};

// The tracks of the open session to read: every track, or only `only` (the
// others are disabled). -1 with *pulls filled when done, else the exit code.
int SelectPulls(Session& session, int32_t only, std::vector<Pull>* pulls);

class SampleReader {
public:
    // Where each fetched sample goes, with the buffer that holds it; a
    // result other than kExitOk ends the read with that code. An empty
    // sink drops the samples (the read still counts them).
    using Sink = std::function<int(const Track&, const Sample&, const uint8_t*)>;

    // `fingerprint`: every sample's payload gets an MD5 (Sample::md5).
    SampleReader(Session& session, Sink sink, bool fingerprint)
        : session(session), sink(std::move(sink)), fingerprint(fingerprint) {}

    // Both tracks by index or by time until every one has ended. kExitOk
    // or the exit code.
    int ReadQueued(std::vector<Pull>* pulls, bool byTime);
    // The preview open's frames, at most `limit`, under the one track the
    // preview reader keeps (the video one when there is one). kExitOk or
    // the exit code.
    int ReadPreview(std::vector<Pull>* pulls, uint32_t limit = 0xFFFFFFFFu);
    // A whole read the way `mode` says (ReadQueued, or ReadPreview without
    // a limit) with `bar` shown meanwhile, then the one warning of what it
    // met. kExitOk or the exit code.
    int ReadToEnd(std::vector<Pull>* pulls, Mode mode, Progress* bar);

private:
    int Delivered(Pull* p, const zurealread_client::PullTrack& t, uint32_t at, bool byTime,
                  const SampleRecord& got, const uint8_t* buffer);
    int Deliver(const Track& t, const Sample& s, const uint8_t* buffer) {
        return sink ? sink(t, s, buffer) : kExitOk;
    }

    Session& session;
    Sink sink;
    bool fingerprint;
};

}  // namespace rmprobe

// The pull that every client runs over the tracks of one file: of the tracks
// whose next sample the scan has queued, the one whose sample is earliest
// goes first, and the pull waits only when no track has a sample ready.
//
// Why not simply the earliest track: the scan holds still once a queue
// spans five minutes that nobody consumes. A client that waits for the
// track whose next sample sorts first, while the other track has samples
// ready, can wait for ever: audio written minutes ahead of the video, or
// stamped all alike (it then sorts first for ever), gets no further until
// the other track is read.
//
// A track's next sample is ready once its size query (a request with a
// null buffer) answers ERR_NONE. That answer is kept until the sample is
// fetched, so a sample costs one size query and one fetch, and a track
// that is not ready is asked again at each look. After a seek, Restart
// forgets every answer.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "zurealread.h"

namespace zurealread_client {

enum class PullBy { Index, Time };

// One track's place in the pull.
struct PullTrack {
    zuRealReadTrack* handle = nullptr;
    bool video = false;
    // By index: the index of the next sample. By time: the time in ms the
    // next request asks for (a fetch moves it 1 ms past the sample found).
    uint32_t next = 0;
    // Nothing more comes: the size query answered ERR_END_OF_STREAM (by
    // time also ERR_FAILED: the scan ended without a sample at or after
    // the time), or a fetch did.
    bool ended = false;
    // Left out of the pull by the client for now (a track past the end of
    // what the client plays).
    bool held = false;
    // The size query found the next sample; `query` is its answer: the size
    // (with the key-frame bit), the timestamp (by time: the time asked for)
    // and by time the index found.
    bool found = false;
    SampleRecord query{};
};

// What one look at the tracks saw.
struct PullChoice {
    enum class Kind {
        Ready,    // slot: the track whose ready sample is earliest
        Waiting,  // none is ready; slot: the first track the scan has not reached
        Ended,    // no track goes on (each has ended or is held)
        Failed,   // slot: a track whose size query failed with `code`
    };
    Kind kind = Kind::Ended;
    int slot = -1;
    uint32_t code = ERR_NONE;
    // A bit per slot: the tracks that reached their end during this look.
    uint32_t endedNow = 0;
};

// What Next delivered.
struct Pulled {
    enum class Kind {
        Sample,       // slot's sample is in the buffer, its record in *got
        CutShort,     // slot's size query had found the sample but its fetch
                      // answered ERR_END_OF_STREAM: the file ends inside it,
                      // or a read failed. The track has ended.
        Ended,        // every track has ended
        Stalled,      // the wait gave up; slot: the track waited for
        QueryFailed,  // slot's size query failed with `code`
        FetchFailed,  // slot's fetch failed with `code`
    };
    Kind kind = Kind::Ended;
    int slot = -1;
    uint32_t code = ERR_NONE;
    // What the request asked for: by index the sample's index, by time the
    // time in ms (the track's `next` before the fetch moved it).
    uint32_t at = 0;
};

// The pause before the pull asks again while nothing is ready.
inline void PauseBeforeAsking() { std::this_thread::sleep_for(std::chrono::milliseconds(1)); }

class PullLoop {
public:
    PullLoop(zuRealReadFile* file, PullBy by) : file(file), by(by) {}

    // A track joins the pull; its slot is the number of tracks before it.
    // `next`: where it starts (an index, or by time a time in ms).
    int Add(zuRealReadTrack* handle, bool video, uint32_t next = 0) {
        PullTrack t;
        t.handle = handle;
        t.video = video;
        t.next = next;
        tracks.push_back(t);
        return int(tracks.size()) - 1;
    }
    int Count() const { return int(tracks.size()); }
    PullTrack& operator[](int slot) { return tracks[size_t(slot)]; }
    const PullTrack& operator[](int slot) const { return tracks[size_t(slot)]; }

    // After a seek: every track starts again at `next`, none has ended, and
    // no size query's answer holds any more.
    void Restart(uint32_t next = 0) {
        for (PullTrack& t : tracks) {
            t.next = next;
            t.ended = false;
            t.held = false;
            t.found = false;
        }
    }

    // Asks the size of every going track's next sample that is not known
    // yet and picks, of the ready ones, the one with the smallest
    // key(slot, query); a track that ends here is marked ended. Nothing is
    // consumed.
    template <typename Key>
    PullChoice Choose(Key key) {
        PullChoice c;
        int ready = -1;
        int waiting = -1;
        decltype(key(0, SampleRecord{})) best{};
        for (int i = 0; i < Count(); ++i) {
            PullTrack& t = tracks[size_t(i)];
            if (t.ended || t.held) continue;
            if (!t.found) {
                const uint32_t code = Query(&t);
                if (code == ERR_RETRY) {
                    if (waiting < 0) waiting = i;
                    continue;
                }
                if (t.ended) {
                    c.endedNow |= 1u << i;
                    continue;
                }
                if (code != ERR_NONE) {
                    c.kind = PullChoice::Kind::Failed;
                    c.slot = i;
                    c.code = code;
                    return c;
                }
            }
            const auto k = key(i, t.query);
            if (ready < 0 || k < best) {
                ready = i;
                best = k;
            }
        }
        if (ready >= 0) {
            c.kind = PullChoice::Kind::Ready;
            c.slot = ready;
        } else if (waiting >= 0) {
            c.kind = PullChoice::Kind::Waiting;
            c.slot = waiting;
        }
        return c;
    }
    // Ordered by the samples' timestamps.
    PullChoice Choose() {
        return Choose([](int, const SampleRecord& r) { return r.timestamp; });
    }

    // Fetches the sample that slot's size query found into *bytes (grown to
    // its size when smaller) and moves the track on. ERR_NONE with the
    // library's record in *got; ERR_RETRY with nothing moved (ask again);
    // ERR_END_OF_STREAM: the file ends inside the sample or a read failed,
    // and the track has ended; any other code as the library answered it.
    uint32_t Fetch(int slot, std::vector<uint8_t>* bytes, SampleRecord* got) {
        PullTrack& t = tracks[size_t(slot)];
        const uint32_t size = t.query.size & ~ZUREALREAD_KEY_FRAME_BIT;
        if (bytes->size() < size) bytes->resize(size);
        SampleRecord r = Request(t);
        r.buffer = bytes->data();
        const uint32_t code = by == PullBy::Time ? zuRealReadTrackGetSampleByTime(file, t.handle, &r)
                                                 : zuRealReadTrackGetSampleByIndex(file, t.handle, &r);
        if (code == ERR_RETRY) return code;
        t.found = false;
        if (code == ERR_END_OF_STREAM) t.ended = true;
        if (code != ERR_NONE) return code;
        *got = r;
        if (by == PullBy::Index) {
            ++t.next;
        } else {
            // By time the record keeps the time asked for; the sample's own
            // stands in the header the library wrote.
            const uint32_t ms = HeaderTimestamp(t.video, bytes->data(), r.size & ~ZUREALREAD_KEY_FRAME_BIT, t.next);
            t.next = ms == 0xFFFFFFFFu ? ms : ms + 1;
            if (ms == 0xFFFFFFFFu) t.ended = true;
        }
        return ERR_NONE;
    }

    // The next sample of the pull into *bytes: the earliest ready one by
    // key, waiting through wait() while no track has one ready or a fetch
    // asks to be repeated. wait() pauses and answers true to look again,
    // false to give up (Stalled).
    template <typename Wait, typename Key>
    Pulled Next(std::vector<uint8_t>* bytes, SampleRecord* got, Wait wait, Key key) {
        for (;;) {
            const PullChoice c = Choose(key);
            if (c.kind == PullChoice::Kind::Ended) return {Pulled::Kind::Ended, -1, ERR_NONE, 0};
            const uint32_t at = tracks[size_t(c.slot)].next;
            if (c.kind == PullChoice::Kind::Failed) return {Pulled::Kind::QueryFailed, c.slot, c.code, at};
            if (c.kind == PullChoice::Kind::Waiting) {
                if (!wait()) return {Pulled::Kind::Stalled, c.slot, ERR_RETRY, at};
                continue;
            }
            const uint32_t code = Fetch(c.slot, bytes, got);
            if (code == ERR_NONE) return {Pulled::Kind::Sample, c.slot, code, at};
            if (code == ERR_END_OF_STREAM) return {Pulled::Kind::CutShort, c.slot, code, at};
            if (code != ERR_RETRY) return {Pulled::Kind::FetchFailed, c.slot, code, at};
            if (!wait()) return {Pulled::Kind::Stalled, c.slot, code, at};
        }
    }
    template <typename Wait>
    Pulled Next(std::vector<uint8_t>* bytes, SampleRecord* got, Wait wait) {
        return Next(bytes, got, wait, [](int, const SampleRecord& r) { return r.timestamp; });
    }

private:
    SampleRecord Request(const PullTrack& t) const {
        SampleRecord r{};
        if (by == PullBy::Time) {
            r.timestamp = t.next;
        } else {
            r.index = t.next;
        }
        return r;
    }

    // The size query of t's next sample. By index the data end with
    // ERR_END_OF_STREAM; by time a scan that ended without a sample at or
    // after the time answers ERR_FAILED.
    uint32_t Query(PullTrack* t) {
        SampleRecord r = Request(*t);
        const uint32_t code = by == PullBy::Time ? zuRealReadTrackGetSampleByTime(file, t->handle, &r)
                                                 : zuRealReadTrackGetSampleByIndex(file, t->handle, &r);
        if (code == ERR_NONE) {
            t->found = true;
            t->query = r;
        } else if (code == ERR_END_OF_STREAM || (by == PullBy::Time && code == ERR_FAILED)) {
            t->ended = true;
        }
        return code;
    }

    // The timestamp in the sample header at the start of a fetched sample;
    // `otherwise` when the sample is too small to hold one.
    static uint32_t HeaderTimestamp(bool video, const uint8_t* sample, uint32_t size, uint32_t otherwise) {
        if (video) {
            VideoSampleHeader h;
            if (size < sizeof h) return otherwise;
            std::memcpy(&h, sample, sizeof h);
            return h.timestamp;
        }
        AudioSampleHeader h;
        if (size < sizeof h) return otherwise;
        std::memcpy(&h, sample, sizeof h);
        return h.timestamp;
    }

    zuRealReadFile* file;
    PullBy by;
    std::vector<PullTrack> tracks;
};

}  // namespace zurealread_client

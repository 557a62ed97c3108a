#include "sample_reader.h"

#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <utility>

#include "progress.h"
#include "stdio_file.h"

namespace rmprobe {

int SelectPulls(Session& session, int32_t only, std::vector<Pull>* pulls) {
    const std::vector<Track>& tracks = session.Tracks();
    if (only >= 0 && size_t(only) >= tracks.size()) {
        return session.FailPlain("no track " + std::to_string(only) + " (the file has " +
                                 std::to_string(tracks.size()) + ")");
    }
    for (const Track& t : tracks) {
        if (only >= 0 && t.index != only) {
            // A track nobody reads would fill its queue up to the
            // scanner's limit and then hold the scanner; a player that
            // ignores a track disables it.
            zuRealReadTrackSetParameter(session.File(), t.handle, PARAM_DISABLE_TRACK, 1);
            continue;
        }
        Pull p;
        p.track = t;
        pulls->push_back(std::move(p));
    }
    return -1;
}

// The earlier track first, so that neither queue runs far ahead of the
// other (the scanner holds when a queue spans five minutes).
int SampleReader::ReadQueued(std::vector<Pull>* pulls, bool byTime) {
    for (;;) {
        bool anyOpen = false;
        Pull* best = nullptr;
        for (Pull& p : *pulls) {
            if (p.ended) continue;
            anyOpen = true;
            uint32_t failure = 0;
            if (!p.pending && !Query(&p, byTime, &failure)) {
                return session.Fail("track " + std::to_string(p.track.index) + " sample " + std::to_string(p.next),
                                    failure);
            }
            if (p.pending && (best == nullptr || p.pendingTs < best->pendingTs)) best = &p;
        }
        if (!anyOpen) return kExitOk;
        if (best == nullptr) {
            SleepBriefly();
            continue;
        }
        if (int rc = Fetch(best, byTime); rc != kExitOk) return rc;
    }
}

// Preview: one track, its frames in file order, scanned on this thread.
// The frame leaves the queue whatever the buffer, so the buffer is made
// large enough for any sample of the file: a sample holds bytes of the
// file, a header and a segment table of at most one entry per 12-byte
// packet header.
int SampleReader::ReadPreview(std::vector<Pull>* pulls, uint32_t limit) {
    uint64_t fileSize = 0;
    if (!FileSize(session.Name(), &fileSize)) return session.FailPlain("cannot read the file size");
    const uint64_t capacity = 2 * fileSize + 4096;
    if (capacity > SIZE_MAX) return session.FailPlain("the file is too large to preview here");
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[size_t(capacity)]);
    if (!buffer) return session.FailPlain("out of memory for the preview buffer");
    // The preview reader keeps one track; report its frames under it.
    Pull* p = nullptr;
    for (Pull& candidate : *pulls) {
        if (p == nullptr || (candidate.track.video && !p->track.video)) p = &candidate;
    }
    if (p == nullptr) return kExitOk;
    for (Pull& other : *pulls) {
        if (&other != p) other.ended = true;
    }
    for (uint32_t index = 0; index < limit; ++index) {
        SampleRecord r{};
        r.buffer = buffer.get();
        uint32_t code;
        while ((code = zuRealReadTrackGetNextFramePrvw(session.File(), p->track.handle, &r)) == ERR_RETRY) {
            SleepBriefly();
            r = SampleRecord{};
            r.buffer = buffer.get();
        }
        if (code == ERR_END_OF_STREAM) return kExitOk;
        const std::string which = "preview frame " + std::to_string(index);
        if (code != ERR_NONE) return session.Fail(which, code);
        if ((r.size & ~ZUREALREAD_KEY_FRAME_BIT) > capacity) {
            return session.FailPlain(which + ": larger than the file allows");
        }
        Sample s;
        std::string why;
        if (!DecodeSample(p->track.video, buffer.get(), r.size, &s, &why, fingerprint)) {
            return session.FailPlain(which + ": " + why);
        }
        if (s.ts != r.timestamp) return session.FailPlain(which + ": header timestamp differs from the record's");
        s.index = index;
        ++p->samples;
        p->bytes += s.bytes;
        if (Progress* bar = session.ShownProgress()) bar->Update(bar->CountsFrames() ? uint64_t(index) + 1 : s.ts);
        if (int rc = Deliver(p->track, s, buffer.get()); rc != kExitOk) return rc;
    }
    return kExitOk;
}

int SampleReader::ReadToEnd(std::vector<Pull>* pulls, Mode mode, Progress* bar) {
    session.ShowProgress(bar);
    session.ReadsWholeFile();
    const int rc = mode == Mode::Preview ? ReadPreview(pulls) : ReadQueued(pulls, mode == Mode::Time);
    bar->Finish();
    session.ShowProgress(nullptr);
    if (rc != kExitOk) return rc;
    session.WarnAfterWholeRead();
    return kExitOk;
}

// Asks for the size of the next sample of p without waiting; false when
// the request failed in a way that ends the run (code in *failure).
bool SampleReader::Query(Pull* p, bool byTime, uint32_t* failure) {
    SampleRecord r{};
    if (byTime) {
        r.timestamp = p->next;
    } else {
        r.index = p->next;
    }
    const uint32_t code = byTime ? zuRealReadTrackGetSampleByTime(session.File(), p->track.handle, &r)
                                 : zuRealReadTrackGetSampleByIndex(session.File(), p->track.handle, &r);
    if (code == ERR_NONE) {
        p->pending = true;
        // By time the record's timestamp is the wanted time; the found
        // sample's own stands in its header, read once it is fetched.
        p->pendingTs = r.timestamp;
        p->pendingSize = r.size;
        if (byTime) p->pendingIndex = r.index;
        return true;
    }
    if (code == ERR_RETRY) return true;
    // By index the data end with ERR_END_OF_STREAM; by time a scan that
    // ended without a sample at or after the wanted time gives
    // ERR_FAILED.
    if (code == ERR_END_OF_STREAM || (byTime && code == ERR_FAILED)) {
        p->ended = true;
        return true;
    }
    *failure = code;
    return false;
}

int SampleReader::Fetch(Pull* p, bool byTime) {
    const uint32_t size = p->pendingSize & ~ZUREALREAD_KEY_FRAME_BIT;
    if (p->buffer.size() < size) p->buffer.resize(size);
    SampleRecord r{};
    r.buffer = p->buffer.data();
    if (byTime) {
        r.timestamp = p->next;
    } else {
        r.index = p->next;
    }
    const uint32_t code = RequestSample(session.File(), p->track.handle, byTime, &r);
    // Named only on failure: a full demux builds no text per sample.
    const uint32_t number = byTime ? p->pendingIndex : p->next;
    auto which = [&] { return "track " + std::to_string(p->track.index) + " sample " + std::to_string(number); };
    if (code == ERR_END_OF_STREAM) {
        // The size query found the entry, so the scan saw its packets:
        // either the file ends inside them or a read failed.
        if (int rc = session.CutShort(p->track, number); rc != kExitOk) return rc;
        p->ended = true;
        p->pending = false;
        return kExitOk;
    }
    if (code != ERR_NONE) return session.Fail(which() + ": read failed", code);
    if (r.size != p->pendingSize) {
        return session.FailPlain(which() + ": size " + std::to_string(r.size) + " differs from the size query's " +
                                 std::to_string(p->pendingSize));
    }
    Sample s;
    std::string why;
    if (!DecodeSample(p->track.video, p->buffer.data(), r.size, &s, &why, fingerprint)) {
        return session.FailPlain(which() + ": " + why);
    }
    if (byTime) {
        s.index = r.index;
        if (s.ts < p->next) return session.FailPlain(which() + ": found by time before the wanted time");
        p->next = s.ts == 0xFFFFFFFFu ? s.ts : s.ts + 1;
        if (s.ts == 0xFFFFFFFFu) p->ended = true;
    } else {
        s.index = p->next;
        if (s.ts != r.timestamp) return session.FailPlain(which() + ": header timestamp differs from the record's");
        ++p->next;
    }
    p->pending = false;
    ++p->samples;
    p->bytes += s.bytes;
    if (Progress* bar = session.ShownProgress()) bar->Update(s.ts);
    return Deliver(p->track, s, p->buffer.data());
}

}  // namespace rmprobe

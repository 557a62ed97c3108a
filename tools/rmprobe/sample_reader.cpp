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

// The earliest sample ready first, so that neither queue runs far ahead of
// the other (the scanner holds when a queue spans five minutes); a wait
// only when no track has one ready.
int SampleReader::ReadQueued(std::vector<Pull>* pulls, bool byTime) {
    using zurealread_client::Pulled;
    zurealread_client::PullLoop loop(session.File(),
                                     byTime ? zurealread_client::PullBy::Time : zurealread_client::PullBy::Index);
    for (const Pull& p : *pulls) loop.Add(p.track.handle, p.track.video, p.next);
    std::vector<uint8_t> buffer;
    auto wait = [] {
        zurealread_client::PauseBeforeAsking();
        return true;
    };
    for (;;) {
        SampleRecord got{};
        const Pulled r = loop.Next(&buffer, &got, wait);
        if (r.kind == Pulled::Kind::Ended) return kExitOk;
        Pull& p = (*pulls)[size_t(r.slot)];
        const zurealread_client::PullTrack& t = loop[r.slot];
        // Named only on failure: a full demux builds no text per sample.
        // By time the size query found the sample's index.
        const uint32_t number = byTime ? t.query.index : r.at;
        auto which = [&] { return "track " + std::to_string(p.track.index) + " sample " + std::to_string(number); };
        switch (r.kind) {
            case Pulled::Kind::Sample:
                if (int rc = Delivered(&p, t, r.at, byTime, got, buffer.data()); rc != kExitOk) return rc;
                break;
            case Pulled::Kind::CutShort:
                // The size query found the entry, so the scan saw its
                // packets: either the file ends inside them or a read failed.
                if (int rc = session.CutShort(p.track, number); rc != kExitOk) return rc;
                break;
            case Pulled::Kind::QueryFailed:
                return session.Fail("track " + std::to_string(p.track.index) + " sample " + std::to_string(r.at),
                                    r.code);
            default:
                return session.Fail(which() + ": read failed", r.code);
        }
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

// A sample the pull fetched into `buffer`: checked against its size query
// and its header, counted, and handed to the sink.
int SampleReader::Delivered(Pull* p, const zurealread_client::PullTrack& t, uint32_t at, bool byTime,
                            const SampleRecord& got, const uint8_t* buffer) {
    // `at`: the index, or by time the time, the request asked for. The
    // size query's answer still stands in t.query.
    const uint32_t number = byTime ? got.index : at;
    auto which = [&] { return "track " + std::to_string(p->track.index) + " sample " + std::to_string(number); };
    if (got.size != t.query.size) {
        return session.FailPlain(which() + ": size " + std::to_string(got.size) + " differs from the size query's " +
                                 std::to_string(t.query.size));
    }
    Sample s;
    std::string why;
    if (!DecodeSample(p->track.video, buffer, got.size, &s, &why, fingerprint)) {
        return session.FailPlain(which() + ": " + why);
    }
    s.index = number;
    if (byTime) {
        if (s.ts < at) return session.FailPlain(which() + ": found by time before the wanted time");
    } else if (s.ts != got.timestamp) {
        return session.FailPlain(which() + ": header timestamp differs from the record's");
    }
    ++p->samples;
    p->bytes += s.bytes;
    if (Progress* bar = session.ShownProgress()) bar->Update(s.ts);
    return Deliver(p->track, s, buffer);
}

}  // namespace rmprobe

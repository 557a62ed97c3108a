#include "container/seek_locator.h"

#include "tracks/real_track.h"

namespace zurealread {
namespace {

// How far before the target the landing key frame is looked for at first;
// each miss looks four times as far.
constexpr uint32_t kVideoMarginMs = 4000;
constexpr uint32_t kAudioMarginMs = 1000;
constexpr int kMaxAttempts = 8;
// How far a timestamp may fall behind the ones before it and still count as
// rising: frames sent before the pictures they precede, and the skew
// between interleaved streams.
constexpr uint32_t kToleranceMs = 1000;
// Key frame map entries this close in time were met by one scan going on,
// so the ground between them is known.
constexpr uint32_t kDenseGapMs = 30000;
// Data this small are walked, not bisected.
constexpr uint32_t kLinearBytes = 0x100000;
constexpr uint32_t kSurveyParts = 8;
// A bisection ends when its bracket is this narrow.
constexpr uint32_t kBisectStopBytes = 2 * kStreamWindowBytes;
constexpr int kMaxBisectSteps = 40;
// How far a probe looks for a packet boundary.
constexpr uint32_t kMaxSyncBytes = 0x40000;

}  // namespace

struct SeekLocator::Walk {
    // The last key frame at or before the target that begins a frame, or
    // (from the first packet, when none does) the first one after it.
    bool keyFound = false;
    uint32_t keyMs = 0;
    uint32_t keyOffset = 0;
    // The first frame stamped after the target.
    bool passed = false;
    uint32_t passedOffset = 0;
    // The first audio packet that would be queued, and the latest few.
    bool audioSeen = false;
    uint32_t audioMs = 0;
    uint32_t audioOffset = 0;
    static constexpr uint32_t kRecentAudio = 16;
    Point recentAudio[kRecentAudio] = {};
    uint32_t recentAudioCount = 0;
    // The last audio packet met before the key frame, if any.
    bool audioBeforeKey = false;
    Point audioBeforeKeyAt = {};
    void NoteAudioBeforeKey() noexcept {
        audioBeforeKey = recentAudioCount > 0;
        if (audioBeforeKey) audioBeforeKeyAt = recentAudio[(recentAudioCount - 1) % kRecentAudio];
    }
    // Video timestamps fell back further than the tolerance.
    bool unsafe = false;
    uint32_t endOffset = 0;
};

void SeekLocator::Configure(const SeekStreams& s, const PacketRule& r) noexcept {
    streams = s;
    rule = r;
    if (rule.DataEnd() < rule.FirstPacket()) rule.SetRange(rule.FirstPacket(), rule.FirstPacket());
    pointCount = 0;
    surveyed = false;
    rising = false;
    probes = 0;
}

bool SeekLocator::Locate(PacketWalker& walker, const KeyFrameMap& map, uint32_t targetMs,
                         uint32_t landingMs, SeekLanding* landing) noexcept {
    Walk walk;
    uint32_t start = UINT32_MAX;
    if (streams.video != nullptr) {
        if (!FindVideoLanding(walker, map, targetMs, landing, &walk)) return false;
        start = landing->videoFrom;
    } else {
        landing->landingMs = landingMs == kNoTimestamp ? targetMs : landingMs;
        landing->videoFrom = 0;
    }
    if (streams.audio != nullptr) {
        // The walk that found the key frame met audio early enough: the
        // sample that holds the landing lies at or after the latest audio
        // it met stamped no later than the landing, and at or after the
        // first it met, if that one was.
        uint32_t audioAt = UINT32_MAX;
        if (streams.video != nullptr && walk.audioSeen && walk.audioMs <= landing->landingMs) {
            audioAt = walk.audioOffset;
            for (uint32_t k = 0; k < walk.recentAudioCount && k < Walk::kRecentAudio; ++k) {
                const Point& a = walk.recentAudio[(walk.recentAudioCount - 1 - k) % Walk::kRecentAudio];
                if (a.timestampMs <= landing->landingMs) {
                    if (a.offset > audioAt) audioAt = a.offset;
                    break;
                }
            }
            // The audio written just before the key frame goes with it when
            // no timestamp says otherwise (audio stamped all alike): the scan
            // takes it in, and the audio track keeps it if its timestamps
            // never pass the landing.
            const Point& b = walk.audioBeforeKeyAt;
            if (walk.audioBeforeKey && b.timestampMs <= landing->landingMs && b.offset < audioAt) audioAt = b.offset;
        } else if (!FindAudioStart(walker, map, landing->landingMs, &audioAt)) {
            return false;
        }
        if (audioAt < start) start = audioAt;
    }
    landing->startOffset = start == UINT32_MAX ? rule.FirstPacket() : start;
    return true;
}

bool SeekLocator::FindVideoLanding(PacketWalker& walker, const KeyFrameMap& map,
                                   uint32_t targetMs, SeekLanding* landing, Walk* walk) noexcept {
    // An index names key frames: its entry for the target itself is the
    // first place to try. Elsewhere the key frame lies somewhere before.
    const bool indexed = streams.video->IndexCount() > 0;
    uint32_t margin = indexed ? 0 : kVideoMarginMs;
    bool forceFirst = false;
    uint32_t aimMs = targetMs;
    for (int attempt = 0;; ++attempt) {
        if (AimAtTheEnd(&aimMs)) margin = kVideoMarginMs;
        const uint32_t timeMs = aimMs > margin ? aimMs - margin : 0;
        Start start{rule.FirstPacket(), true};
        if (!forceFirst && !StartBefore(walker, map, streams.video, timeMs, &start)) return false;
        WalkFrom(walker, start.offset, targetMs, start.fromFirst, true, walk);
        if (walk->unsafe && !start.fromFirst) {
            // What lies before the place the search began cannot be judged
            // from here: only the whole walk gives the answer.
            surveyed = true;
            rising = false;
            forceFirst = true;
            continue;
        }
        if (walk->keyFound) {
            landing->landingMs = walk->keyMs;
            landing->videoFrom = walk->keyOffset;
            return true;
        }
        if (start.fromFirst) {
            // No key frame at all near the target: land at the target, on
            // the first frame after it.
            landing->landingMs = targetMs;
            landing->videoFrom = walk->passed ? walk->passedOffset : walk->endOffset;
            return true;
        }
        if (timeMs == 0 || attempt + 1 >= kMaxAttempts) forceFirst = true;
        margin = margin == 0 ? kVideoMarginMs : margin > UINT32_MAX / 4 ? UINT32_MAX : margin * 4;
    }
}

bool SeekLocator::FindAudioStart(PacketWalker& walker, const KeyFrameMap& map, uint32_t landingMs,
                                 uint32_t* offset) noexcept {
    uint32_t margin = kAudioMarginMs;
    bool forceFirst = false;
    uint32_t aimMs = landingMs;
    for (int attempt = 0;; ++attempt) {
        if (AimAtTheEnd(&aimMs)) margin = kAudioMarginMs;
        const uint32_t timeMs = aimMs > margin ? aimMs - margin : 0;
        Start start{rule.FirstPacket(), true};
        if (!forceFirst && !StartBefore(walker, map, streams.audio, timeMs, &start)) return false;
        Walk walk;
        WalkFrom(walker, start.offset, landingMs, start.fromFirst, false, &walk);
        if (!walk.audioSeen && start.fromFirst) {
            // No audio at all: nothing is wanted.
            *offset = start.offset;
            return true;
        }
        // No audio from here on says nothing of what lies before: audio
        // written ahead of the video ends before it in the file. Further
        // back, as for audio stamped after the landing.
        if (walk.audioSeen && (walk.audioMs <= landingMs || start.fromFirst)) {
            *offset = walk.audioOffset;
            return true;
        }
        if (timeMs == 0 || attempt + 1 >= kMaxAttempts) forceFirst = true;
        margin = margin > UINT32_MAX / 4 ? UINT32_MAX : margin * 4;
    }
}

// A target past the time the survey found at the end of the data is
// looked for from that time, so that a seek past the end costs what a seek
// to the last key frame does, instead of margins grown from a time no
// packet has. True when *aimMs came down to it.
bool SeekLocator::AimAtTheEnd(uint32_t* aimMs) const noexcept {
    if (!surveyed || !rising || pointCount == 0) return false;
    const uint32_t endMs = points[pointCount - 1].timestampMs;
    if (*aimMs <= endMs) return false;
    *aimMs = endMs;
    return true;
}

// A place at or before the packets stamped timeMs: the file's index, then
// the key frame map where it knows the ground, then a bisection, else the
// first packet (or the nearest map entry before the time).
bool SeekLocator::StartBefore(PacketWalker& walker, const KeyFrameMap& map,
                              const RealTrack* indexed, uint32_t timeMs, Start* start) noexcept {
    const uint32_t first = rule.FirstPacket();
    *start = {first, true};
    if (surveyed && !rising) return true;
    if (indexed != nullptr && indexed->IndexCount() > 0) {
        const uint32_t offset = indexed->LookupOffset(timeMs);
        if (offset != kNoTimestamp && offset > first && offset < rule.DataEnd()) {
            *start = {offset, false};
        }
        return true;
    }
    const KeyFrameMap::Entry* after = nullptr;
    const KeyFrameMap::Entry* before = map.Ordered() ? map.Before(timeMs, &after) : nullptr;
    Point lo{first, 0};
    bool loKnown = false;
    if (before != nullptr && before->offset >= first && before->offset < rule.DataEnd()) {
        lo = {before->offset, before->timestampMs};
        loKnown = true;
        *start = {before->offset, before->offset == first};
        if (after != nullptr && after->timestampMs - before->timestampMs <= kDenseGapMs) return true;
    }
    if (rule.DataEnd() - first <= kLinearBytes) return true;
    if (!surveyed && !Survey(walker)) return false;
    if (!rising) {
        *start = {first, true};
        return true;
    }
    // The narrowest bracket the survey, the probes since and the map give.
    Point hi{rule.DataEnd(), UINT32_MAX};
    if (after != nullptr && loKnown) hi = {after->offset, after->timestampMs};
    for (uint32_t i = 0; i < pointCount; ++i) {
        const Point& p = points[i];
        if (p.timestampMs <= timeMs) {
            if (!loKnown || p.offset > lo.offset) {
                lo = p;
                loKnown = true;
            }
        } else if (p.offset < hi.offset) {
            hi = p;
        }
    }
    if (hi.offset <= lo.offset) return true;
    uint32_t offset = lo.offset;
    if (!Bisect(walker, lo, hi, timeMs, &offset)) return false;
    if (!rising) {
        *start = {first, true};
        return true;
    }
    *start = {offset, offset <= first};
    return true;
}

// Walks the packets from `offset` until the landing is known: for video,
// the first frame stamped after the target once a key frame at or before it
// was met (from the first packet, until the first key frame at all); for
// audio alone, the first audio packet that would be queued. The walk also
// ends where the data do, or once its timestamps pass the target by a whole
// queue span.
void SeekLocator::WalkFrom(PacketWalker& walker, uint32_t offset, uint32_t targetMs,
                           bool fromFirst, bool forVideo, Walk* walk) noexcept {
    *walk = Walk();
    walk->endOffset = offset;
    walker.StartAt(offset);
    const RealTrack* video = forVideo ? streams.video : nullptr;
    const RealTrack* audio = streams.audio;
    const uint32_t giveUpMs = targetMs > UINT32_MAX - kQueueSpanMs ? UINT32_MAX : targetMs + kQueueSpanMs;
    uint32_t latestVideoMs = 0;
    WalkedPacket p;
    while (walker.Next(&p)) {
        const PacketHeader& h = p.header;
        walk->endOffset = p.offset + h.length;
        const uint8_t low = static_cast<uint8_t>(h.streamNumber & 0xFF);
        const bool key = (h.flags & kPacketKeyFlag) != 0;
        if (video != nullptr && p.isVideo) {
            if (p.beginsFrame) {
                if (latestVideoMs > p.frameMs && latestVideoMs - p.frameMs > kToleranceMs) {
                    walk->unsafe = true;
                }
                if (p.frameMs > latestVideoMs) latestVideoMs = p.frameMs;
                if (p.frameMs <= targetMs) {
                    if (key) {
                        walk->keyFound = true;
                        walk->keyMs = p.frameMs;
                        walk->keyOffset = p.offset;
                        walk->NoteAudioBeforeKey();
                    }
                } else {
                    if (!walk->passed) {
                        walk->passed = true;
                        walk->passedOffset = p.offset;
                    }
                    if (walk->keyFound || !fromFirst) return;
                    if (key) {
                        walk->keyFound = true;
                        walk->keyMs = p.frameMs;
                        walk->keyOffset = p.offset;
                        walk->NoteAudioBeforeKey();
                        return;
                    }
                    if (p.frameMs > giveUpMs) return;
                }
            }
        } else if (audio != nullptr && low == audio->streamNumber &&
                   (key || !streams.audioFromKeyPackets)) {
            walk->recentAudio[walk->recentAudioCount++ % Walk::kRecentAudio] = {p.offset, h.timestampMs};
            if (!walk->audioSeen) {
                walk->audioSeen = true;
                walk->audioMs = h.timestampMs;
                walk->audioOffset = p.offset;
                if (video == nullptr) return;
            }
        }
        if (video == nullptr && h.timestampMs > giveUpMs) return;
    }
    if (walker.Ended().kind == WalkEnd::Kind::Data || walker.Ended().kind == WalkEnd::Kind::InsidePacket) {
        walk->endOffset = walker.Rule().DataEnd();
    }
}

// Nine probes, from the first packet to the end, each the lead stream's
// first packet in its part. The timestamps must rise from each to the next
// (within the tolerance) and end later than they begin.
bool SeekLocator::Survey(PacketWalker& walker) noexcept {
    surveyed = true;
    rising = false;
    pointCount = 0;
    const uint32_t first = rule.FirstPacket();
    const uint32_t part = (rule.DataEnd() - first) / kSurveyParts;
    for (uint32_t k = 0; k <= kSurveyParts; ++k) {
        // The last probe looks at the end: its part is the last two windows.
        const uint32_t from = k < kSurveyParts ? first + k * part
                                               : rule.DataEnd() - (part < kBisectStopBytes ? part : kBisectStopBytes);
        const uint32_t limit = k < kSurveyParts ? from + part : rule.DataEnd();
        Point p{0, 0};
        if (Probe(walker, from, limit, &p)) Remember(p);
    }
    if (pointCount < kSurveyParts / 2) return true;
    for (uint32_t i = 1; i < pointCount; ++i) {
        const uint32_t before = points[i - 1].timestampMs;
        const uint32_t now = points[i].timestampMs;
        if (before > now && before - now > kToleranceMs) return true;
    }
    rising = points[pointCount - 1].timestampMs > points[0].timestampMs;
    return true;
}

// Narrows [lo, hi) to the last probe stamped at or before timeMs: by
// interpolation on even steps, by halving on odd ones, so that a file whose
// rate varies still takes logarithmic steps. A probe outside the times of
// the bracket around it means the timestamps do not rise with the offsets.
bool SeekLocator::Bisect(PacketWalker& walker, Point lo, Point hi, uint32_t timeMs,
                         uint32_t* offset) noexcept {
    for (int step = 0; step < kMaxBisectSteps && hi.offset - lo.offset > kBisectStopBytes; ++step) {
        const uint32_t span = hi.offset - lo.offset;
        uint32_t x = lo.offset + span / 2;
        if (step % 2 == 0 && hi.timestampMs != UINT32_MAX && hi.timestampMs > lo.timestampMs &&
            timeMs >= lo.timestampMs) {
            const uint64_t part = uint64_t(timeMs - lo.timestampMs) * span / (hi.timestampMs - lo.timestampMs);
            x = lo.offset + static_cast<uint32_t>(part < span ? part : span);
        }
        // Never at the bracket's very ends, which are known already.
        const uint32_t edge = span / 16;
        if (x < lo.offset + edge) x = lo.offset + edge;
        if (x > hi.offset - edge) x = hi.offset - edge;
        Point p{0, 0};
        if (!Probe(walker, x, hi.offset, &p)) {
            hi.offset = x;  // nothing of the lead stream before hi: look earlier
            continue;
        }
        const bool belowLo = lo.timestampMs > p.timestampMs && lo.timestampMs - p.timestampMs > kToleranceMs;
        const bool aboveHi = hi.timestampMs != UINT32_MAX && p.timestampMs > hi.timestampMs &&
                             p.timestampMs - hi.timestampMs > kToleranceMs;
        if (belowLo || aboveHi) {
            rising = false;
            return true;
        }
        Remember(p);
        if (p.timestampMs <= timeMs) {
            lo = p;
        } else {
            hi = p;
        }
    }
    *offset = lo.offset;
    return true;
}

// The first packet of the lead stream that starts in [from, limit): the
// walker looks for a packet boundary first (a packet it trusts where none
// is known to begin), then follows the packets.
bool SeekLocator::Probe(PacketWalker& walker, uint32_t from, uint32_t limit, Point* found) noexcept {
    ++probes;
    if (limit > rule.DataEnd()) limit = rule.DataEnd();
    walker.SyncFrom(from, kMaxSyncBytes, limit);
    WalkedPacket p;
    while (walker.Next(&p)) {
        if (IsLead(p.header)) {
            *found = {p.offset, p.header.timestampMs};
            return true;
        }
    }
    return false;
}

bool SeekLocator::IsLead(const PacketHeader& h) const noexcept {
    const RealTrack* lead = streams.video != nullptr ? streams.video : streams.audio;
    return lead != nullptr && (h.streamNumber & 0xFF) == lead->streamNumber;
}

void SeekLocator::Remember(Point p) noexcept {
    uint32_t at = 0;
    while (at < pointCount && points[at].offset < p.offset) ++at;
    if (at < pointCount && points[at].offset == p.offset) return;  // known already
    if (pointCount == kMaxPoints) return;
    for (uint32_t i = pointCount; i > at; --i) points[i] = points[i - 1];
    points[at] = p;
    ++pointCount;
}

}  // namespace zurealread

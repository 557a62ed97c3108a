#pragma once

#include <cstdint>

#include "container/key_frame_map.h"
#include "container/packet_header.h"
#include "container/packet_walker.h"

namespace zurealread {

class RealTrack;

// What one scanner's seek must know of the streams it serves.
struct SeekStreams {
    // The served tracks (null when not served); their time indexes are used
    // when the file has them.
    const RealTrack* video = nullptr;
    const RealTrack* audio = nullptr;
    // Interleaved audio queues from a key packet (a super-block's first)
    // only; other audio queues from any packet.
    bool audioFromKeyPackets = false;
};

// Where a seek's scan begins and what it lets through.
struct SeekLanding {
    uint32_t startOffset = 0;
    // Video packets that begin before this offset are passed over: it is the
    // first packet of the landing key frame.
    uint32_t videoFrom = 0;
    // The landing key frame's time (the target itself without video).
    uint32_t landingMs = 0;
};

// Finds, for one scanner, where a scan must begin so that the first video
// frame it queues is the last key frame at or before the target (the first
// key frame when none precedes it), and the first audio sample it keeps is
// the one that plays at that frame's time.
//
// Candidates for the place to begin come, in this order, from the file's
// time index, from the key frame map of earlier scans, from a bisection
// over the packets, and finally from the first packet. None is trusted: a
// walk over the packets from the candidate (with the scan's own walker, so
// that it passes over damage as the scan does and reads no payload but a
// video packet's first bytes) must meet the landing key frame, and the first
// audio packet it meets must not be later than the landing; otherwise the
// search begins further back. The landing is then the one a scan of the
// whole file would find, wherever the search began.
//
// The bisection is used only where timestamps rise with the offset: a
// survey of the lead stream at nine evenly spaced places decides that once
// per file, and every later probe must agree with the probes around it.
// Where they do not (timestamps that restart or run backwards), seeks walk
// from the first packet.
class SeekLocator {
public:
    // The streams and the data's extent; forgets what the survey learned.
    void Configure(const SeekStreams& streams, const PacketRule& rule) noexcept;

    // False only when the stream fails; the walker is left anywhere.
    bool Locate(PacketWalker& walker, const KeyFrameMap& map, uint32_t targetMs,
                uint32_t landingMs, SeekLanding* landing) noexcept;

    // For tests and the seek counters: probes made since Configure, and
    // whether the survey found the timestamps rising.
    uint32_t Probes() const noexcept { return probes; }
    bool BisectionSafe() const noexcept { return surveyed && rising; }

private:
    struct Point {
        uint32_t offset;
        uint32_t timestampMs;
    };
    struct Walk;
    struct Start {
        uint32_t offset;
        bool fromFirst;
    };

    bool FindVideoLanding(PacketWalker& walker, const KeyFrameMap& map, uint32_t targetMs,
                          SeekLanding* landing, Walk* walk) noexcept;
    bool FindAudioStart(PacketWalker& walker, const KeyFrameMap& map, uint32_t landingMs,
                        uint32_t* offset) noexcept;
    bool StartBefore(PacketWalker& walker, const KeyFrameMap& map, const RealTrack* indexed,
                     uint32_t timeMs, Start* start) noexcept;
    void WalkFrom(PacketWalker& walker, uint32_t offset, uint32_t targetMs, bool fromFirst,
                  bool forVideo, Walk* walk) noexcept;
    bool AimAtTheEnd(uint32_t* aimMs) const noexcept;
    bool Survey(PacketWalker& walker) noexcept;
    bool Bisect(PacketWalker& walker, Point lo, Point hi, uint32_t timeMs,
                uint32_t* offset) noexcept;
    bool Probe(PacketWalker& walker, uint32_t from, uint32_t limit, Point* found) noexcept;
    bool IsLead(const PacketHeader& h) const noexcept;
    void Remember(Point p) noexcept;

    SeekStreams streams;
    PacketRule rule;
    // The survey's points and every probe since, in offset order.
    static constexpr uint32_t kMaxPoints = 64;
    Point points[kMaxPoints];
    uint32_t pointCount = 0;
    bool surveyed = false;
    bool rising = false;
    uint32_t probes = 0;
};

}  // namespace zurealread

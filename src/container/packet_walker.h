#pragma once

#include <atomic>
#include <cstdint>

#include "container/packet_header.h"
#include "io/buffered_stream.h"
#include "io/status.h"

namespace zurealread {

// A packet the walker trusts. When Next hands one over, the stream stands
// at its payload; whatever of the payload the caller does not read, the
// next Next passes over.
struct WalkedPacket {
    uint32_t offset = 0;  // the header's first byte
    PacketHeader header;
    // Damage passed over since the packet before it: gapBytes bytes (0:
    // none), the first of them at gapFrom.
    uint32_t gapFrom = 0;
    uint32_t gapBytes = 0;
    // Which served streams may have lost packets there: bit 0 the video,
    // bit 1 the audio (a search over bytes of unknown meaning: both; a
    // packet stamped out of line: its own).
    uint8_t gapSlots = 0;
    // The data end inside it: the last packet of a file cut short. What
    // lies before the end is read as usual.
    bool runsPastEnd = false;
    // Packets of the video stream: whether the packet begins a frame, and
    // the time that frame gets (a frame entry's own for several frames).
    bool isVideo = false;
    bool beginsFrame = false;
    uint32_t frameMs = 0;

    uint32_t PayloadBytes() const noexcept { return uint32_t(header.length) - header.headerBytes; }
};

// How a walk ended (see PacketWalker::Ended).
struct WalkEnd {
    enum class Kind {
        None,          // not ended
        Data,          // at the data end, or at bytes that are no packet's start and too few for one
        InsidePacket,  // the data end inside a packet's header
        Horizon,       // at the place the walk was told to stop
        Stopped,       // the stop flag was set; nothing was judged
    };
    Kind kind = Kind::None;
    // Damage passed over before the end (0: none), as in WalkedPacket.
    uint32_t gapFrom = 0;
    uint32_t gapBytes = 0;
    // The data end early: the bytes from earlyFrom to the data end hold no
    // packet, or could not be read (0: the data end where they should).
    uint32_t earlyFrom = 0;
    uint32_t earlyBytes = 0;
};

// Where the packets of a file still being written end now: asked by the
// walker when it reaches the end it knows (see PacketWalker::SetGrowth).
class DataEndSource {
public:
    // The end of the data as far as the file reaches now (at least
    // knownEnd; more when the file has grown).
    virtual uint32_t DataEndNow(uint32_t knownEnd) noexcept = 0;

protected:
    ~DataEndSource() = default;
};

// The one judge of what is a packet in a DATA chunk. The scan, a seek's
// walk, the bisection's probes and preview all read packets through it, so
// that they can never disagree on where packets lie or what they say.
//
// From a place it yields the packets it trusts, passing over what it does
// not and saying how many bytes that was (the damage). A packet is trusted
// when its header fits (a version of 0 or 1, a length that covers the
// header and ends within the data, a declared stream) and its timestamp
// agrees with the packets around it:
//  - Every packet needs a successor that fits: the header where its length
//    says the next packet begins (or the data end).
//  - Each stream keeps a clock: the time and place of its last trusted
//    packet. A packet is near its clock when it is at most kBackMs
//    earlier, and at most kAheadMs plus twice what the bytes since the
//    clock take to play later; the rate comes from the whole walk so far,
//    and survives a change of place (a seek). A packet near its clock
//    moves it, and only as far as it was near.
//  - A packet that is not near its clock (a suspect), and the first packet
//    of a stream where a walk begins, move no clock on their own. The
//    packets after it decide, each header fitting where the one before it
//    ends, up to the next packet of its stream. That one near it confirms
//    it: two packets agree on a new time base (a file joined from two
//    recordings, a recording that was paused). Near the old clock, or
//    earlier than the candidate, it says the candidate is a packet stamped
//    wrongly, which is passed over whole as damage. Later than the
//    candidate by more than it can tell says nothing (a stream whose
//    packets lie far apart), nor does a walk that ends first.
//  - A header that does not fit at the place the packet before it said is
//    damage. The bytes after it are searched, one offset at a time, for a
//    header that fits whose successor fits too (or ends the data), to be
//    judged as above. A header that would be trusted but for its successor
//    is held meanwhile: it goes first when the packet found begins at or
//    after its end, or none is found (a packet just before damage), and is
//    damage when one begins inside it (its length came from elsewhere).
//  - A packet of a stream the file does not declare is passed over whole,
//    not as damage, when the header after it fits; otherwise it is damage.
// A successor within a window's reach is looked at by reading on (the
// walk reads there next anyway); one further away costs reading there and
// back. Crafted bytes could make every offset of a search such a
// candidate, so those checks are rationed (a few, and one more per window
// walked); once the ration is spent only successors in reach count.
//
// Threads: the walker belongs to whoever drives the stream (the scan
// thread while it runs, the controlling thread otherwise).
class PacketWalker {
public:
    PacketWalker() noexcept { AssignSlots(); }
    static constexpr int kNoStream = -1;
    static constexpr uint32_t kBackMs = 10000;
    static constexpr uint32_t kAheadMs = 10000;

    // Whether a frame entry's own timestamp (30 bits, so compared modulo
    // 2^30) can belong to a packet stamped packetMs: within kBackMs before
    // or kAheadMs after it.
    static bool EntryNearPacket(uint32_t packetMs, uint32_t entryMs) noexcept {
        constexpr uint32_t kMask = 0x3FFFFFFF;
        const uint32_t ahead = (entryMs - packetMs) & kMask;
        return ahead <= kAheadMs || kMask + 1 - ahead <= kBackMs;
    }

    // The stream to walk (not owned) and the flag that ends long searches.
    void Bind(BufferedStream* walked, const std::atomic<bool>* stopFlag) noexcept {
        stream = walked;
        stop = stopFlag;
    }
    // Where packets may lie and which streams are declared. Every declared
    // stream gets a clock (by the low byte of its number, as the tracks
    // select), served or not: a header damaged into another stream's
    // number is judged by that stream's packets.
    void SetRule(const PacketRule& r) noexcept;
    const PacketRule& Rule() const noexcept { return rule; }
    // The low bytes of the served streams' numbers (kNoStream: none): the
    // video's packets say whether they begin a frame, and a gap says which
    // served stream it may have cost packets.
    void SetStreams(int videoLow, int audioLow) noexcept;
    // Forgets the rate learnt and the ration spent (a new file).
    void Forget() noexcept;
    // The packets may go on past the rule's data end, up to growsTo, as the
    // file grows: at the end it knows, the walker asks `source` how far the
    // file reaches now, and goes on if it reaches further (null, or a
    // growsTo of 0: the data end where the rule says).
    void SetGrowth(DataEndSource* source, uint32_t growsTo) noexcept {
        growth = source;
        growthEnd = growsTo;
    }

    // The next packet is read at `offset`, a packet boundary; none is
    // yielded at or past `horizon`. The clocks go (the walk may be anywhere
    // now); the rate stays.
    void StartAt(uint32_t offset, uint32_t horizon = UINT32_MAX) noexcept;
    // The same from a place that need not be a boundary: the first packet
    // is looked for, over at most `searchBytes`; what that passes over is
    // not damage.
    void SyncFrom(uint32_t offset, uint32_t searchBytes, uint32_t horizon = UINT32_MAX) noexcept;
    // After a stop interrupted the reading of the packet at `offset`: it
    // is read again, the clocks kept.
    void ResumeAt(uint32_t offset) noexcept;

    // The next trusted packet; false once the walk has ended (Ended says
    // how; a stop is not an end: Next may be asked again).
    bool Next(WalkedPacket* packet) noexcept {
        return (cacheValid && cachedAt == at && !searching && !resume && end.kind == WalkEnd::Kind::None &&
                NextInWindow(packet)) ||
               NextSlowly(packet);
    }
    const WalkEnd& Ended() const noexcept { return end; }

    // For tests: checks of successors beyond the window made so far.
    uint32_t FarChecks() const noexcept { return farChecks; }

private:
    // Unfollowed: a header at a boundary that would be trusted but for its
    // successor (see YieldHeld).
    // Tail: found by a search, with the data end for its successor.
    enum class Verdict { Trust, PassOver, Damage, NoPacket, Unfollowed, Tail };
    // AtEnd: the data end (or too few bytes before it for a header).
    enum class Successor { Fits, DoesNotFit, Unknown, AtEnd };
    struct Clock {
        bool known = false;
        uint32_t ms = 0;
        uint32_t offset = 0;
    };
    struct Rate {
        uint64_t bytes = 0;
        uint64_t ms = 0;
    };

    inline bool NextInWindow(WalkedPacket* packet) noexcept;
    bool NextSlowly(WalkedPacket* packet) noexcept;
    bool MoveTo(uint32_t offset) noexcept;
    Status HeaderAt(uint32_t offset, PacketHeader* header) noexcept;
    bool Fits(const PacketHeader& h, uint32_t offset) const noexcept {
        return h.length >= h.headerBytes && offset >= rule.FirstPacket() && offset <= rule.DataEnd() &&
               h.length <= rule.DataEnd() - offset;
    }
    bool InReach(uint32_t offset) const noexcept;
    bool InWindow(uint32_t offset) const noexcept;
    Status HeaderAhead(uint32_t offset, PacketHeader* header) noexcept;
    bool MayReadFar() noexcept;
    Successor SuccessorAt(uint32_t offset, bool rationed, bool undeclaredToo = true) noexcept;
    Verdict Judge(uint32_t offset, const PacketHeader& h, bool searched) noexcept;
    Verdict Confirm(uint32_t offset, const PacketHeader& h, int slot, bool searched) noexcept;
    Verdict LookAhead(uint32_t next, uint32_t offset, const PacketHeader& h, int slot) noexcept;
    int Slot(uint16_t streamNumber) const noexcept { return slotOf[streamNumber & 0xFF]; }
    bool IsDeclared(uint16_t streamNumber) const noexcept {
        if (anyDeclared) return true;
        if (!declaredBySlot) return rule.Declared(streamNumber);
        const int slot = slotOf[streamNumber & 0xFF];
        return slot >= 0 && slotNumber[slot] == streamNumber;
    }
    void AssignSlots() noexcept;
    uint8_t ServedBits(int slot) const noexcept {
        return static_cast<uint8_t>((slot >= 0 && slot == videoSlot ? 1 : 0) | (slot >= 0 && slot == audioSlot ? 2 : 0));
    }
    bool Near(const Clock& c, uint32_t offset, uint32_t ms) const noexcept;
    void Trust(int slot, uint32_t offset, uint32_t ms, bool follows) noexcept;
    bool Yield(uint32_t offset, const PacketHeader& h, bool cut, WalkedPacket* packet) noexcept;
    bool YieldHeld(uint32_t resumeOffset, WalkedPacket* packet) noexcept;
    bool Found(uint32_t offset, const PacketHeader& h, Verdict v, WalkedPacket* packet) noexcept;
    bool SearchEnds(uint32_t endAt, WalkedPacket* packet) noexcept;
    bool Finish(WalkEnd::Kind kind, uint32_t damageEnd) noexcept;
    bool EndIsNoPacket(uint32_t offset) noexcept;
    bool DataGrew() noexcept;
    bool GrowthStopped() noexcept;
    bool Stopping() const noexcept { return stop != nullptr && stop->load(std::memory_order_relaxed); }
    bool ChunkAt(uint32_t offset) noexcept;
    bool SkipToCandidate(uint32_t limit) noexcept;
    // The first letters of the chunk tags ChunkAt knows.
    static bool MayBeginChunk(uint8_t c) noexcept { return c == 'D' || c == 'I' || c == 'R' || c == 'C'; }
    void Damage(uint32_t from, uint32_t bytes, uint8_t slots) noexcept;

    BufferedStream* stream = nullptr;
    const std::atomic<bool>* stop = nullptr;
    PacketRule rule;
    int streamLow[2] = {kNoStream, kNoStream};  // video, audio
    // The clock slot of each low byte (-1: none), and the served ones'.
    static constexpr int kMaxClocks = static_cast<int>(PacketRule::kMaxStreams) + 2;
    int8_t slotOf[256];
    int videoSlot = -1;
    int audioSlot = -1;
    // The declared number of each slot (-1: none); anyDeclared when the
    // rule declares none (it accepts any), declaredBySlot when the slots
    // tell every declared number.
    int32_t slotNumber[kMaxClocks];
    bool anyDeclared = true;
    bool declaredBySlot = false;
    // The header decoded last as a successor that fits, for the next Next.
    bool cacheValid = false;
    uint32_t cachedAt = 0;
    PacketHeader cachedHeader;

    // Where the walk stands: the next header is read at `at`; while
    // `searching`, `at` is the next offset a header is looked for at.
    uint32_t at = 0;
    uint32_t horizon = UINT32_MAX;
    bool searching = false;
    // Searching for the first packet of a SyncFrom: not damage, and bounded.
    bool syncing = false;
    uint32_t syncEnd = 0;
    // Where the current search began, and the header held while it runs
    // (see YieldHeld): at heldAt, running past the data end when heldCut.
    uint32_t searchFrom = 0;
    bool held = false;
    bool heldCut = false;
    uint32_t heldAt = 0;
    PacketHeader heldHeader;
    // After a held packet went: the walk goes on at resumeAt, the bytes
    // from the held packet's end to there passed over as damage.
    bool resume = false;
    uint32_t resumeAt = 0;
    // The first candidate of the current search whose successor is the
    // data end: taken only if the search finds nothing else.
    bool tail = false;
    uint32_t tailAt = 0;
    PacketHeader tailHeader;
    // Whether the packet judged last followed its clock's packet with
    // nothing passed over between (its step teaches the rate).
    bool judgedFollows = false;
    // The damage since the last packet yielded.
    uint32_t gapFrom = 0;
    uint32_t gapBytes = 0;
    uint8_t gapSlots = 0;
    // The data end early after the last packet: set before the end is.
    uint32_t earlyFrom = 0;
    uint32_t earlyBytes = 0;
    WalkEnd end;
    // How the walk ends at the data end: InsidePacket once the last packet
    // handed over ran past it.
    WalkEnd::Kind endAtDataEnd = WalkEnd::Kind::Data;

    Clock clocks[kMaxClocks];
    Rate rates[kMaxClocks];
    // The video packet before, when nothing was passed over since.
    bool videoFollows = false;
    uint32_t lastVideoMs = 0;

    uint64_t walkedBytes = 0;
    uint32_t farChecks = 0;
    DataEndSource* growth = nullptr;
    uint32_t growthEnd = 0;
    // The data end at which the source was asked last without the data
    // having grown: asked again only once the walk starts anew.
    uint32_t askedAtEnd = 0;
};

// The common case of Next, inline: the header at `at` was decoded as the
// successor of the packet before, it is near its clock with no rate
// needed, and its own successor lies in the window and fits. That is the
// judgement Judge makes of such a packet, taken without a call; anything
// else (and nothing has changed until the packet is taken) goes the slow
// way.
inline bool PacketWalker::NextInWindow(WalkedPacket* packet) noexcept {
    const PacketHeader& h = cachedHeader;
    const int slot = slotOf[h.streamNumber & 0xFF];
    if (slot < 0 || at >= horizon) return false;
    Clock& c = clocks[slot];
    if (!c.known || (h.timestampMs <= c.ms ? c.ms - h.timestampMs > kBackMs : h.timestampMs - c.ms > kAheadMs)) {
        return false;
    }
    const uint32_t next = at + h.length;
    const uint32_t pos = stream->Position();
    if (next < pos || next >= rule.DataEnd() || rule.DataEnd() - next < kPacketHeaderV1Bytes) return false;
    const uint8_t* window = stream->Peek(next - pos + kPacketHeaderV1Bytes);
    if (window == nullptr || at < pos) return false;
    // The successor fits: a header that covers itself and ends in the data
    // (it starts inside the data, checked above), of a declared stream.
    PacketHeader successor;
    if (!DecodePacketHeader(window + (next - pos), kPacketHeaderV1Bytes, &successor) ||
        successor.length < successor.headerBytes || successor.length > rule.DataEnd() - next ||
        !IsDeclared(successor.streamNumber)) {
        return false;
    }
    if (gapBytes == 0 && at > c.offset) {
        rates[slot].bytes += at - c.offset;
        if (h.timestampMs > c.ms) rates[slot].ms += h.timestampMs - c.ms;
    }
    c = {true, h.timestampMs, at};
    packet->offset = at;
    packet->header = h;
    packet->gapFrom = gapFrom;
    packet->gapBytes = gapBytes;
    packet->gapSlots = gapSlots;
    packet->runsPastEnd = false;
    packet->frameMs = h.timestampMs;
    packet->isVideo = slot == videoSlot;
    packet->beginsFrame = false;
    gapFrom = 0;
    gapBytes = 0;
    gapSlots = 0;
    walkedBytes += h.length;
    stream->Consume(at + h.headerBytes - pos);  // the window holds it: Peek said so
    if (packet->isVideo) {
        // Where the video goes on, only a packet of several frames (form 3)
        // has a first frame stamped otherwise than the packet.
        const uint8_t* payload = window + (at - pos) + h.headerBytes;
        const uint32_t bytes = packet->PayloadBytes();
        if (!videoFollows || (bytes > 0 && payload[0] >> 6 == 3)) {
            const VideoPayloadStart f = DecodeVideoPayloadStart(
                payload, bytes < kVideoPayloadStartBytes ? bytes : kVideoPayloadStartBytes, h.timestampMs);
            packet->beginsFrame = videoFollows ? f.timestampMs != lastVideoMs : f.beginsFrame;
            packet->frameMs = f.timestampMs;
        } else {
            packet->beginsFrame = h.timestampMs != lastVideoMs;
        }
        lastVideoMs = h.timestampMs;
        videoFollows = true;
    }
    cachedHeader = successor;
    cachedAt = next;
    at = next;
    return true;
}

}  // namespace zurealread

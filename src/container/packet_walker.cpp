#include "container/packet_walker.h"

namespace zurealread {
namespace {

// Packets after a suspect (or a packet of a stream without a clock) that
// are looked at before the judgement is made with what they said.
constexpr uint32_t kLookaheadPackets = 32;
// The rate is trusted once this many bytes of packets lie behind it.
constexpr uint64_t kRateMinBytes = 0x4000;
// Checks of successors beyond the window granted before any window has
// been walked; one more is granted per window walked.
constexpr uint32_t kFarCheckGrant = 16;

uint32_t Saturated(uint64_t v) { return v > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(v); }

}  // namespace

void PacketWalker::SetRule(const PacketRule& r) noexcept {
    rule = r;
    AssignSlots();
}

void PacketWalker::SetStreams(int videoLow, int audioLow) noexcept {
    streamLow[0] = videoLow;
    streamLow[1] = audioLow;
    AssignSlots();
}

// A slot per declared low byte, and one per served stream the rule does
// not name (a rule that declares none accepts any). The clocks and rates
// start afresh.
void PacketWalker::AssignSlots() noexcept {
    for (int8_t& s : slotOf) s = -1;
    int used = 0;
    auto assign = [&](uint32_t low) {
        if (slotOf[low] < 0 && used < kMaxClocks) slotOf[low] = static_cast<int8_t>(used++);
        return static_cast<int>(slotOf[low]);
    };
    videoSlot = streamLow[0] >= 0 ? assign(uint32_t(streamLow[0]) & 0xFF) : -1;
    audioSlot = streamLow[1] >= 0 ? assign(uint32_t(streamLow[1]) & 0xFF) : -1;
    // Each declared number by its slot, so that Declared is one lookup; two
    // numbers that share a low byte (or more than the rule keeps whole)
    // leave it to the rule.
    anyDeclared = rule.StreamCount() == 0;
    declaredBySlot = true;
    for (int i = 0; i < kMaxClocks; ++i) slotNumber[i] = -1;
    for (uint32_t i = 0; i < rule.StreamCount(); ++i) {
        const uint16_t number = rule.StreamAt(i);
        const int slot = assign(number & 0xFF);
        if (slot < 0 || (slotNumber[slot] >= 0 && slotNumber[slot] != number)) declaredBySlot = false;
        if (slot >= 0) slotNumber[slot] = number;
    }
    if (rule.StreamCount() >= PacketRule::kMaxStreams) declaredBySlot = false;  // perhaps more than kept
    for (Clock& c : clocks) c = Clock();
    for (Rate& r : rates) r = Rate();
    cacheValid = false;
}

void PacketWalker::Forget() noexcept {
    for (Rate& r : rates) r = Rate();
    walkedBytes = 0;
    farChecks = 0;
}

void PacketWalker::StartAt(uint32_t offset, uint32_t stopAt) noexcept {
    at = offset;
    horizon = stopAt;
    searching = false;
    syncing = false;
    held = false;
    tail = false;
    resume = false;
    gapFrom = 0;
    gapBytes = 0;
    gapSlots = 0;
    earlyFrom = 0;
    earlyBytes = 0;
    askedAtEnd = 0;
    end = WalkEnd();
    endAtDataEnd = WalkEnd::Kind::Data;
    for (Clock& c : clocks) c = Clock();
    videoFollows = false;
    cacheValid = false;
}

void PacketWalker::SyncFrom(uint32_t offset, uint32_t searchBytes, uint32_t stopAt) noexcept {
    StartAt(offset, stopAt);
    searching = true;
    syncing = true;
    searchFrom = offset;
    syncEnd = Saturated(uint64_t(offset) + searchBytes);
}

void PacketWalker::ResumeAt(uint32_t offset) noexcept {
    at = offset;
    searching = false;
    syncing = false;
    held = false;
    tail = false;
    resume = false;
    end = WalkEnd();
    cacheValid = false;
}

// Whether the header at `offset` can be looked at from where the stream
// stands without a seek: it lies ahead, and the window can hold everything
// from here to its end (Ensure reads on to it, sequentially, as the walk
// would anyway).
bool PacketWalker::InReach(uint32_t offset) const noexcept {
    const uint32_t pos = stream->Position();
    return offset >= pos && offset - pos <= stream->Capacity() - kPacketHeaderV1Bytes;
}

// The end the walker knows is reached: asks the source how far the file
// reaches now (no more than the DATA chunk's size allows). Grown, the data
// end there, and a search that the old end cut short begins again where it
// began, at the place a packet was expected: the packet that was cut may be
// whole now.
bool PacketWalker::DataGrew() noexcept {
    if (growth == nullptr || rule.DataEnd() >= growthEnd || rule.DataEnd() == askedAtEnd) return false;
    const uint32_t now = growth->DataEndNow(rule.DataEnd());
    const uint32_t end = now < growthEnd ? now : growthEnd;
    if (end <= rule.DataEnd()) {
        // Once per walk at an end that did not move; a wait that a stop
        // request ended decided nothing (the walk stops, see GrowthStopped).
        if (!Stopping()) askedAtEnd = rule.DataEnd();
        return false;
    }
    rule.SetRange(rule.FirstPacket(), end);
    if (searching && !syncing) {
        at = searchFrom;
        searching = false;
        held = false;
        tail = false;
    }
    cacheValid = false;
    return true;
}

// A stop request came while the source waited for the file to grow: the
// walk stops there, to go on from the same place if asked again.
bool PacketWalker::GrowthStopped() noexcept {
    if (growth == nullptr || !Stopping()) return false;
    end.kind = WalkEnd::Kind::Stopped;
    return true;
}

// A search passes over the bytes the window holds that can begin neither a
// packet header (a version word of 0 or 1) nor the header of the chunk
// after the packets, without looking at each as a header. True when `at`
// moved.
bool PacketWalker::SkipToCandidate(uint32_t limit) noexcept {
    if (!MoveTo(at)) return false;
    const uint32_t held = stream->Buffered();
    const uint32_t stopAt = syncing && syncEnd < limit ? syncEnd : limit;
    if (held < 2 || stopAt <= at) return false;
    const uint32_t n = held - 1 < stopAt - at ? held - 1 : stopAt - at;
    const uint8_t* p = stream->Peek(n + 1);
    uint32_t i = 0;
    while (i < n && !(p[i] == 0 && p[i + 1] <= 1) && !MayBeginChunk(p[i])) ++i;
    if (i == 0) return false;
    at += i;
    return true;
}

// Whether the window holds the header at `offset` already (no read needed).
bool PacketWalker::InWindow(uint32_t offset) const noexcept {
    const uint32_t pos = stream->Position();
    return offset >= pos && offset - pos <= stream->Buffered() && stream->Buffered() - (offset - pos) >= kPacketHeaderV1Bytes;
}

bool PacketWalker::MayReadFar() noexcept {
    if (farChecks >= kFarCheckGrant + walkedBytes / kStreamWindowBytes) return false;
    ++farChecks;
    return true;
}

// Forward moves go through Skip, which reads on from the window's end
// without a seek; backward ones (a search's next offset, after a look
// ahead) reposition.
// A Skip that fails (after a read that failed, the stream is overrun until
// a Seek) is followed by the Seek that recovers it.
bool PacketWalker::MoveTo(uint32_t offset) noexcept {
    const uint32_t pos = stream->Position();
    return (offset >= pos && stream->Skip(offset - pos)) || stream->Seek(offset);
}

// Decodes the header at `offset`: Done for a header (version 0 or 1),
// Malformed for bytes that are none, Unreadable when the bytes are not
// there (a read that failed, or the end of the file). The header's bytes are read
// even where they run past the data end: a header that begins before it
// may be the last packet's, cut short.
Status PacketWalker::HeaderAt(uint32_t offset, PacketHeader* header) noexcept {
    if (!MoveTo(offset)) return Status::Unreadable;
    const uint8_t* p = stream->Peek(kPacketHeaderV1Bytes);
    if (p == nullptr && stream->Ensure(kPacketHeaderV1Bytes)) p = stream->Peek(kPacketHeaderV1Bytes);
    if (p != nullptr) {
        return DecodePacketHeader(p, kPacketHeaderV1Bytes, header) ? Status::Done : Status::Malformed;
    }
    // Near the end of the file: the version first, since a version-0
    // header may be the file's last 12 bytes.
    uint8_t bytes[kPacketHeaderV1Bytes];
    if (!stream->Read(bytes, 2)) return Status::Unreadable;
    const uint32_t version = uint32_t(bytes[0]) << 8 | bytes[1];
    if (version > 1) return Status::Malformed;
    const uint32_t length = version == 1 ? kPacketHeaderV1Bytes : kPacketHeaderV0Bytes;
    if (!stream->Read(bytes + 2, length - 2)) return Status::Unreadable;
    return DecodePacketHeader(bytes, length, header) ? Status::Done : Status::Malformed;
}

// Decodes the header at `offset` without moving the stream when it is in
// reach; otherwise through HeaderAt, which moves it.
Status PacketWalker::HeaderAhead(uint32_t offset, PacketHeader* header) noexcept {
    if (InReach(offset)) {
        // Ensure fails only where the file (or a read) ends first: then the
        // window holds all there is, a version-0 header at the very end.
        const uint32_t into = offset - stream->Position();
        uint32_t n = kPacketHeaderV1Bytes;
        if (!stream->Ensure(into + n)) {
            n = kPacketHeaderV0Bytes;
            if (!stream->Ensure(into + n)) return Status::Unreadable;
        }
        return DecodePacketHeader(stream->Peek(into + n) + into, n, header) ? Status::Done
                                                                           : Status::Malformed;
    }
    return HeaderAt(offset, header);
}

// Whether a packet's successor fits: the data end at `offset` (AtEnd), the
// next chunk's header, or a header that fits there and names a declared
// stream, or an undeclared one followed by such a header (when
// undeclaredToo). Out of reach the check is rationed when `rationed`:
// Unknown once the ration is spent, and where the bytes cannot be read.
PacketWalker::Successor PacketWalker::SuccessorAt(uint32_t offset, bool rationed, bool undeclaredToo) noexcept {
    // Too close to the data end for a header: whatever lies there ends the
    // data (cleanly, or inside a header cut short).
    if (offset > rule.DataEnd()) return Successor::DoesNotFit;
    if (rule.DataEnd() - offset < kPacketHeaderV0Bytes) return Successor::AtEnd;
    if (rationed && !InReach(offset) && !MayReadFar()) return Successor::Unknown;
    PacketHeader next;
    const Status got = HeaderAhead(offset, &next);
    if (got == Status::Unreadable) return Successor::Unknown;
    if (got != Status::Done) return ChunkAt(offset) ? Successor::Fits : Successor::DoesNotFit;
    // A packet cut short by the data end is a successor too.
    if (!Fits(next, offset) && (next.length < next.headerBytes || offset < rule.FirstPacket())) {
        return Successor::DoesNotFit;
    }
    if (IsDeclared(next.streamNumber)) {
        if (Fits(next, offset)) {
            // The next Next reads this header: it need not decode it again.
            cacheValid = true;
            cachedAt = offset;
            cachedHeader = next;
        }
        return Successor::Fits;
    }
    // A packet of an undeclared stream counts when a declared one follows it.
    if (!undeclaredToo || !Fits(next, offset)) return Successor::DoesNotFit;
    const Successor after = SuccessorAt(offset + next.length, rationed, false);
    return after == Successor::AtEnd ? Successor::Fits : after;
}

// The header of the chunk after the packets at `offset` (where the DATA
// chunk's size could not be trusted, the data end there): a DATA tag, or
// the tag of a chunk that follows DATA in this format with a size that
// keeps it inside the data. A packet header begins with a 0x00 byte, which
// no tag has.
bool PacketWalker::ChunkAt(uint32_t offset) noexcept {
    constexpr uint32_t kChunkHeaderBytes = 8;
    if (rule.DataEnd() - offset < kChunkHeaderBytes || !InReach(offset)) return false;
    if (const uint8_t* first = stream->Peek(offset - stream->Position() + 1)) {
        if (!MayBeginChunk(first[offset - stream->Position()])) return false;
    }
    const uint32_t into = offset - stream->Position();
    if (!stream->Ensure(into + kChunkHeaderBytes)) return false;
    const uint8_t* p = stream->Peek(into + kChunkHeaderBytes) + into;
    const uint32_t tag = uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
    const uint32_t size = uint32_t(p[4]) << 24 | uint32_t(p[5]) << 16 | uint32_t(p[6]) << 8 | p[7];
    constexpr uint32_t kData = 0x44415441;  // "DATA"
    constexpr uint32_t kFollowers[] = {
        0x494E4458,  // "INDX"
        0x524D4D44,  // "RMMD": metadata
        0x524A4D44,  // "RJMD"
        0x434F4E54,  // "CONT"
    };
    if (tag == kData) return true;
    for (const uint32_t t : kFollowers) {
        if (tag == t) return size >= kChunkHeaderBytes && size <= rule.DataEnd() - offset;
    }
    return false;
}

bool PacketWalker::Near(const Clock& c, uint32_t offset, uint32_t ms) const noexcept {
    if (ms <= c.ms) return c.ms - ms <= kBackMs;
    const uint32_t ahead = ms - c.ms;
    if (ahead <= kAheadMs) return true;
    if (offset <= c.offset) return false;
    // Twice what the bytes since the clock take to play, at the fastest
    // rate a stream has shown (ms per KB, so that nothing overflows).
    uint64_t msPerKb = 0;
    for (const Rate& r : rates) {
        if (r.bytes < kRateMinBytes) continue;
        const uint64_t v = (r.ms << 10) / r.bytes;
        if (v > msPerKb) msPerKb = v;
    }
    if (msPerKb > UINT32_MAX) msPerKb = UINT32_MAX;
    const uint64_t allowance = kAheadMs + ((2 * uint64_t(offset - c.offset) * msPerKb) >> 10);
    return ahead <= allowance;
}

void PacketWalker::Trust(int slot, uint32_t offset, uint32_t ms, bool follows) noexcept {
    Clock& c = clocks[slot];
    if (follows && c.known && offset > c.offset) {
        rates[slot].bytes += offset - c.offset;
        if (ms > c.ms) rates[slot].ms += ms - c.ms;
    }
    c = {true, ms, offset};
}

PacketWalker::Verdict PacketWalker::Judge(uint32_t offset, const PacketHeader& h, bool searched) noexcept {
    if (!IsDeclared(h.streamNumber)) {
        // A stream the file does not declare: a packet of it is legal, and
        // passed over whole, when what follows it is a packet too.
        const Successor s = SuccessorAt(offset + h.length, searched);
        return s == Successor::Fits || (s == Successor::Unknown && !searched) ? Verdict::PassOver
                                                                            : Verdict::NoPacket;
    }
    const int slot = Slot(h.streamNumber);
    if (slot >= 0) {
        const Clock& c = clocks[slot];
        if (!c.known || !Near(c, offset, h.timestampMs)) return Confirm(offset, h, slot, searched);
    }
    // Near its clock, it still needs a successor that fits: a header whose
    // length or timestamp bytes came from elsewhere may be near by chance.
    // Where its bytes cannot be read, the walk finds out when it gets there.
    const Successor next = SuccessorAt(offset + h.length, searched);
    if (next == Successor::DoesNotFit) return searched ? Verdict::NoPacket : Verdict::Unfollowed;
    if (next == Successor::Unknown && searched) return Verdict::NoPacket;
    if (next == Successor::AtEnd && searched) return Verdict::Tail;
    judgedFollows = !searched && gapBytes == 0;
    return Verdict::Trust;
}

// A packet whose stream has no clock, or that is not near its clock: the
// packets after it decide. Each header must fit where the one before it
// ends, up to the next packet of the candidate's stream. That one, near
// the candidate, confirms it: two packets that agree make a new time base.
// Near the old clock instead, or earlier than the candidate (which is then
// stamped ahead of its stream), it says the candidate is out of line.
// Later than the candidate by more than it can tell, it says nothing (a
// stream whose packets lie far apart in time), and neither does a walk
// that ends before one comes. A packet without a clock looks only inside
// the window; a suspect may look beyond it, as far as the ration allows.
PacketWalker::Verdict PacketWalker::Confirm(uint32_t offset, const PacketHeader& h, int slot,
                                            bool searched) noexcept {
    const uint32_t next = offset + h.length;
    const Successor first = SuccessorAt(next, searched);
    if (first == Successor::DoesNotFit) return clocks[slot].known || searched ? Verdict::NoPacket : Verdict::Unfollowed;
    if (first == Successor::Unknown && searched) return Verdict::NoPacket;
    if (first == Successor::AtEnd && searched) return Verdict::Tail;
    judgedFollows = false;
    return LookAhead(next, offset, h, slot);
}

// The look ahead of Confirm from `next` on, for the candidate `h` at
// `offset`: Trust, or Damage when a packet of its stream says it is out of
// line.
PacketWalker::Verdict PacketWalker::LookAhead(uint32_t next, uint32_t offset, const PacketHeader& h,
                                              int slot) noexcept {
    const Clock old = clocks[slot];
    const Clock candidate{true, h.timestampMs, offset};
    for (uint32_t k = 0; k < kLookaheadPackets; ++k) {
        if (next >= rule.DataEnd() || rule.DataEnd() - next < kPacketHeaderV0Bytes) break;
        // Without a clock only what the window holds already is looked at:
        // the first packets of every walk (each seek's) pay no read for it.
        if (!old.known ? !InWindow(next) : !InReach(next) && !MayReadFar()) break;
        PacketHeader x;
        if (HeaderAhead(next, &x) != Status::Done || !Fits(x, next)) break;
        if (Slot(x.streamNumber) == slot && IsDeclared(x.streamNumber)) {
            if (!Near(candidate, next, x.timestampMs) &&
                ((old.known && Near(old, next, x.timestampMs)) || x.timestampMs < candidate.ms)) {
                return Verdict::Damage;
            }
            break;
        }
        next += x.length;
    }
    return Verdict::Trust;
}

void PacketWalker::Damage(uint32_t from, uint32_t bytes, uint8_t slots) noexcept {
    if (bytes == 0) return;
    if (gapBytes == 0) gapFrom = from;
    gapBytes = Saturated(uint64_t(gapBytes) + bytes);
    gapSlots |= slots;
    if ((slots & 1) != 0) videoFollows = false;
}

bool PacketWalker::Yield(uint32_t offset, const PacketHeader& h, bool cut, WalkedPacket* packet) noexcept {
    packet->offset = offset;
    packet->header = h;
    packet->gapFrom = gapFrom;
    packet->gapBytes = gapBytes;
    packet->gapSlots = gapSlots;
    packet->runsPastEnd = cut;
    packet->isVideo = false;
    packet->beginsFrame = false;
    packet->frameMs = h.timestampMs;
    walkedBytes += h.length;
    const int slot = Slot(h.streamNumber);
    if (slot >= 0) Trust(slot, offset, h.timestampMs, judgedFollows);
    judgedFollows = false;
    gapFrom = 0;
    gapBytes = 0;
    gapSlots = 0;
    at = cut ? rule.DataEnd() : offset + h.length;
    if (cut) endAtDataEnd = WalkEnd::Kind::InsidePacket;
    const uint32_t payloadStart = offset + h.headerBytes;
    if (!MoveTo(payloadStart)) return true;  // the caller's first read fails there
    if (videoSlot >= 0 && Slot(h.streamNumber) == videoSlot) {
        // Whether it begins a frame: where the video goes on, wherever its
        // timestamp differs from the packet before; elsewhere (where a walk
        // began, after damage) only if its payload says so, since a piece
        // of a frame met first is no frame.
        const uint32_t payload = packet->PayloadBytes();
        const uint32_t n = payload < kVideoPayloadStartBytes ? payload : kVideoPayloadStartBytes;
        uint8_t head[kVideoPayloadStartBytes];
        const uint8_t* p = stream->Peek(n);
        uint32_t got = n;
        if (p == nullptr) {
            got = stream->Read(head, n) ? n : 0;
            p = head;
            if (!stream->Seek(payloadStart)) got = 0;
        }
        const VideoPayloadStart f = DecodeVideoPayloadStart(p, got, h.timestampMs);
        packet->isVideo = true;
        packet->beginsFrame = videoFollows ? f.timestampMs != lastVideoMs : f.beginsFrame;
        packet->frameMs = f.timestampMs;
        lastVideoMs = h.timestampMs;
        videoFollows = true;
    }
    return true;
}

// A search that reaches the end finds the data ending early: what it
// passed over to damageEnd is told apart from the damage before it.
bool PacketWalker::Finish(WalkEnd::Kind kind, uint32_t damageEnd) noexcept {
    if (searching && !syncing && damageEnd > searchFrom && earlyBytes == 0) {
        earlyFrom = searchFrom;
        earlyBytes = damageEnd - searchFrom;
    }
    searching = false;
    end.kind = kind;
    end.gapFrom = gapFrom;
    end.gapBytes = gapBytes;
    end.earlyFrom = earlyFrom;
    end.earlyBytes = earlyBytes;
    earlyFrom = 0;
    earlyBytes = 0;
    gapBytes = 0;
    gapFrom = 0;
    gapSlots = 0;
    return false;
}

// The bytes left at `offset`, too few for the header they begin, are no
// packet's start: a version other than 0 and 1, or a length below the
// header's own size. A muxer may end its DATA chunk with such bytes.
bool PacketWalker::EndIsNoPacket(uint32_t offset) noexcept {
    const uint32_t left = rule.DataEnd() - offset;
    uint8_t bytes[kPacketHeaderV0Bytes] = {};
    const uint32_t n = left < kPacketHeaderV0Bytes ? left : kPacketHeaderV0Bytes;
    if (!MoveTo(offset) || !stream->Read(bytes, n)) return false;
    const uint32_t version = uint32_t(bytes[0]) << 8 | bytes[1];
    if (n >= 2 && version > 1) return true;
    const uint32_t length = uint32_t(bytes[2]) << 8 | bytes[3];
    return n >= 4 && length < (version == 1 ? kPacketHeaderV1Bytes : kPacketHeaderV0Bytes);
}

// A header that fits at a boundary but whose successor does not (or that
// runs past the data end) is held while the bytes after it are searched:
// if the next packet found begins at or after its end, or none is found
// at all, its bytes were its own and it goes first (a packet just before
// damage, the last packet before bytes that are none); if one begins
// inside it, it was no packet. One that runs past the data end goes only
// when nothing follows it. The walk then goes on at resumeAt.
bool PacketWalker::YieldHeld(uint32_t resumeOffset, WalkedPacket* packet) noexcept {
    held = false;
    searching = false;
    syncing = false;
    tail = false;
    resume = !heldCut;
    resumeAt = resumeOffset;
    judgedFollows = false;
    return Yield(heldAt, heldHeader, heldCut, packet);
}

// The search has found a packet at `offset` (the verdict for it): the held
// header goes first if its bytes were its own, else what was searched is
// damage and the packet is yielded or passed over.
bool PacketWalker::Found(uint32_t offset, const PacketHeader& h, Verdict v, WalkedPacket* packet) noexcept {
    if (held && !heldCut && offset >= heldAt + heldHeader.length) {
        // A held header of a stream without a clock has had no look ahead
        // (its successor did not fit): the packets from the one found on
        // give it.
        const int slot = Slot(heldHeader.streamNumber);
        if (slot < 0 || clocks[slot].known || LookAhead(offset, heldAt, heldHeader, slot) == Verdict::Trust) {
            return YieldHeld(offset, packet);
        }
    }
    held = false;
    tail = false;
    if (!syncing) Damage(searchFrom, offset - searchFrom, 3);
    walkedBytes += offset - searchFrom;
    searching = false;
    syncing = false;
    at = offset;
    if (v == Verdict::Trust) return Yield(offset, h, false, packet);
    if (v == Verdict::Damage) Damage(offset, h.length, ServedBits(Slot(h.streamNumber)));
    walkedBytes += h.length;
    at = offset + h.length;
    return false;
}

// A search reached the data end (or the place where they end early, at
// `endAt`) without finding a packet it trusts outright: a candidate whose
// successor is the data end, the weakest of finds, is taken now unless it
// lies inside the held header; else the held header goes (see YieldHeld);
// else what was searched is damage.
bool PacketWalker::SearchEnds(uint32_t endAt, WalkedPacket* packet) noexcept {
    // A candidate inside the held header's extent is weaker than that
    // header, which lay where a packet was expected.
    if (tail && held && tailAt - heldAt < heldHeader.length) tail = false;
    if (tail) {
        judgedFollows = false;
        if (Found(tailAt, tailHeader, Verdict::Trust, packet)) return true;
    }
    if (held && (!heldCut || endAt >= rule.DataEnd())) return YieldHeld(endAt, packet);
    return Finish(WalkEnd::Kind::Data, endAt >= rule.DataEnd() ? rule.DataEnd() : endAt);
}

bool PacketWalker::NextSlowly(WalkedPacket* packet) noexcept {
    if (end.kind != WalkEnd::Kind::None) {
        if (end.kind != WalkEnd::Kind::Stopped) return false;
        end = WalkEnd();
    }
    for (;;) {
        if (stop != nullptr && stop->load(std::memory_order_relaxed)) {
            end.kind = WalkEnd::Kind::Stopped;
            return false;
        }
        const uint32_t dataEnd = rule.DataEnd();
        const uint32_t limit = horizon < dataEnd ? horizon : dataEnd;
        if (resume && !searching) {
            // Back after a held packet: what lies between its end and the
            // packet the search found is damage.
            resume = false;
            if (resumeAt > at) {
                if (resumeAt >= dataEnd) {
                    // Nothing followed it: the data end early after it.
                    earlyFrom = at;
                    earlyBytes = dataEnd - at;
                } else {
                    Damage(at, resumeAt - at, 3);
                }
                walkedBytes += resumeAt - at;
                at = resumeAt;
            }
        }
        if (syncing && at >= syncEnd) return Finish(WalkEnd::Kind::Horizon, at);
        // Where the data end for now (the one place that decides it): a
        // file still being written may have grown since.
        if (at >= limit) {
            if (at < dataEnd) return Finish(WalkEnd::Kind::Horizon, limit);
            if (DataGrew()) continue;
            if (GrowthStopped()) return false;
            if (searching) {
                if (SearchEnds(dataEnd, packet)) return true;
                if (end.kind != WalkEnd::Kind::None) return false;
                continue;
            }
            return Finish(endAtDataEnd, dataEnd);
        }
        if (dataEnd - at < kPacketHeaderV0Bytes && DataGrew()) continue;
        if (dataEnd - at < kPacketHeaderV0Bytes && GrowthStopped()) return false;
        if (dataEnd - at < kPacketHeaderV0Bytes) {
            // No header fits in what is left; a search is over.
            if (searching) {
                at = dataEnd;
                continue;
            }
            // A muxer may end its DATA chunk with a few bytes that are no
            // packet's start; anything else begins a header cut short.
            if (EndIsNoPacket(at)) return Finish(WalkEnd::Kind::Data, at);
        }
        if (searching && SkipToCandidate(limit)) continue;
        PacketHeader h;
        Status got;
        if (cacheValid && cachedAt == at && !searching) {
            // Decoded already, as the successor of the packet before.
            h = cachedHeader;
            got = Status::Done;
        } else {
            got = HeaderAt(at, &h);
        }
        cacheValid = false;
        if (got == Status::Unreadable) {
            if (stop != nullptr && stop->load(std::memory_order_relaxed)) {
                end.kind = WalkEnd::Kind::Stopped;
                return false;
            }
            // The file ends here. Before the data end, with room for a
            // header, the bytes should be there: the data end early, and
            // what was not read is passed over. With less room, a header
            // was begun and cut short.
            if (dataEnd == UINT32_MAX) {
                // No data end known: the end of the file is the end.
                if (!searching) return Finish(WalkEnd::Kind::Data, at);
                if (SearchEnds(at, packet)) return true;
                if (end.kind != WalkEnd::Kind::None) return false;
                continue;
            }
            if (!searching && dataEnd - at < kPacketHeaderV0Bytes) {
                return Finish(WalkEnd::Kind::InsidePacket, at);
            }
            if (!searching) {
                searching = true;
                searchFrom = at;
            }
            if (SearchEnds(dataEnd, packet)) return true;
            if (end.kind != WalkEnd::Kind::None) return false;
            continue;
        }
        const bool fits = got == Status::Done && Fits(h, at);
        // The next chunk's header: the packets end here.
        if (got == Status::Malformed && ChunkAt(at)) {
            if (!searching) return Finish(WalkEnd::Kind::Data, at);
            if (SearchEnds(at, packet)) return true;
            if (end.kind != WalkEnd::Kind::None) return false;
            continue;
        }
        if (!searching) {
            Verdict v = Verdict::NoPacket;
            if (fits) {
                v = Judge(at, h, false);
                if (v == Verdict::Trust) return Yield(at, h, false, packet);
                if (v == Verdict::PassOver || v == Verdict::Damage) {
                    if (v == Verdict::Damage) Damage(at, h.length, ServedBits(Slot(h.streamNumber)));
                    walkedBytes += h.length;
                    at += h.length;
                    continue;
                }
            }
            // No packet where the one before it said: damage from here on,
            // unless this header is held (see YieldHeld).
            const bool cut = got == Status::Done && !fits && h.length >= h.headerBytes &&
                             at >= rule.FirstPacket() && IsDeclared(h.streamNumber);
            held = v == Verdict::Unfollowed || cut;
            heldCut = cut;
            heldAt = at;
            heldHeader = h;
            tail = false;
            searching = true;
            searchFrom = at;
            ++at;
            continue;
        }
        // A search takes only packets of declared streams: in bytes of
        // unknown meaning, an undeclared number is one more sign of noise.
        if (fits && IsDeclared(h.streamNumber)) {
            const Verdict v = Judge(at, h, true);
            if (v == Verdict::Tail) {
                if (!tail) {
                    tail = true;
                    tailAt = at;
                    tailHeader = h;
                }
            } else if (v != Verdict::NoPacket && v != Verdict::Unfollowed) {
                if (Found(at, h, v, packet)) return true;
                continue;
            }
        }
        ++at;
    }
}

}  // namespace zurealread

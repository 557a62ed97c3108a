#include "container/data_scanner.h"

#include "io/byte_cursor.h"
#include "tracks/real_audio_track.h"
#include "tracks/real_video_track.h"

namespace zurealread {
namespace {

constexpr uint32_t kDataTag = 0x44415441;  // "DATA"
// How far the video may run ahead of a seek's landing while the audio
// written beside it is still stamped no later than the landing.
constexpr uint32_t kAudioSkewMs = 2000;

}  // namespace

// The payload of one packet. Every read is checked against what the packet
// length leaves, so a field or an entry that claims more than the packet
// holds is noticed before anything is handed over ("overrun"), and the
// packet's end stays where its length puts it. A failed read of the stream
// itself is told apart: it ends the scan.
class DataScanner::Payload {
public:
    Payload(BufferedStream& s, uint32_t length) : stream(s), left(length) {}

    uint32_t Left() const { return left; }
    bool StreamFailed() const { return failed; }

    bool U8(uint8_t& value) {
        if (left < 1) return false;
        if (!stream.ReadU8(value)) return Fail();
        left -= 1;
        return true;
    }
    bool U16(uint16_t& value) {
        if (left < 2) return false;
        if (!stream.ReadU16(value)) return Fail();
        left -= 2;
        return true;
    }
    bool Skip(uint32_t n) {
        if (n > left) return false;
        if (!stream.Skip(n)) return Fail();
        left -= n;
        return true;
    }
    // Number field: a 16-bit word v; with bit 14 set the value is v & 0x3FFF
    // in 2 bytes, otherwise (v & 0x3FFF) << 16 plus the next word, 4 bytes.
    // Bit 15 means nothing to us.
    bool Number(uint32_t& value) {
        uint16_t v = 0;
        if (!U16(v)) return false;
        if ((v & 0x4000) != 0) {
            value = v & 0x3FFFu;
            return true;
        }
        uint16_t low = 0;
        if (!U16(low)) return false;
        value = uint32_t(v & 0x3FFF) << 16 | low;
        return true;
    }

private:
    bool Fail() {
        failed = true;
        return false;
    }

    BufferedStream& stream;
    uint32_t left;
    bool failed = false;
};

DataScanner::DataScanner() noexcept = default;

DataScanner::~DataScanner() { Close(); }

bool DataScanner::Init(const uint16_t* name, const FileOperations* ops,
                       std::unique_ptr<RealTrack>* served, int32_t count,
                       uint32_t dataOffset) noexcept {
    Close();
    if (ops == nullptr || ops->open == nullptr || served == nullptr || count <= 0 || count > 2 ||
        dataOffset == 0) {
        return false;
    }
    fileOperations = ops;
    handle = ops->open(name, OPEN_MODE_SCANNER);
    if (handle == nullptr) return false;
    tracks = served;
    trackCount = count;
    stream.SetCancelFlag(&stopFlag);
    if (!stream.Init(handle, ops, dataOffset, kStreamWindowBytes)) return false;
    // DATA chunk header: tag, size (unused: the parser has judged it, and
    // the reader hands the end it found to SetPacketRule), object version;
    // version 0 adds the packet count and the offset of the next DATA
    // header, neither of which we follow.
    uint32_t tag = 0;
    uint32_t size = 0;
    uint16_t version = 0;
    if (!stream.ReadU32(tag) || tag != kDataTag || !stream.ReadU32(size) ||
        !stream.ReadU16(version)) {
        return false;
    }
    if (version == 0) {
        uint32_t packetCount = 0;
        uint32_t nextHeader = 0;
        if (!stream.ReadU32(packetCount) || !stream.ReadU32(nextHeader)) return false;
    }
    firstPacketOffset = stream.Position();
    rule = PacketRule();
    rule.SetRange(firstPacketOffset, UINT32_MAX);
    keyFrames.Clear();
    locatorConfigured = false;
    walker.Bind(&stream, &stopFlag);
    walker.SetRule(rule);
    walker.Forget();
    int videoLow = PacketWalker::kNoStream;
    int audioLow = PacketWalker::kNoStream;
    for (int32_t i = 0; i < trackCount; ++i) {
        const RealTrack* t = tracks[i].get();
        if (t != nullptr) (t->isVideo ? videoLow : audioLow) = t->streamNumber;
    }
    walker.SetStreams(videoLow, audioLow);
    walker.StartAt(firstPacketOffset);
    videoFrom = 0;
    recentAudioCount = 0;
    scanEnded.store(false, std::memory_order_relaxed);
    for (int32_t i = 0; i < trackCount; ++i) throttle.Seat(i, tracks[i].get());
    return true;
}

bool DataScanner::Start(bool stopOnly) noexcept {
    Stop();
    if (stopOnly) return true;
    stopFlag.store(false, std::memory_order_relaxed);
    throttle.ThreadStarting();
    awaitingGrowth.store(false, std::memory_order_relaxed);
    growthWake.Clear();
    if (!thread.Start(&DataScanner::ScanLoop, this)) {
        throttle.ThreadJoined();
        return false;
    }
    return true;
}

void DataScanner::Stop() noexcept {
    if (!thread.Running()) return;
    stopFlag.store(true, std::memory_order_relaxed);
    throttle.Wake();  // a throttle pass in progress ends now
    growthWake.Set();  // and so does a wait for the file to grow
    thread.Join();
    throttle.ThreadJoined();
    // Repositioning and preview reads run on this thread from here on; they
    // may retry a host's CALLBACK_RETRY as usual.
    stopFlag.store(false, std::memory_order_relaxed);
}

void DataScanner::Close() noexcept {
    Stop();
    stream.Release();
    if (handle != nullptr) {
        if (fileOperations != nullptr && fileOperations->close != nullptr) {
            fileOperations->close(handle);
        }
        handle = nullptr;
    }
}

// The walker goes on from `offset` with the rate it has learnt; the clocks
// of the place it left mean nothing here.
void DataScanner::Reposition(uint32_t offset) noexcept {
    walker.StartAt(offset);
    recentAudioCount = 0;
    videoNeedsFrameStart = false;
    scanEnded.store(false, std::memory_order_relaxed);
}

uint32_t DataScanner::PrepareSeek(uint32_t targetMs, uint32_t landingMs) noexcept {
    RealVideoTrack* video = nullptr;
    RealAudioTrack* audio = nullptr;
    for (int32_t i = 0; i < trackCount; ++i) {
        RealTrack* t = tracks[i].get();
        if (t == nullptr) continue;
        if (t->isVideo) {
            video = static_cast<RealVideoTrack*>(t);
        } else {
            audio = static_cast<RealAudioTrack*>(t);
        }
    }
    if (!locatorConfigured) {
        SeekStreams served;
        served.video = video;
        served.audio = audio;
        served.audioFromKeyPackets = audio != nullptr && audio->QueuesFromKeyPackets();
        locator.Configure(served, rule);
        locatorConfigured = true;
    }
    SeekLanding landing;
    if (handle == nullptr || !locator.Locate(walker, keyFrames, targetMs, landingMs, &landing)) {
        landing = SeekLanding();
        landing.startOffset = firstPacketOffset;
        landing.landingMs = landingMs == kNoTimestamp ? targetMs : landingMs;
    }
    videoFrom = landing.videoFrom;
    if (audio != nullptr) audio->HoldUntil(landing.landingMs);
    heldAudio = video != nullptr ? audio : nullptr;
    holdLandingMs = landing.landingMs;
    Reposition(landing.startOffset);
    return landing.landingMs;
}

// The audio this scanner holds back for a seek's landing learns from the
// video it scans with it: first that the landing key frame is queued, then
// whether the video has gone past the landing by more than the skew between
// the streams without the audio's timestamps having done so.
void DataScanner::FollowLanding(uint32_t videoMs) noexcept {
    heldAudio->NoteLandingQueued();
    if (videoMs > holdLandingMs && videoMs - holdLandingMs > kAudioSkewMs) {
        heldAudio->EndHold();
        heldAudio = nullptr;
    }
}

bool DataScanner::RestartAtFirstPacket() noexcept {
    if (handle == nullptr) return false;
    videoFrom = 0;
    heldAudio = nullptr;
    Reposition(firstPacketOffset);
    return true;
}

// A key frame's map entry begins at the latest audio start stamped no later
// than the frame, when that lies before the frame's first packet.
void DataScanner::NoteKeyFrame(uint32_t timestampMs, uint32_t packetStart) noexcept {
    uint32_t offset = packetStart;
    for (uint32_t k = 0; k < recentAudioCount && k < kRecentAudio; ++k) {
        const KeyFrameMap::Entry& a = recentAudio[(recentAudioCount - 1 - k) % kRecentAudio];
        if (a.timestampMs <= timestampMs) {
            if (a.offset < offset) offset = a.offset;
            break;
        }
    }
    keyFrames.Note(timestampMs, offset);
}

void DataScanner::NoteAudioStart(uint32_t timestampMs, uint32_t packetStart) noexcept {
    recentAudio[recentAudioCount % kRecentAudio] = {timestampMs, packetStart};
    ++recentAudioCount;
}

int DataScanner::ServedSlot(const RealTrack* track) const noexcept {
    if (track == nullptr) return -1;
    for (int32_t i = 0; i < trackCount; ++i) {
        if (tracks[i].get() == track) return i;
    }
    return -1;
}

RealTrack* DataScanner::TrackForStream(uint32_t streamNumber) const noexcept {
    for (int32_t i = 0; i < trackCount; ++i) {
        RealTrack* t = tracks[i].get();
        if (t != nullptr && t->streamNumber == (streamNumber & 0xFF)) return t;
    }
    return nullptr;
}

// One packet, as the walker hands it over (packet_walker.h says which
// packets it trusts and what it passes over): its contents go to the served
// track its stream number selects; packets of other streams are passed
// over by their length. What the walker passed over before it is damage:
// counted once, however often a seek brings the scan back over it, and
// the tracks are told, since packets of theirs may be missing. A packet
// that runs past the data end, the last one of a file cut short or still
// being written, is handed over as far as it goes, and the report says
// the data end inside it.
bool DataScanner::ReadPacket() noexcept {
    if (scanEnded.load(std::memory_order_relaxed)) return false;
    WalkedPacket p;
    if (!walker.Next(&p)) {
        const WalkEnd& e = walker.Ended();
        if (e.kind == WalkEnd::Kind::Stopped) return false;
        NoteDamage(e.gapFrom, e.gapBytes);
        NoteEndedEarly(e.earlyFrom, e.earlyBytes);
        if (e.kind == WalkEnd::Kind::InsidePacket) endedInsidePacket.store(1, std::memory_order_relaxed);
        scanEnded.store(true, std::memory_order_relaxed);
        return false;
    }
    if (p.gapBytes > 0) {
        NoteDamage(p.gapFrom, p.gapBytes);
        TellTracksOfGap(p.gapSlots);
    }
    if (p.runsPastEnd) endedInsidePacket.store(1, std::memory_order_relaxed);
    NoteGoodPacket(p.offset, p.header.timestampMs);
    const PacketHeader& h = p.header;
    Payload payload(stream, p.PayloadBytes());
    RealTrack* track = TrackForStream(h.streamNumber);
    bool ok = true;
    if (track != nullptr && track->isVideo) {
        bool take = p.offset >= videoFrom;  // before a seek's landing key frame: not queued
        if (take && videoNeedsFrameStart) {
            take = p.beginsFrame;
            videoNeedsFrameStart = !take;
        }
        if (take) {
            videoFrom = 0;
            ok = ScanVideoPayload(track, h.timestampMs, h.flags, payload);
            if (payloadDamageBytes > 0) {
                NoteDamage(payloadDamageAt, payloadDamageBytes);
                TellTracksOfGap(1);
                payloadDamageBytes = 0;
            }
            if (p.beginsFrame && (h.flags & kPacketKeyFlag) != 0) NoteKeyFrame(p.frameMs, p.offset);
            if (heldAudio != nullptr) FollowLanding(h.timestampMs);
        }
    } else if (track != nullptr) {
        auto* audio = static_cast<RealAudioTrack*>(track);
        if (!audio->QueuesFromKeyPackets() || (h.flags & kPacketKeyFlag) != 0) {
            NoteAudioStart(h.timestampMs, p.offset);
            // A file without video keeps its map of audio instead.
            if (trackCount == 1) keyFrames.Note(h.timestampMs, p.offset);
        }
        ok = ScanAudioPayload(track, h.timestampMs, h.flags, payload);
    }
    if (!ok) {
        if (stopFlag.load(std::memory_order_relaxed)) {
            // Interrupted by a stop: the packet was perhaps half read. Every
            // stop is followed by a reset of the tracks and a new position,
            // but should the scan go on from here it reads the packet again.
            walker.ResumeAt(p.offset);
        } else {
            scanEnded.store(true, std::memory_order_relaxed);
        }
    }
    return ok;
}

void DataScanner::NoteGoodPacket(uint32_t offset, uint32_t timestampMs) noexcept {
    if (offset >= furthestOffset) {
        furthestOffset = offset;
        furthestMs.store(timestampMs, std::memory_order_relaxed);
    }
}

// Damage is counted where the scan first meets it: not before the furthest
// packet read, nor inside damage counted already (at the end of the data
// no packet after it moves the furthest one on).
void DataScanner::NoteDamage(uint32_t from, uint32_t bytes) noexcept {
    if (bytes == 0 || from < furthestOffset || from < damageCountedTo) return;
    damageCountedTo = bytes > UINT32_MAX - from ? UINT32_MAX : from + bytes;
    resyncs.fetch_add(1, std::memory_order_relaxed);
    const uint32_t before = bytesSkipped.load(std::memory_order_relaxed);
    bytesSkipped.store(bytes > UINT32_MAX - before ? UINT32_MAX : before + bytes, std::memory_order_relaxed);
}

// A file still being written: the host's size, asked again on the scan's
// own handle, says how far the data reach now. A DATA chunk whose size was
// left unwritten is a recording in progress: on the scan's own thread its
// end waits for the file to grow (AwaitGrowth). A size that merely runs past
// the end of the file (ffmpeg's finished files claim 10 bytes more than
// they hold) is asked once, and the seek's search and preview, which run on
// the caller's thread, ask once too. The seek's search learns the new end
// with its next seek.
uint32_t DataScanner::DataEndNow(uint32_t knownEnd) noexcept {
    const uint32_t now = AskDataEnd(knownEnd);
    if (now > knownEnd || growsTo != UINT32_MAX || !onScanThread) return now;
    return AwaitGrowth(knownEnd);
}

uint32_t DataScanner::AskDataEnd(uint32_t knownEnd) noexcept {
    if (fileOperations == nullptr || fileOperations->size == nullptr || handle == nullptr) return knownEnd;
    const uint32_t size = fileOperations->size(handle, nullptr);
    if (size <= knownEnd) return knownEnd;
    rule.SetRange(firstPacketOffset, size < growsTo ? size : growsTo);
    locatorConfigured = false;
    return size;
}

// The scan thread at the end of a recording in progress: asks for the size
// once a pass until the file has grown or has stayed as it is for
// kGrowthIdleMs. A stop request ends the wait at once (Stop wakes it), as
// it ends a throttle pass; nothing here waits for a track lock.
uint32_t DataScanner::AwaitGrowth(uint32_t knownEnd) noexcept {
    awaitingGrowth.store(true, std::memory_order_relaxed);
    // The first-data wait looks again at once: nothing more is queued for
    // a while.
    if (progressWanted != nullptr && progressWanted->load(std::memory_order_relaxed)) progressEvent->Set();
    uint32_t now = knownEnd;
    for (uint32_t idleMs = 0; idleMs < kGrowthIdleMs && !stopFlag.load(std::memory_order_relaxed);
         idleMs += kThrottlePassMs) {
        growthWake.WaitMs(kThrottlePassMs);
        if (stopFlag.load(std::memory_order_relaxed)) break;
        now = AskDataEnd(knownEnd);
        if (now > knownEnd) break;
    }
    awaitingGrowth.store(false, std::memory_order_relaxed);
    return now;
}

// The data ended early: from `from` on there was no packet to be found, or
// nothing could be read. Counted once, as damage is.
void DataScanner::NoteEndedEarly(uint32_t from, uint32_t bytes) noexcept {
    if (bytes == 0 || from < furthestOffset || from < damageCountedTo) return;
    damageCountedTo = bytes > UINT32_MAX - from ? UINT32_MAX : from + bytes;
    endedEarly.store(1, std::memory_order_relaxed);
    const uint32_t before = bytesNotRead.load(std::memory_order_relaxed);
    bytesNotRead.store(bytes > UINT32_MAX - before ? UINT32_MAX : before + bytes, std::memory_order_relaxed);
}

// Packets of the tracks may be missing: the video drops the frame it was
// assembling (a piece of it may be lost) and goes on at a packet that
// begins a frame; interleaved audio fills the super-block it was filling
// and goes on at the next one.
void DataScanner::TellTracksOfGap(uint8_t slots) noexcept {
    for (int32_t i = 0; i < trackCount; ++i) {
        RealTrack* t = tracks[i].get();
        if (t == nullptr) continue;
        if (t->isVideo) {
            if ((slots & 1) == 0) continue;
            if (!frameComplete) static_cast<RealVideoTrack*>(t)->DropPendingFrame();
            videoNeedsFrameStart = true;
        } else if ((slots & 2) != 0) {
            static_cast<RealAudioTrack*>(t)->Resynchronise();
        }
    }
}

void DataScanner::AddEndedEarly(DamageDetails* details) const noexcept {
    details->endedEarly |= endedEarly.load(std::memory_order_relaxed);
    const uint32_t bytes = bytesNotRead.load(std::memory_order_relaxed);
    details->bytesNotRead = bytes > UINT32_MAX - details->bytesNotRead ? UINT32_MAX : details->bytesNotRead + bytes;
}

void DataScanner::AddDamage(DamageReport* report) const noexcept {
    report->resyncs += resyncs.load(std::memory_order_relaxed);
    report->bytesSkipped += bytesSkipped.load(std::memory_order_relaxed);
    report->endedInsidePacket |= endedInsidePacket.load(std::memory_order_relaxed);
    const uint32_t ms = furthestMs.load(std::memory_order_relaxed);
    if (ms > report->lastTimestampMs) report->lastTimestampMs = ms;
}

// RealVideo payload. The first byte b chooses the form by its top two bits:
//   1 whole frame:   b, sequence byte, the frame to the payload's end
//   0 partial frame: b, byte s, number (frame length), number (offset),
//                    sequence byte, the fragment to the payload's end
//   2 last partial:  b, byte s, number (frame length), number F, sequence
//                    byte, F fragment bytes, then frame entries
//   3 multiple:      frame entries
// A frame entry: number L, number T (timestamp), sequence byte, L bytes.
// Each entry is preceded by a byte of its own: b for the first entry of
// form 3, a byte we do not look at for every other one.
// A partial frame travels in K = (b & 0x3F) * 2 + (s >> 7) packets.
//
// Only the first fragment keeps the packet's key flag. lastTimestamp moves
// to the packet's timestamp after its last fragment, since the track groups
// fragments into frames by comparing with the previous packet's timestamp;
// a packet that handed nothing over leaves it alone.
bool DataScanner::ScanVideoPayload(RealTrack* track, uint32_t timestampMs, uint8_t flags,
                                   Payload& payload) noexcept {
    auto* video = static_cast<RealVideoTrack*>(track);
    const uint32_t payloadEnd = stream.Position() + payload.Left();
    parsedTo = stream.Position();
    payloadDamaged = false;
    bool handedOver = false;
    // Whether the frame is complete after this packet (form 0 sends a piece
    // of one), once it handed something over.
    bool completes = true;
    uint8_t b = 0;
    if (payload.U8(b)) {
        const uint32_t form = b >> 6;
        completes = form != 0;
        payloadDamaged = true;  // until a form's fields have been read whole
        if (form == 1) {
            if (payload.Skip(1)) {
                const uint32_t size = payload.Left();
                AddFragment(video, timestampMs, flags, 1, size);
                handedOver = true;
                payloadDamaged = !payload.Skip(size);
                parsedTo = stream.Position();
            }
        } else if (form == 0 || form == 2) {
            uint8_t s = 0;
            uint32_t frameLength = 0;
            uint32_t second = 0;
            if (payload.U8(s) && payload.Number(frameLength) && payload.Number(second) &&
                payload.Skip(1)) {
                const auto packetCount = static_cast<uint16_t>((b & 0x3F) * 2 + (s >> 7));
                // Form 0 runs to the payload's end; form 2 says how long its
                // fragment is, and that must lie inside the packet.
                const uint32_t size = form == 0 ? payload.Left() : second;
                if (size <= payload.Left()) {
                    AddFragment(video, timestampMs, flags, packetCount, size);
                    handedOver = true;
                    payloadDamaged = !payload.Skip(size);
                    parsedTo = stream.Position();
                    if (!payloadDamaged && form == 2) ReadFrameEntries(track, flags & 0x7F, timestampMs, payload);
                }
            }
        } else if (ReadFrameEntry(track, flags, timestampMs, payload)) {
            handedOver = true;
            payloadDamaged = false;
            ReadFrameEntries(track, flags & 0x7F, timestampMs, payload);
        }
    }
    if (payload.StreamFailed()) return false;
    // What could not be read as the form says (fields that run past the
    // packet, a frame entry that is none) is damage inside the packet: the
    // frames before it are kept, the rest is passed over and counted.
    if (payloadDamaged || payload.Left() > 0) {
        payloadDamageAt = parsedTo;
        payloadDamageBytes = payloadEnd - parsedTo;
    }
    if (handedOver) {
        frameComplete = completes;
        track->lastTimestamp.store(timestampMs, std::memory_order_relaxed);
    }
    return true;
}

// The frame entries after the first, each after a byte of its own, until
// the payload is consumed.
void DataScanner::ReadFrameEntries(RealTrack* track, uint8_t flags, uint32_t packetMs, Payload& payload) noexcept {
    while (payload.Left() > 0) {
        if (!payload.Skip(1) || !ReadFrameEntry(track, flags, packetMs, payload)) {
            payloadDamaged = true;
            return;
        }
    }
}

// One frame entry; false when it is none: it does not fit in the packet,
// holds no bytes, or is stamped where no frame of this packet can lie (the
// walker's judgement of a timestamp), or the stream failed. Nothing is
// handed over then.
bool DataScanner::ReadFrameEntry(RealTrack* track, uint8_t flags, uint32_t packetMs, Payload& payload) noexcept {
    uint32_t length = 0;
    uint32_t entryMs = 0;
    if (!payload.Number(length) || !payload.Number(entryMs) || !payload.Skip(1) || length == 0 ||
        length > payload.Left() || !PacketWalker::EntryNearPacket(packetMs, entryMs)) {
        return false;
    }
    AddFragment(static_cast<RealVideoTrack*>(track), entryMs, flags, 1, length);
    if (!payload.Skip(length)) return false;
    parsedTo = stream.Position();
    return true;
}

// Hands over the fragment that starts at the stream's position.
//
// A RealVideo 3 or 4 track also gets the fragment's first bytes, where a
// frame keeps its picture type and time field. They are nearly always in
// the stream's window already, right after the packet header; when they
// straddle its end they are read and the stream is put back where it was,
// at the cost of a seek.
void DataScanner::AddFragment(RealVideoTrack* track, uint32_t timestampMs, uint8_t flags,
                              uint16_t packetCount, uint32_t size) noexcept {
    const uint32_t offset = stream.Position();
    bool hasHead = false;
    uint32_t head = 0;
    if (size >= kPictureHeadBytes && track->WantsPictureHead(timestampMs)) {
        const uint8_t* bytes = stream.Peek(kPictureHeadBytes);
        if (bytes != nullptr) {
            head = LoadU32BE(bytes);
            hasHead = true;
        } else {
            hasHead = HeadAcrossWindow(&head);
        }
    }
    track->AddFragment(timestampMs, flags, packetCount, offset, size, hasHead, head);
}

// The four bytes from the stream's position when they straddle the end of
// its window: read, then the stream is put back where it was (a failed
// read leaves the position; the seek undoes a good one).
bool DataScanner::HeadAcrossWindow(uint32_t* head) noexcept {
    const uint32_t offset = stream.Position();
    uint8_t bytes[kPictureHeadBytes];
    const bool read = stream.Read(bytes, kPictureHeadBytes);
    stream.Seek(offset);
    if (read) *head = LoadU32BE(bytes);
    return read;
}

// RealAudio payload. The track says whether its stream carries audio units
// (its interleaver name does); every other stream's payloads go over whole,
// whatever their first bytes look like. With audio units:
//   0     2   h; h >> 4 is the number of units n
//   2     2n  the unit sizes
//   2+2n      the units, back to back
// The table must fit in the payload with every unit it lists; otherwise the
// payload goes over whole. lastTimestamp moves after each unit, so that the track
// spaces the units of one packet a frame apart.
bool DataScanner::ScanAudioPayload(RealTrack* track, uint32_t timestampMs, uint8_t flags,
                                   Payload& payload) noexcept {
    auto* audio = static_cast<RealAudioTrack*>(track);
    const uint32_t payloadStart = stream.Position();
    const uint32_t payloadLength = payload.Left();
    if (audio->UsesAudioUnits() && payloadLength >= 2) {
        uint16_t h = 0;
        if (!payload.U16(h)) return !payload.StreamFailed();
        const uint32_t n = h >> 4;
        bool fits = n <= payload.Left() / 2;
        uint32_t total = 0;
        for (uint32_t k = 0; fits && k < n; ++k) {
            if (!payload.U16(unitSizes[k])) return !payload.StreamFailed();
            total += unitSizes[k];  // at most 4095 * 65535: no wrap
        }
        if (fits && total <= payload.Left()) {
            uint32_t offset = payloadStart + 2 + 2 * n;
            for (uint32_t k = 0; k < n; ++k) {
                audio->AddPacket(timestampMs, offset, unitSizes[k], flags);
                track->lastTimestamp.store(timestampMs, std::memory_order_relaxed);
                offset += unitSizes[k];
            }
            return true;
        }
    }
    audio->AddPacket(timestampMs, payloadStart, payloadLength, flags);
    track->lastTimestamp.store(timestampMs, std::memory_order_relaxed);
    return true;
}

// At the end of the data the frame still being assembled is complete: it is
// queued, so that the last frame comes out too.
Status DataScanner::ScanUntilSample(RealTrack* track, SampleRecord* sample) noexcept {
    for (;;) {
        const Status result = track->NextSample(sample);
        if (result != Status::NotYet) return result;
        if (ReadPacket()) continue;
        if (track->endOfData.load(std::memory_order_relaxed)) return Status::End;
        MarkEndOfData(true);
    }
}

void DataScanner::MarkEndOfData(bool commit) noexcept {
    for (int32_t i = 0; i < trackCount; ++i) {
        if (tracks[i]) tracks[i]->FinishScan(commit);
    }
}

void DataScanner::ScanLoop(void* self) noexcept { static_cast<DataScanner*>(self)->Scan(); }

void DataScanner::Scan() noexcept {
    onScanThread = true;
    bool ended = false;
    while (!stopFlag.load(std::memory_order_relaxed)) {
        if (!ReadPacket()) {
            // A failure caused by a stop request is a stop, not the end of
            // the data: the last frame must not be queued as if complete.
            ended = !stopFlag.load(std::memory_order_relaxed);
            break;
        }
        SignalProgress();
    }
    onScanThread = false;
    MarkEndOfData(ended);
    SignalProgress();
}

// While the reader waits for first data, every packet wakes it; once every
// served track has what the wait waits for, the scan holds still until the
// wait has ended, so that the open or the seek reads no further than it
// must, however soon its thread runs again. The reader's own test is the
// same one (the tails' timestamps against the goal), so it cannot wait for
// a scan that holds still for it.
void DataScanner::SignalProgress() noexcept {
    if (progressWanted == nullptr || !progressWanted->load(std::memory_order_relaxed)) return;
    progressEvent->Set();
    if (!FirstDataQueued()) return;
    throttle.HoldWhile(*progressWanted);
}

bool DataScanner::FirstDataQueued() const noexcept {
    for (int32_t i = 0; i < trackCount; ++i) {
        const RealTrack* t = tracks[i].get();
        if (t == nullptr || t->Disabled()) continue;
        uint32_t tail = 0;
        if (!t->FeedTailTimestamp(&tail) || tail < firstDataGoalMs) return false;
    }
    return true;
}

}  // namespace zurealread

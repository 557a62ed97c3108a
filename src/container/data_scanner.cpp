#include "container/data_scanner.h"

#include "tracks/real_audio_track.h"
#include "tracks/real_video_track.h"

namespace zurealread {
namespace {

constexpr uint32_t kDataTag = 0x44415441;  // "DATA"
constexpr uint32_t kPacketHeaderV0Bytes = 12;
constexpr uint32_t kPacketHeaderV1Bytes = 13;
constexpr uint8_t kKeyFlag = 0x80;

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
    // DATA chunk header: tag, size (unused: the scan ends at the first header
    // that is not a packet), object version; version 0 adds the packet count
    // and the offset of the next DATA header, neither of which we follow.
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
    repositionPending = false;
    frameStarted = false;
    scanEnded.store(false, std::memory_order_relaxed);
    reachedTimestamp.store(kNoTimestamp, std::memory_order_relaxed);
    return true;
}

bool DataScanner::Start(bool stopOnly) noexcept {
    Stop();
    if (stopOnly) return true;
    stopFlag.store(false, std::memory_order_relaxed);
    waitingSlot.store(-1, std::memory_order_relaxed);
    for (int i = 0; i < 2; ++i) countSeen[i] = consumedCount[i].load(std::memory_order_relaxed);
    wake.Clear();
    passWaitMs = 1;
    threadActive.store(true, std::memory_order_relaxed);
    if (!thread.Start(&DataScanner::ScanLoop, this)) {
        threadActive.store(false, std::memory_order_relaxed);
        return false;
    }
    return true;
}

void DataScanner::Stop() noexcept {
    if (!thread.Running()) return;
    stopFlag.store(true, std::memory_order_relaxed);
    wake.Set();  // a throttle pass in progress ends now
    thread.Join();
    threadActive.store(false, std::memory_order_relaxed);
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

void DataScanner::Reposition(uint32_t offset) noexcept {
    repositionPending = true;
    repositionOffset = offset;
    frameStarted = false;
    scanEnded.store(false, std::memory_order_relaxed);
    reachedTimestamp.store(kNoTimestamp, std::memory_order_relaxed);
}

bool DataScanner::SeekTo(uint32_t timeMs) noexcept {
    RealTrack* lead = nullptr;
    if (trackCount == 1) {
        lead = tracks[0].get();
    } else {
        for (int32_t i = 0; i < trackCount; ++i) {
            if (tracks[i] && tracks[i]->isVideo) lead = tracks[i].get();
        }
    }
    if (lead == nullptr) return false;
    const uint32_t offset = lead->LookupOffset(timeMs);
    if (offset == kNoTimestamp) return false;
    Reposition(offset);
    return true;
}

bool DataScanner::RestartAtFirstPacket() noexcept {
    if (handle == nullptr) return false;
    Reposition(firstPacketOffset);
    return true;
}

void DataScanner::NoteReached(uint32_t timestampMs) noexcept {
    const uint32_t reached = reachedTimestamp.load(std::memory_order_relaxed);
    if (reached == kNoTimestamp || timestampMs > reached) {
        reachedTimestamp.store(timestampMs, std::memory_order_relaxed);
    }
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

// Packet header, big-endian:
//   0  2  version: 0 or 1; anything else (the tag of the next chunk) ends the scan
//   2  2  length of the whole packet, header included
//   4  2  stream number; its low byte selects the track
//   6  4  timestamp, ms
//   version 0: 10 1 packet group (unused), 11 1 flags (0x02: key packet)
//   version 1: 10 2 rule number (0: key packet), 12 1 rule flags
// The payload follows at 12 (version 0) or 13 (version 1). The tracks get
// the flags byte with bit 7 (0x80) set for a key packet.
bool DataScanner::ReadPacket() noexcept {
    if (scanEnded.load(std::memory_order_relaxed)) return false;
    if (repositionPending) {
        if (!stream.Seek(repositionOffset)) {
            if (!stopFlag.load(std::memory_order_relaxed)) {
                scanEnded.store(true, std::memory_order_relaxed);
            }
            return false;
        }
        repositionPending = false;
    }
    const uint32_t packetStart = stream.Position();
    bool ok = false;
    uint16_t version = 0;
    uint16_t length = 0;
    uint16_t streamNumber = 0;
    uint32_t timestamp = 0;
    uint8_t flags = 0;
    uint32_t headerBytes = 0;
    if (stream.ReadU16(version) && (version == 0 || version == 1) && stream.ReadU16(length) &&
        stream.ReadU16(streamNumber) && stream.ReadU32(timestamp)) {
        if (version == 0) {
            uint8_t group = 0;
            ok = stream.ReadU8(group) && stream.ReadU8(flags);
            if ((flags & 0x02) != 0) flags |= kKeyFlag;
            headerBytes = kPacketHeaderV0Bytes;
        } else {
            uint16_t rule = 0;
            ok = stream.ReadU16(rule) && stream.ReadU8(flags);
            if (rule == 0) flags |= kKeyFlag;
            headerBytes = kPacketHeaderV1Bytes;
        }
    }
    // A length below the header's own size cannot be followed: the next
    // header would be this one or lie inside it, so the scan ends here.
    // So does a packet that would run past the 32-bit offset range.
    const uint32_t payloadStart = stream.Position();
    if (ok && (length < headerBytes || length - headerBytes > UINT32_MAX - payloadStart)) {
        ok = false;
    }
    if (ok) {
        NoteReached(timestamp);
        Payload payload(stream, length - headerBytes);
        RealTrack* track = TrackForStream(streamNumber);
        if (track != nullptr && track->isVideo) {
            ok = ScanVideoPayload(track, timestamp, flags, payload);
            if (startsFrame) {
                frameStartOffset = packetStart;
                frameStarted = true;
            }
        } else if (track != nullptr) {
            ok = ScanAudioPayload(track, timestamp, flags, payload);
        }
        // The next header lies where the packet length says, whatever the
        // payload claimed.
        ok = ok && stream.Skip(payload.Left());
    }
    if (!ok) {
        if (stopFlag.load(std::memory_order_relaxed)) {
            // Interrupted by a stop: the packet was perhaps half read. The
            // tracks are reset after a stop, so the packet is read again in
            // full when the scan goes on from here.
            repositionPending = true;
            repositionOffset = packetStart;
        } else {
            scanEnded.store(true, std::memory_order_relaxed);
        }
    }
    return ok;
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
    previousTimestamp = track->lastTimestamp.load(std::memory_order_relaxed);
    firstFragment = true;
    startsFrame = false;
    bool handedOver = false;
    uint8_t b = 0;
    if (payload.U8(b)) {
        const uint32_t form = b >> 6;
        if (form == 1) {
            if (payload.Skip(1)) {
                const uint32_t size = payload.Left();
                AddFragment(video, timestampMs, flags, 1, size);
                handedOver = true;
                payload.Skip(size);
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
                    if (payload.Skip(size) && form == 2) {
                        while (payload.Left() > 0 && payload.Skip(1) &&
                               ReadFrameEntry(track, flags & 0x7F, payload)) {
                        }
                    }
                }
            }
        } else {
            if (ReadFrameEntry(track, flags, payload)) {
                handedOver = true;
                while (payload.Left() > 0 && payload.Skip(1) &&
                       ReadFrameEntry(track, flags & 0x7F, payload)) {
                }
            }
        }
    }
    if (payload.StreamFailed()) return false;
    if (handedOver) track->lastTimestamp.store(timestampMs, std::memory_order_relaxed);
    return true;
}

// One frame entry; false when it does not fit in the packet (nothing handed
// over) or the stream failed.
bool DataScanner::ReadFrameEntry(RealTrack* track, uint8_t flags, Payload& payload) noexcept {
    uint32_t length = 0;
    uint32_t frameTimestamp = 0;
    if (!payload.Number(length) || !payload.Number(frameTimestamp) ||
        !payload.Skip(1) || length > payload.Left()) {
        return false;
    }
    NoteReached(frameTimestamp);
    AddFragment(static_cast<RealVideoTrack*>(track), frameTimestamp, flags, 1, length);
    return payload.Skip(length);
}

// Hands over the fragment that starts at the stream's position, noting
// whether the packet begins with a new frame (the track starts one for every
// timestamp that differs from the previous packet's). A packet that begins
// with the rest of a frame is no place to go on from.
void DataScanner::AddFragment(RealVideoTrack* track, uint32_t timestampMs, uint8_t flags,
                              uint16_t packetCount, uint32_t size) noexcept {
    if (firstFragment) {
        firstFragment = false;
        startsFrame = timestampMs != previousTimestamp;
    }
    track->AddFragment(timestampMs, flags, packetCount, stream.Position(), size);
}

// RealAudio payload. With audio units (a sub-packet height of 1):
//   0     2   h; h >> 4 is the number of units n
//   2     2n  the unit sizes
//   2+2n      the units, back to back
// The table must fit in the payload with every unit it lists; otherwise the
// payload is no unit table (a plain frame, as some muxers write for a
// sub-packet height of 1) and goes over whole, like every payload of an
// interleaved stream. lastTimestamp moves after each unit, so that the track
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

uint32_t DataScanner::ScanUntilSample(RealTrack* track, SampleRecord* sample) noexcept {
    for (;;) {
        const uint32_t result = track->NextSample(sample);
        if (result != kNothingQueued) return result;
        if (!ReadPacket()) return ERR_END_OF_STREAM;
    }
}

void DataScanner::MarkEndOfData(bool commit) noexcept {
    for (int32_t i = 0; i < trackCount; ++i) {
        if (tracks[i]) tracks[i]->FinishScan(commit);
    }
}

void DataScanner::ScanLoop(void* self) noexcept { static_cast<DataScanner*>(self)->Scan(); }

void DataScanner::Scan() noexcept {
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
    if (!ended && frameStarted) {
        // The stop drops the frame being assembled, and every stop is
        // followed by a reset of the tracks. A scan that goes on from here
        // goes on from the last packet that began with a new frame, at or
        // before the packet where the dropped frame began, so that its first
        // frame is whole; what lies between is queued again, once.
        repositionPending = true;
        repositionOffset = frameStartOffset;
    }
    MarkEndOfData(ended);
    SignalProgress();
}

void DataScanner::SignalProgress() noexcept {
    if (progressWanted != nullptr && progressWanted->load(std::memory_order_relaxed)) {
        progressEvent->Set();
    }
}

void DataScanner::WaitForConsumption(const RealTrack* track) noexcept {
    const int slot = ServedSlot(track);
    if (slot < 0) return;
    const uint32_t target = countSeen[slot] + kThrottleWakeBatch;
    wakeAt[slot].store(target, std::memory_order_seq_cst);
    waitingSlot.store(slot, std::memory_order_seq_cst);
    bool batch = static_cast<int32_t>(consumedCount[slot].load(std::memory_order_seq_cst) - target) >= 0;
    if (!batch && !stopFlag.load(std::memory_order_relaxed)) {
        const bool woken = wake.WaitMs(passWaitMs);
        if (!woken && passWaitMs >= kThrottlePassMs) {
            fullThrottleWaits.fetch_add(1, std::memory_order_relaxed);
        }
        batch = woken;
    }
    waitingSlot.store(-1, std::memory_order_relaxed);
    // What was consumed up to now is given back after this pass; a pass that
    // ended by a batch comes back soon, in case the consumer's track lock
    // kept the give-back from running.
    countSeen[slot] = consumedCount[slot].load(std::memory_order_relaxed);
    if (batch) {
        passWaitMs = 1;
    } else {
        passWaitMs = passWaitMs * 2 < kThrottlePassMs ? passWaitMs * 2 : kThrottlePassMs;
    }
}

void DataScanner::NoteConsumed(const RealTrack* track) noexcept {
    const int slot = ServedSlot(track);
    if (slot < 0) return;
    const uint32_t count = consumedCount[slot].fetch_add(1, std::memory_order_seq_cst) + 1;
    if (waitingSlot.load(std::memory_order_seq_cst) == slot &&
        count == wakeAt[slot].load(std::memory_order_relaxed)) {
        wake.Set();
    }
}

}  // namespace zurealread

// The RealAudio track's type-specific header: the parse of versions 4 and 5
// and what the track answers from it (its parameters, the codec header, the
// track information). The scanner side is in real_audio_queue.cpp, the
// caller's fetches in real_audio_track.cpp.
#include "tracks/real_audio_track.h"

#include <cstddef>
#include <cstring>
#include <new>

#include "io/byte_cursor.h"
#include "tracks/caller_buffer.h"

namespace zurealread {
namespace {

constexpr uint32_t kRealAudioMagic = FourCC('.', 'r', 'a', '\xFD');
constexpr uint32_t kMultirateMagic = FourCC('M', 'L', 'T', 'I');
constexpr uint16_t kFormatValue = 100;

// The part that versions 4 and 5 share, offsets from the start of the
// type-specific data:
//   0   4  magic ".ra\xFD"          16  2  header version (= the version at 4)
//   4   2  version                  18  2  header size, high half: must be 0
//   6  10  not used                 20  2  header size, low half (not used)
//   22  2  codec flavor             24  4  coded frame size
//   28  4  not used                 32  4  bytes per minute
//   36  4  not used                 40  2  sub-packet height h (0 means 1)
//   42  2  frame size F
bool ReadCommonFields(ByteCursor& in, RealAudioHeader& h, uint16_t version) {
    in.Skip(16);
    h.headerVersion = in.ReadU16();
    h.headerSizeHigh = in.ReadU16();
    if (!in.Ok() || h.headerVersion != version || h.headerSizeHigh != 0) return false;
    in.Skip(2);
    h.codecFlavor = in.ReadU16();
    h.codedFrameSize = in.ReadU32();
    in.Skip(4);
    h.bytesPerMinute = in.ReadU32();
    in.Skip(4);
    h.subPacketHeight = in.ReadU16();
    h.frameSize = in.ReadU16();
    return in.Ok();
}

}  // namespace

bool RealAudioTrack::ParseTypeSpecific(const uint8_t* data, uint32_t length) noexcept {
    // Six bytes are the least that can hold the magic and the version.
    if (data == nullptr || length < 6) return false;
    const uint32_t magic = LoadU32BE(data);
    // Data that still start with "MLTI" are a table of headers that could
    // not be read (the reader takes one header out of a readable table):
    // they are no codec header.
    if (magic == kMultirateMagic || magic != kRealAudioMagic) return false;
    const uint16_t version = static_cast<uint16_t>(data[4] << 8 | data[5]);
    bool accepted = false;
    if (version == 4) {
        accepted = ParseRa4Header(data, length);
    } else if (version == 5) {
        accepted = ParseRa5Header(data, length);
    }
    if (!accepted) header.reset();
    return accepted;
}

namespace {

// The interleave pattern and what the header must hold for it. With
// s dividing F, n = F x h / s entries (h as read) follow the explicit-pattern
// flag when it is set; otherwise the generic pattern is made. Entry k names the interleaving unit that output unit k takes:
// with c = F / s units per frame, entry t is unit t mod c of packet t / c
// of the super-block, so every entry must lie below n. Without such an s
// there is no pattern, and an explicit one could not even be measured.
bool ReadPattern(ByteCursor& in, RealAudioHeader& h) noexcept {
    const uint32_t frameSize = h.frameSize;
    const uint32_t unitSize = h.subPacketSize;
    const uint32_t heightRead = h.subPacketHeight;
    // A stream of access units is never cut into rows: its height says
    // nothing the track uses.
    if (!h.accessUnits && heightRead > 1 && frameSize * heightRead > kMaxSuperBlockBytes) return false;
    if (unitSize == 0 || frameSize < unitSize || frameSize % unitSize != 0) return !h.explicitPattern;
    // F x h fits in 32 bits (both are 16-bit), and since s divides F the
    // length is exactly h x c.
    h.patternLength = frameSize * heightRead / unitSize;
    const uint32_t n = h.patternLength;
    if (h.explicitPattern) {
        if (n > in.Remaining() / 2) return false;
        h.pattern.reset(n == 0 ? nullptr : new (std::nothrow) uint32_t[n]);
        if (n != 0 && !h.pattern) return false;
        for (uint32_t i = 0; i < n; ++i) {
            const uint32_t entry = in.ReadU16();
            if (entry >= n) return false;
            h.pattern[i] = entry;
        }
        return true;
    }
    if (h.accessUnits) return true;
    return GenericPattern(heightRead, frameSize / unitSize, &h.pattern);
}

// The codec data: a 32-bit length L, then L bytes.
bool ReadCodecData(ByteCursor& in, RealAudioHeader& h) noexcept {
    h.codecDataLength = in.ReadU32();
    if (!in.Ok() || h.codecDataLength > in.Remaining()) return false;
    // The codec header reports sizeof(AudioCodecHeader) + L.
    if (h.codecDataLength > UINT32_MAX - sizeof(AudioCodecHeader)) return false;
    if (h.codecDataLength > 0) {
        h.codecData.reset(new (std::nothrow) uint8_t[h.codecDataLength]);
        if (!h.codecData) return false;
        std::memcpy(h.codecData.get(), in.Bytes(h.codecDataLength), h.codecDataLength);
    }
    return true;
}

}  // namespace

// Version 4, after the common part:
//   44  2  sub-packet size s   46  2  not used
//   48  2  sample rate         50  2  not used
//   52  2  bits per sample     54  2  channels
//   56  1  length L1 of the interleaver name, then the name when L1 is 4
//   next 1 length L2 of the codec FourCC, then the FourCC when L2 is 4
//   next 1 interleaved flag (not used), then 2 bytes not used
//   next 4 codec data length L, then L bytes of codec data (optional)
// A length byte other than 4 is followed by nothing: the next field starts
// right after it. Interleaved cook keeps its sub-packet size at 44, as
// version 5 does, and its decoder configuration after the fixed fields;
// headers that end with the fixed fields have no codec data.
bool RealAudioTrack::ParseRa4Header(const uint8_t* data, uint32_t length) noexcept {
    if (data == nullptr || length == 0) return false;
    header.reset(new (std::nothrow) RealAudioHeader);
    if (!header) return false;
    RealAudioHeader& h = *header;
    ByteCursor in(data, length);
    if (!ReadCommonFields(in, h, 4)) return false;
    h.subPacketSize = in.ReadU16();
    in.Skip(2);
    h.sampleRate = in.ReadU16();
    in.Skip(2);
    h.bitsPerSample = in.ReadU16();
    h.channels = in.ReadU16();
    if (in.ReadU8() == 4) h.interleaver = in.ReadU32();
    if (in.ReadU8() == 4) h.codecFourCC = in.ReadU32();
    in.Skip(3);
    if (!in.Ok()) return false;
    // Equal timestamps are spaced by F x 60 000 / bytesPerMinute.
    if (h.bytesPerMinute == 0) return false;
    h.accessUnits = CarriesAccessUnits(h.interleaver);
    if (!ReadPattern(in, h)) return false;
    if (in.Remaining() >= 4 && !ReadCodecData(in, h)) return false;
    if (h.subPacketHeight == 0) h.subPacketHeight = 1;
    return true;
}

// Version 5, after the common part:
//   44  2  sub-packet size s     46  4  not used
//   50  2  sample rate           52  2  not used
//   54  2  actual sample rate    56  2  not used
//   58  2  bits per sample       60  2  channels
//   62  4  interleaver name      66  4  codec FourCC
//   70  1  interleaved flag (not used)
//   71  2  not used              73  1  explicit-pattern flag
//   74  2n the pattern, n 16-bit entries, only when the flag is set
//   next 4 codec data length L, then L bytes of codec data
bool RealAudioTrack::ParseRa5Header(const uint8_t* data, uint32_t length) noexcept {
    if (data == nullptr || length < 74) return false;
    header.reset(new (std::nothrow) RealAudioHeader);
    if (!header) return false;
    RealAudioHeader& h = *header;
    ByteCursor in(data, length);
    if (!ReadCommonFields(in, h, 5)) return false;
    h.subPacketSize = in.ReadU16();
    in.Skip(4);
    h.sampleRate = in.ReadU16();
    in.Skip(2);
    h.actualSampleRate = in.ReadU16();
    in.Skip(2);
    h.bitsPerSample = in.ReadU16();
    h.channels = in.ReadU16();
    h.interleaver = in.ReadU32();
    h.codecFourCC = in.ReadU32();
    in.Skip(3);
    h.explicitPattern = in.ReadU8() != 0;
    if (!in.Ok()) return false;
    if (h.bytesPerMinute == 0) return false;
    h.accessUnits = CarriesAccessUnits(h.interleaver);
    if (!ReadPattern(in, h) || !ReadCodecData(in, h)) return false;
    if (h.subPacketHeight == 0) h.subPacketHeight = 1;
    return true;
}

bool RealAudioTrack::UsesAudioUnits() const noexcept { return header && header->accessUnits; }

uint32_t RealAudioTrack::GetParameter(uint32_t id, void* out) noexcept {
    switch (id) {
        case PARAM_DURATION:
            if (out == nullptr) return ERR_INVALID_ARG;
            PutWord(out, 0, static_cast<uint32_t>(durationTicks));
            PutWord(out, 1, static_cast<uint32_t>(durationTicks >> 32));
            return ERR_NONE;
        case PARAM_TIME_MARK: {
            if (out == nullptr) return ERR_INVALID_ARG;
            platform::LockGuard guard(trackLock);
            PutWord(out, 0, timeMark);
            return ERR_NONE;
        }
        case PARAM_INDEX_ENTRY:
            return GetIndexEntry(out);
        case PARAM_AUDIO_LAYOUT:
        case PARAM_AUDIO_UNIT_SIZE: {
            if (!header) return ERR_WRONG_PARAM_ID;
            if (out == nullptr) return ERR_INVALID_ARG;
            platform::LockGuard guard(trackLock);
            PutWord(out, 0, id == PARAM_AUDIO_LAYOUT ? layout : cuts[layout].decoderUnitBytes);
            return ERR_NONE;
        }
        case PARAM_HEADER_CHOICE:
            return GetHeaderChoice(out);
        case PARAM_BIT_RATE:
            return GetBitRate(out);
        case PARAM_AUDIO_FORMAT:
        case PARAM_AUDIO_CHANNELS:
        case PARAM_AUDIO_SAMPLE_RATE:
        case PARAM_CODEC_HEADER:
        case PARAM_CODEC_TYPE:
        case PARAM_CODEC_FOURCC:
        case PARAM_BYTE_RATE:
            break;
        default:
            return ERR_WRONG_PARAM_ID;
    }
    if (!header) return ERR_WRONG_PARAM_ID;
    if (out == nullptr) return ERR_INVALID_ARG;
    const RealAudioHeader& h = *header;
    const uint32_t rate = h.actualSampleRate != 0 ? h.actualSampleRate : h.sampleRate;
    switch (id) {
        case PARAM_AUDIO_FORMAT:
            PutWord(out, 0, rate);
            PutWord(out, 1, h.channels);
            PutWord(out, 2, h.bitsPerSample);
            break;
        case PARAM_AUDIO_CHANNELS:
            PutWord(out, 0, h.channels);
            break;
        case PARAM_AUDIO_SAMPLE_RATE:
            PutWord(out, 0, rate);
            break;
        case PARAM_CODEC_TYPE:
            PutWord(out, 0, ZUREALREAD_CODEC_TYPE_AUDIO);
            break;
        case PARAM_CODEC_FOURCC:
            PutWord(out, 0, h.codecFourCC);
            break;
        case PARAM_BYTE_RATE:
            PutWord(out, 0, h.bytesPerMinute / 60);
            break;
        case PARAM_CODEC_HEADER: {
            auto* request = static_cast<CodecHeaderRequest*>(out);
            request->size = static_cast<uint32_t>(sizeof(AudioCodecHeader)) + h.codecDataLength;
            if (request->buffer == nullptr) break;
            auto* bytes = static_cast<uint8_t*>(request->buffer);
            AudioCodecHeader record;
            std::memset(&record, 0, sizeof record);  // padding included, as above
            record.format = bytes + offsetof(AudioCodecHeader, sampleRate);
            record.codecFourCC = h.codecFourCC;
            record.reserved0 = 0;
            record.reserved1 = 0;
            record.sampleRate = h.sampleRate;
            record.actualSampleRate = h.actualSampleRate;
            record.bitsPerSample = h.bitsPerSample;
            record.channels = h.channels;
            record.formatValue = kFormatValue;
            record.codecFlavor = h.codecFlavor;
            record.subPacketSize = h.subPacketSize;
            record.codedFrameSize = h.codedFrameSize;
            record.codecDataLength = h.codecDataLength;
            record.codecData = bytes + sizeof(AudioCodecHeader);
            std::memcpy(bytes, &record, sizeof record);
            if (h.codecDataLength > 0) {
                std::memcpy(bytes + sizeof(AudioCodecHeader), h.codecData.get(), h.codecDataLength);
            }
            break;
        }
        default:
            break;
    }
    return ERR_NONE;
}

uint32_t RealAudioTrack::GetInfo(TrackInfoRecord* record) noexcept {
    if (record == nullptr || !header) return ERR_INVALID_ARG;
    record->trackType = ZUREALREAD_TRACK_AUDIO;
    record->codecType = ZUREALREAD_CODEC_TYPE_AUDIO;
    record->reserved = 0;
    record->durationMs = static_cast<uint32_t>(static_cast<double>(durationTicks) * 0.0001);
    record->sizeFigure = uint32_t(header->bitsPerSample) * header->sampleRate;
    return ERR_NONE;
}

}  // namespace zurealread

// The RealVideo track's type-specific header and what the track answers
// from it: its parameters, the codec header, the track information and the
// picture type of a delivered frame. The scanner side is in
// real_video_queue.cpp, the caller's fetches in real_video_track.cpp.
#include "tracks/real_video_track.h"

#include <cstddef>
#include <cstring>
#include <new>

#include "io/byte_cursor.h"
#include "tracks/caller_buffer.h"
#include "tracks/frame_type_probe.h"

namespace zurealread {
namespace {

// The fixed part of the type-specific header, up to the codec data.
constexpr uint32_t kVideoHeaderFixedBytes = 26;
constexpr uint32_t kCodecTypeVideo = ZUREALREAD_CODEC_TYPE_VIDEO;

}  // namespace

// The RealVideo type-specific header, big-endian:
//
//   offset size field
//        0    4 headerSize       bytes of this header, codec data included
//        4    4 formatTag        kept as read
//        8    4 codecFourCC      "RVTR" is reported as "RV20", "RVT2" as "RV30"
//       12    2 width
//       14    2 height
//       16    2 bitCount         bits per pixel
//       18    2 extraValue1      passed on to the decoder, not interpreted
//       20    2 extraValue2      likewise
//       22    4 frameRate        16.16 fixed point
//       26    n codecData        n = headerSize - 26
//
// Data that still start with "MLTI" are a table of headers that could not be
// read (the reader takes one header out of a readable table): no header is
// made from them.
bool RealVideoTrack::ParseTypeSpecific(const uint8_t* data, uint32_t length) noexcept {
    if (data == nullptr || length < 4 || LoadU32BE(data) == FourCC('M', 'L', 'T', 'I')) {
        return false;
    }
    header.reset(new (std::nothrow) RealVideoHeader());
    if (!header) return false;
    // Data of 4 to 25 bytes leave an all-zero header: the stream is served,
    // its properties read as 0.
    if (length < kVideoHeaderFixedBytes) return false;

    ByteCursor in(data, length);
    RealVideoHeader& h = *header;
    h.headerSize = in.ReadU32();
    h.formatTag = in.ReadU32();
    h.codecFourCC = in.ReadU32();
    h.width = in.ReadU16();
    h.height = in.ReadU16();
    h.bitCount = in.ReadU16();
    h.extraValue1 = in.ReadU16();
    h.extraValue2 = in.ReadU16();
    h.frameRate = in.ReadU32();
    if (!in.Ok()) return false;  // cannot happen: 26 bytes were there
    if (h.codecFourCC == FourCC('R', 'V', 'T', 'R')) h.codecFourCC = FourCC('R', 'V', '2', '0');
    if (h.codecFourCC == FourCC('R', 'V', 'T', '2')) h.codecFourCC = FourCC('R', 'V', '3', '0');

    // codecDataLength always says what codecData holds, so that the codec
    // header's size can neither wrap nor promise bytes that are not there.
    // headerSize stays as read, for the decoder to see.
    h.codecDataLength = 0;
    if (h.headerSize < kVideoHeaderFixedBytes) return true;
    const uint32_t wanted = h.headerSize - kVideoHeaderFixedBytes;
    if (wanted == 0 || wanted > in.Remaining() ||
        wanted > UINT32_MAX - uint32_t(sizeof(VideoCodecHeader))) {
        return true;
    }
    h.codecData.reset(new (std::nothrow) uint8_t[wanted]);
    if (!h.codecData) return true;
    std::memcpy(h.codecData.get(), in.Bytes(wanted), wanted);
    h.codecDataLength = wanted;
    return true;
}

uint32_t RealVideoTrack::GetParameter(uint32_t id, void* out) noexcept {
    if (out == nullptr) return ERR_INVALID_ARG;
    auto* words = static_cast<uint8_t*>(out);
    const RealVideoHeader* h = header.get();
    switch (id) {
        case PARAM_INDEX_ENTRY:
            return GetIndexEntry(out);
        case PARAM_HEADER_CHOICE:
            return GetHeaderChoice(out);
        case PARAM_BIT_RATE:
            return GetBitRate(out);
        case PARAM_VIDEO_SIZE:
            if (h == nullptr) return ERR_WRONG_PARAM_ID;
            PutField<uint32_t>(words, 0, h->width);
            PutField<uint32_t>(words, 4, h->height);
            return ERR_NONE;
        case PARAM_VIDEO_WIDTH:
            if (h == nullptr) return ERR_WRONG_PARAM_ID;
            PutField<uint32_t>(words, 0, h->width);
            return ERR_NONE;
        case PARAM_VIDEO_HEIGHT:
            if (h == nullptr) return ERR_WRONG_PARAM_ID;
            PutField<uint32_t>(words, 0, h->height);
            return ERR_NONE;
        case PARAM_VIDEO_FRAME_RATE:
            if (h == nullptr) return ERR_WRONG_PARAM_ID;
            PutField<uint32_t>(words, 0, h->frameRate >> 16);
            return ERR_NONE;
        case PARAM_CODEC_TYPE:
            if (h == nullptr) return ERR_WRONG_PARAM_ID;
            PutField<uint32_t>(words, 0, kCodecTypeVideo);
            return ERR_NONE;
        case PARAM_CODEC_FOURCC:
            if (h == nullptr) return ERR_WRONG_PARAM_ID;
            PutField<uint32_t>(words, 0, h->codecFourCC);
            return ERR_NONE;
        case PARAM_CODEC_HEADER: {
            if (h == nullptr) return ERR_NONE;  // nothing written
            auto* request = static_cast<CodecHeaderRequest*>(out);
            const uint32_t length = h->codecDataLength;
            request->size = uint32_t(sizeof(VideoCodecHeader)) + length;
            if (request->buffer == nullptr) return ERR_NONE;
            auto* b = static_cast<uint8_t*>(request->buffer);
            // The word at the start points at the header fields that follow
            // it; `unused` is left as the caller had it.
            PutField<void*>(b, offsetof(VideoCodecHeader, format), b + offsetof(VideoCodecHeader, headerSize));
            PutField<uint32_t>(b, offsetof(VideoCodecHeader, headerSize), h->headerSize);
            PutField<uint32_t>(b, offsetof(VideoCodecHeader, formatTag), h->formatTag);
            PutField<uint32_t>(b, offsetof(VideoCodecHeader, codecFourCC), h->codecFourCC);
            PutField<uint16_t>(b, offsetof(VideoCodecHeader, width), h->width);
            PutField<uint16_t>(b, offsetof(VideoCodecHeader, height), h->height);
            PutField<uint16_t>(b, offsetof(VideoCodecHeader, bitCount), h->bitCount);
            PutField<uint16_t>(b, offsetof(VideoCodecHeader, extraValue1), h->extraValue1);
            PutField<uint16_t>(b, offsetof(VideoCodecHeader, extraValue2), h->extraValue2);
            PutField<uint32_t>(b, offsetof(VideoCodecHeader, frameRate), h->frameRate);
            PutField<uint32_t>(b, offsetof(VideoCodecHeader, codecDataLength), length);
            PutField<void*>(b, offsetof(VideoCodecHeader, codecData), b + sizeof(VideoCodecHeader));
            if (length != 0) std::memcpy(b + sizeof(VideoCodecHeader), h->codecData.get(), length);
            return ERR_NONE;
        }
        case PARAM_DURATION:
            PutField<uint32_t>(words, 0, uint32_t(durationTicks));
            PutField<uint32_t>(words, 4, uint32_t(durationTicks >> 32));
            return ERR_NONE;
        case PARAM_TIME_MARK: {
            platform::LockGuard guard(trackLock);
            PutField<uint32_t>(words, 0, timeMark);
            return ERR_NONE;
        }
        case PARAM_PRESENTATION_TIMES: {
            platform::LockGuard guard(trackLock);
            PutField<uint32_t>(words, 0, presentationTimes ? 1 : 0);
            return ERR_NONE;
        }
        default:
            return ERR_WRONG_PARAM_ID;
    }
}

uint32_t RealVideoTrack::GetInfo(TrackInfoRecord* record) noexcept {
    if (record == nullptr || !header) return ERR_INVALID_ARG;
    record->trackType = ZUREALREAD_TRACK_VIDEO;
    record->codecType = kCodecTypeVideo;
    record->reserved = 0;
    // Whole milliseconds of the 100 ns duration; the same value as the
    // double-precision product with 0.0001, truncated, without its range
    // concerns.
    record->durationMs = static_cast<uint32_t>(durationTicks / kTicksPerMs);
    // One uncompressed picture, in 32-bit unsigned arithmetic as decoders
    // compute it.
    record->sizeFigure =
        uint32_t(header->width) * uint32_t(header->height) * uint32_t(header->bitCount) / 8;
    return ERR_NONE;
}

int32_t RealVideoTrack::FrameType(const VideoSampleHeader* sample) const noexcept {
    if (!header || sample == nullptr) return 2;
    return ProbeFrameType(header->codecData.get(), header->codecDataLength,
                          static_cast<const uint8_t*>(sample->data), sample->dataLength);
}

}  // namespace zurealread

#include "codec_caps.h"

#include <cstring>
#include <vector>

#include "common/codec_header.h"
#include "common/fourcc.h"
#include "common/realvideo_frame.h"

namespace zurmdemux {
namespace {

using zurealread_client::CodecHeaderBytes;
using zurealread_client::FourCC;

GstBuffer* CopyBuffer(const uint8_t* data, size_t size) {
    return size == 0 ? nullptr : gst_buffer_new_memdup(data, size);
}

// Sets codec_data when there is any; the caps take their own reference.
void SetCodecData(GstCaps* caps, const uint8_t* data, size_t size) {
    GstBuffer* buffer = CopyBuffer(data, size);
    if (buffer == nullptr) return;
    gst_caps_set_simple(caps, "codec_data", GST_TYPE_BUFFER, buffer, nullptr);
    gst_buffer_unref(buffer);
}

uint32_t BigEndianWord(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// RealVideo: the decoders tell the four generations apart by rmversion and
// configure the picture-header layout from codec_data (the bytes after the
// 26-byte video header). Its first two big-endian words are also given as
// subformat and format, the names under which those decoders' wrapper knows
// them.
bool DescribeVideo(const std::vector<uint8_t>& bytes, TrackFormat& out) {
    VideoCodecHeader h;
    std::memcpy(&h, bytes.data(), sizeof h);
    out.fourCC = h.codecFourCC;
    int version = 0;
    switch (h.codecFourCC) {
        case FourCC('R', 'V', '1', '0'): version = 1; out.codecName = "RealVideo 1.0"; break;
        case FourCC('R', 'V', '2', '0'): version = 2; out.codecName = "RealVideo 2.0"; break;
        case FourCC('R', 'V', '3', '0'): version = 3; out.codecName = "RealVideo 3.0"; break;
        case FourCC('R', 'V', '4', '0'): version = 4; out.codecName = "RealVideo 4.0"; break;
        default: return true;  // caps stay null
    }
    const uint8_t* codecData = bytes.data() + sizeof h;
    const size_t codecDataLength = bytes.size() - sizeof h;
    out.caps = gst_caps_new_simple("video/x-pn-realvideo", "rmversion", G_TYPE_INT, version,
                                   "width", G_TYPE_INT, int(h.width), "height", G_TYPE_INT,
                                   int(h.height), nullptr);
    // The frame rate is 16.16 fixed point; 0 means the header gives none.
    if (h.frameRate != 0) {
        gint num = 0;
        gint den = 1;
        gst_util_double_to_fraction(h.frameRate / 65536.0, &num, &den);
        gst_caps_set_simple(out.caps, "framerate", GST_TYPE_FRACTION, num, den, nullptr);
        out.frameDuration = gst_util_uint64_scale(GST_SECOND, 65536, h.frameRate);
    } else {
        gst_caps_set_simple(out.caps, "framerate", GST_TYPE_FRACTION, 0, 1, nullptr);
    }
    if (codecDataLength >= 8) {
        gst_caps_set_simple(out.caps, "subformat", G_TYPE_INT, gint(BigEndianWord(codecData)),
                            "format", G_TYPE_INT, gint(BigEndianWord(codecData + 4)), nullptr);
    }
    SetCodecData(out.caps, codecData, codecDataLength);
    return true;
}

// RealAudio. The library hands out its samples in the decoders' layout
// (asked for in DescribeTrack), with any interleaving already undone, so no
// interleave height is passed on (the decoders would only need one to undo
// it themselves); each sample goes out as one buffer per decoder unit.
// What each decoder needs to cut its input:
//   14.4 (lpcJ)  fixed 20-byte frames at 8 kHz mono: nothing more;
//   28.8 (28_8)  leaf_size, the unit (the coded frame size);
//   cook, atrc   leaf_size, the unit (the sub-packet size), and codec_data;
//   sipr         flavor and leaf_size, the unit (the flavour's frame size);
//   raac, racp   codec_data, the AAC decoder configuration.
// The unit goes as block_align too: that is the name under which the
// ATRAC3 decoder's wrapper takes it, and without it that decoder refuses
// to open. flavor, packet_size (the coded frame size) and the rate,
// channels and width are given for every codec, as the format records them.
bool DescribeAudio(const std::vector<uint8_t>& bytes, TrackFormat& out) {
    AudioCodecHeader h;
    std::memcpy(&h, bytes.data(), sizeof h);
    out.fourCC = h.codecFourCC;
    const uint8_t* codecData = bytes.data() + sizeof h;
    const size_t codecDataLength = bytes.size() - sizeof h;
    const int rate = int(h.actualSampleRate != 0 ? h.actualSampleRate : h.sampleRate);
    const int channels = h.channels != 0 ? h.channels : 1;
    int leafSize = out.unitBytes != 0 ? int(out.unitBytes) : int(h.codedFrameSize);
    bool withCodecData = false;
    switch (h.codecFourCC) {
        case FourCC('d', 'n', 'e', 't'):
            out.codecName = "AC-3";
            out.swapBytePairs = true;
            out.caps = gst_caps_new_simple("audio/x-ac3", "rate", G_TYPE_INT, rate, "channels",
                                           G_TYPE_INT, channels, nullptr);
            return true;
        case FourCC('r', 'a', 'a', 'c'):
        case FourCC('r', 'a', 'c', 'p'):
            out.codecName = "MPEG-4 AAC";
            out.caps = gst_caps_new_simple("audio/mpeg", "mpegversion", G_TYPE_INT, 4,
                                           "stream-format", G_TYPE_STRING, "raw", "rate", G_TYPE_INT,
                                           rate, "channels", G_TYPE_INT, channels, nullptr);
            // The stored configuration starts with one byte that says what
            // follows (2: an AudioSpecificConfig); the decoder wants the
            // configuration alone.
            if (codecDataLength >= 2) SetCodecData(out.caps, codecData + 1, codecDataLength - 1);
            return true;
        case FourCC('l', 'p', 'c', 'J'):
            out.codecName = "RealAudio 1 (14.4)";
            out.caps = gst_caps_new_simple("audio/x-pn-realaudio", "raversion", G_TYPE_INT, 1,
                                           nullptr);
            break;
        case FourCC('2', '8', '_', '8'):
            out.codecName = "RealAudio 2 (28.8)";
            out.caps = gst_caps_new_simple("audio/x-pn-realaudio", "raversion", G_TYPE_INT, 2,
                                           nullptr);
            break;
        case FourCC('c', 'o', 'o', 'k'):
            out.codecName = "RealAudio 8 (cook)";
            out.caps = gst_caps_new_simple("audio/x-pn-realaudio", "raversion", G_TYPE_INT, 8,
                                           nullptr);
            if (out.unitBytes == 0) leafSize = int(h.subPacketSize);
            withCodecData = true;
            break;
        case FourCC('a', 't', 'r', 'c'):
            out.codecName = "ATRAC3";
            out.caps = gst_caps_new_empty_simple("audio/x-vnd.sony.atrac3");
            if (out.unitBytes == 0) leafSize = int(h.subPacketSize);
            withCodecData = true;
            break;
        case FourCC('s', 'i', 'p', 'r'):
            out.codecName = "Sipro";
            out.caps = gst_caps_new_empty_simple("audio/x-sipro");
            break;
        default:
            return true;  // caps stay null
    }
    gst_caps_set_simple(out.caps, "rate", G_TYPE_INT, rate, "channels", G_TYPE_INT, channels,
                        "width", G_TYPE_INT, int(h.bitsPerSample), "flavor", G_TYPE_INT,
                        int(h.codecFlavor), "leaf_size", G_TYPE_INT, leafSize, "block_align",
                        G_TYPE_INT, leafSize, "packet_size", G_TYPE_INT, int(h.codedFrameSize),
                        nullptr);
    if (withCodecData) SetCodecData(out.caps, codecData, codecDataLength);
    return true;
}

}  // namespace

void TrackFormat::Clear() {
    if (caps != nullptr) gst_caps_unref(caps);
    caps = nullptr;
}

bool DescribeTrack(zuRealReadTrack* track, bool video, TrackFormat& out) {
    out.Clear();
    out.video = video;
    const std::vector<uint8_t> bytes = CodecHeaderBytes(track);
    if (video) {
        if (bytes.size() < sizeof(VideoCodecHeader)) return false;
        return DescribeVideo(bytes, out);
    }
    if (bytes.size() < sizeof(AudioCodecHeader)) return false;
    // The decoders' layout where the header has one; otherwise the samples
    // stay in the header's pattern.
    zuRealReadTrackSetParameter(nullptr, track, PARAM_AUDIO_LAYOUT, ZUREALREAD_AUDIO_LAYOUT_DECODERS);
    if (zuRealReadTrackGetParameter(nullptr, track, PARAM_AUDIO_UNIT_SIZE, &out.unitBytes) != ERR_NONE) {
        out.unitBytes = 0;
    }
    return DescribeAudio(bytes, out);
}

GstBufferList* SplitIntoUnits(const TrackFormat& format, GstBuffer* whole) {
    const gsize size = gst_buffer_get_size(whole);
    const gsize unit = format.unitBytes;
    if (format.video || unit == 0 || size <= unit || size % unit != 0) return nullptr;
    GstBufferList* list = gst_buffer_list_new_sized(guint(size / unit));
    for (gsize at = 0; at < size; at += unit) {
        GstBuffer* piece = gst_buffer_copy_region(whole, GST_BUFFER_COPY_MEMORY, at, unit);
        if (at == 0) {
            GST_BUFFER_PTS(piece) = GST_BUFFER_PTS(whole);
            GST_BUFFER_FLAGS(piece) = GST_BUFFER_FLAGS(whole);
        }
        gst_buffer_list_add(list, piece);
    }
    gst_buffer_unref(whole);
    return list;
}

GstBuffer* BufferFromSample(const TrackFormat& format, const uint8_t* sample, size_t size) {
    if (format.video) {
        const size_t frameBytes = zurealread_client::RealVideoFrameSize(sample, size);
        if (frameBytes == 0) return nullptr;
        GstBuffer* buffer = gst_buffer_new_allocate(nullptr, frameBytes, nullptr);
        if (buffer == nullptr) return nullptr;
        GstMapInfo map;
        if (!gst_buffer_map(buffer, &map, GST_MAP_WRITE)) {
            gst_buffer_unref(buffer);
            return nullptr;
        }
        zurealread_client::WriteRealVideoFrame(sample, size, map.data);
        gst_buffer_unmap(buffer, &map);
        return buffer;
    }
    if (size < sizeof(AudioSampleHeader)) return nullptr;
    AudioSampleHeader h;
    std::memcpy(&h, sample, sizeof h);
    if (h.payloadLength == 0 || h.payloadLength > size - sizeof h) return nullptr;
    GstBuffer* buffer = gst_buffer_new_memdup(sample + sizeof h, h.payloadLength);
    if (buffer == nullptr || !format.swapBytePairs) return buffer;
    GstMapInfo map;
    if (!gst_buffer_map(buffer, &map, GST_MAP_READWRITE)) {
        gst_buffer_unref(buffer);
        return nullptr;
    }
    for (gsize i = 0; i + 1 < map.size; i += 2) {
        const guint8 first = map.data[i];
        map.data[i] = map.data[i + 1];
        map.data[i + 1] = first;
    }
    gst_buffer_unmap(buffer, &map);
    return buffer;
}

}  // namespace zurmdemux

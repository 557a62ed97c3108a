#pragma once

// RealVideo 3 and 4 streams with bidirectionally predicted frames
// (B-frames), written by the test writer. Each frame is zeros but for the
// fields of its first bytes that say its picture type and time (see
// tracks/frame_type_probe.h), which libavcodec's decoders take for frames
// whose picture data are lost, and so decode (as concealed pictures).

#include <algorithm>
#include <cstdint>
#include <vector>

#include "support/rm_writer.h"

namespace zutest {

// One frame, in decoding order: its kind ('I', 'P' or 'B'), the time it is
// shown (its time field is that modulo 8192), the stamp the file gives its
// packets, and whether it travels in two packets.
struct CodedFrame {
    char kind;
    uint32_t shownMs;
    uint32_t stampMs;
    bool split;
};

// 16 frames 40 ms apart from 7960 ms, so that the time field wraps (at
// 8192) inside the stream: I P B B P B B I B B P B B P B B in decoding
// order. The reference frames (I, P) are stamped with the time they are
// shown; each B-frame 10 ms after the packet before it, so that the stamps
// rise in decoding order (and no two frames are stamped within the 1 ms
// that the library smooths). One B-frame, the first whose time field lies
// before the wrap and its reference's after it, travels in two packets.
inline std::vector<CodedFrame> BFrameStream() {
    const struct {
        uint32_t shownIndex;
        char kind;
    } kOrder[16] = {{0, 'I'},  {3, 'P'},  {1, 'B'},  {2, 'B'}, {6, 'P'},  {4, 'B'},
                    {5, 'B'},  {9, 'I'},  {7, 'B'},  {8, 'B'}, {12, 'P'}, {10, 'B'},
                    {11, 'B'}, {15, 'P'}, {13, 'B'}, {14, 'B'}};
    std::vector<CodedFrame> out;
    uint32_t lastStamp = 0;
    for (const auto& o : kOrder) {
        CodedFrame f;
        f.kind = o.kind;
        f.shownMs = 7960 + 40 * o.shownIndex;
        f.stampMs = o.kind == 'B' ? lastStamp + 10 : f.shownMs;
        f.split = o.shownIndex == 4;
        lastStamp = f.stampMs;
        out.push_back(f);
    }
    return out;
}

// What a reader must give for BFrameStream's frames, in decoding order,
// for RV30 and RV40 alike. The presentation times are what ffprobe 5.1
// shows (-show_packets) for the files BFrameFile writes: the frames'
// shownMs. The stamps are the file's.
constexpr uint32_t kBFramePresentationMs[16] = {7960, 8080, 8000, 8040, 8200, 8120, 8160, 8320,
                                                8240, 8280, 8440, 8360, 8400, 8560, 8480, 8520};
constexpr uint32_t kBFrameStampMs[16] = {7960, 8080, 8090, 8100, 8200, 8210, 8220, 8320,
                                         8330, 8340, 8440, 8450, 8460, 8560, 8570, 8580};

// The first bytes of an RV30 or RV40 frame of that kind and time field.
inline Bytes CodedFrameBytes(bool rv30, char kind, uint32_t timeField, uint32_t size) {
    Bytes f(size, 0);
    const uint32_t type = kind == 'I' ? 0 : kind == 'P' ? 2 : 3;
    const uint32_t t = timeField & 0x1FFF;
    uint32_t bits = rv30 ? (type << 27 | t << 7) : (type << 29 | t << 6);
    for (int i = 0; i < 4; ++i) f[i] = static_cast<uint8_t>(bits >> (24 - 8 * i));
    return f;
}

// The file of `frames`, 100 bytes each, but the first: firstBytes.
inline Bytes BFrameFile(bool rv30, const std::vector<CodedFrame>& frames, uint32_t firstBytes = 100) {
    RvParams p;
    p.fourCC = rv30 ? "RV30" : "RV40";
    p.width = 176;
    p.height = 144;
    // RealVideo 3's codec data also list the sizes a frame may be resampled
    // to (one pair here).
    p.codecData = rv30 ? Bytes{0x10, 0x00, 0x30, 0x00, 0x30, 0x20, 0x20, 0x02, 0x16, 0x12}
                       : Bytes{0x01, 0x08, 0x10, 0x00, 0x40, 0x00, 0x00, 0x00};
    const uint32_t durationMs = 16 * 40;
    RmWriter w;
    w.FileHeader().Prop(PropWithDuration(durationMs));
    w.Mdpr(MdprOf(0, kMimeRealVideo, RvTypeSpecific(p), durationMs));
    w.BeginData();
    for (const CodedFrame& f : frames) {
        const Bytes bytes = CodedFrameBytes(rv30, f.kind, f.shownMs, &f == &frames[0] ? firstBytes : 100);
        const uint8_t flags = f.kind == 'I' ? 0x02 : 0;
        if (!f.split) {
            w.Packet(PacketOf(0, f.stampMs, flags), VideoWholeFrame(bytes));
            continue;
        }
        PartialParams q;
        q.packetCount = 2;
        q.frameLength = 100;
        w.Packet(PacketOf(0, f.stampMs, flags), VideoPartialFrame(Bytes(bytes.begin(), bytes.begin() + 50), q));
        q.offsetInFrame = 50;
        // Each piece is a slice of the picture and starts with the slice
        // header again.
        Bytes second(bytes.begin() + 50, bytes.end());
        std::copy(bytes.begin(), bytes.begin() + 4, second.begin());
        w.Packet(PacketOf(0, f.stampMs, flags), VideoPartialFrame(second, q));
    }
    w.EndData();
    return w.Build();
}

}  // namespace zutest

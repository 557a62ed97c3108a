// Small RealMedia files for the tools' tests, made with the test writer
// (tests/support/rm_writer.h): an audio and a video track, packets in time
// order, and everything a test needs to know of them (where each packet
// lies, which samples each track holds), so that damage can be put at a
// chosen place and its effect predicted instead of hard-coded.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "support/rm_writer.h"

namespace rmprobe_test {

constexpr uint16_t kToolAudioStream = 0;
constexpr uint16_t kToolVideoStream = 1;
constexpr uint32_t kToolFrameMs = 40;   // a video frame every 40 ms
constexpr uint32_t kToolUnitMs = 20;    // audio units of 20 ms, two a packet
constexpr uint32_t kToolKeyEvery = 25;  // a key frame every second

struct ToolFile {
    zutest::Bytes bytes;
    uint32_t durationMs = 0;
    // Per packet, in file order: its offset, length, stream and time.
    std::vector<zutest::PacketRecord> packets;
    // The timestamps of each track's samples, and the video key frames'.
    std::vector<uint32_t> videoMs;
    std::vector<uint32_t> audioMs;
    std::vector<uint32_t> keyMs;
};

struct ToolFileTexts {
    std::string title, author, copyright, comment;
};

// `durationMs` of audio and video, interleaved; with `texts`, a CONT chunk;
// `trailer` follows the last packet inside the DATA chunk; with `index`,
// an INDX chunk for audio (its packet at each whole second), then one for
// video (every key frame).
inline ToolFile MakeToolFile(uint32_t durationMs, const ToolFileTexts* texts = nullptr,
                             const zutest::Bytes& trailer = {}, bool index = false) {
    using namespace zutest;
    ToolFile f;
    f.durationMs = durationMs;
    Ra5Params audio;
    audio.subPacketHeight = 1;
    audio.frameSize = 256;
    audio.subPacketSize = 256;
    audio.bytesPerMinute = 256 * 60000 / kToolUnitMs;
    audio.codecData = {0x12, 0x10};
    RmWriter w;
    w.FileHeader().Prop(PropWithDuration(durationMs));
    if (texts != nullptr) w.Cont(ContParams{texts->title, texts->author, texts->copyright, texts->comment});
    w.Mdpr(MdprOf(kToolAudioStream, kMimeRealAudio, Ra5TypeSpecific(audio), durationMs));
    w.Mdpr(MdprOf(kToolVideoStream, kMimeRealVideo, RvTypeSpecific(), durationMs));
    w.BeginData();
    uint32_t frame = 0;
    uint32_t unit = 0;
    for (uint32_t ms = 0; ms < durationMs; ms += kToolFrameMs) {
        // Audio first on a tie: two units, then one frame.
        f.audioMs.push_back(unit * kToolUnitMs);
        f.audioMs.push_back((unit + 1) * kToolUnitMs);
        w.Packet(PacketOf(kToolAudioStream, unit * kToolUnitMs),
                 AudioUnitsPayload({Pattern(40 + unit % 17, uint8_t(unit)), Pattern(40 + (unit + 1) % 17, uint8_t(unit + 1))}));
        unit += 2;
        const bool key = frame % kToolKeyEvery == 0;
        f.videoMs.push_back(ms);
        if (key) f.keyMs.push_back(ms);
        w.Packet(PacketOf(kToolVideoStream, ms, key ? 0x02 : 0),
                 VideoWholeFrame(Pattern(key ? 900 : 200 + frame % 53, uint8_t(frame * 7))));
        ++frame;
    }
    w.Raw(trailer).EndData();
    f.packets = w.Packets();
    if (index) {
        // Key frames fall on the whole seconds too.
        std::vector<std::pair<uint32_t, uint32_t>> entries[2];
        for (const PacketRecord& p : f.packets) {
            if (p.timestampMs % 1000 == 0) entries[p.stream == kToolVideoStream].emplace_back(p.timestampMs, p.offset);
        }
        w.Indx(IndexOf(kToolAudioStream, entries[0])).Indx(IndexOf(kToolVideoStream, entries[1]));
    }
    f.bytes = w.Build();
    return f;
}

// The packet nearest the middle of the file of the given stream.
inline const zutest::PacketRecord& MiddlePacket(const ToolFile& f, uint16_t stream) {
    size_t i = f.packets.size() / 2;
    while (i + 1 < f.packets.size() && f.packets[i].stream != stream) ++i;
    return f.packets[i];
}

inline void WriteFile(const std::string& path, const zutest::Bytes& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

}  // namespace rmprobe_test

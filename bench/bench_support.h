#pragma once

// What the micro-benchmarks share: a FileOperations host over bytes in
// memory that locks nothing and records nothing per call (the test fake
// records every call under a mutex, which would dominate what is measured),
// and files built with the test writer: a video and an audio stream with a
// chosen packet version and payload form, and an index.

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "support/rm_writer.h"
#include "zurealread.h"

namespace zubench {

using zutest::Bytes;

// Bytes served to the library under a name of their own. A handle is a
// position over the bytes; the bytes stay put while the host lives.
class MemoryHost {
public:
    explicit MemoryHost(Bytes content) : bytes(std::move(content)) {
        static int next = 0;
        std::lock_guard<std::mutex> guard(RegistryMutex());
        const std::string n = "bench-" + std::to_string(++next);
        for (char c : n) name.push_back(static_cast<uint16_t>(c));
        name.push_back(0);
        Registry()[Key(name.data())] = this;
    }
    ~MemoryHost() {
        std::lock_guard<std::mutex> guard(RegistryMutex());
        Registry().erase(Key(name.data()));
    }
    MemoryHost(const MemoryHost&) = delete;
    MemoryHost& operator=(const MemoryHost&) = delete;

    const uint16_t* Name() const { return name.data(); }
    const Bytes& Content() const { return bytes; }
    static const FileOperations* Operations() {
        static const FileOperations ops = {Open, Seek, Read, nullptr, Size, Close};
        return &ops;
    }

private:
    struct Handle {
        const uint8_t* data;
        uint64_t size;
        uint64_t position;
    };

    static std::u16string Key(const uint16_t* n) {
        std::u16string k;
        for (; *n != 0; ++n) k.push_back(static_cast<char16_t>(*n));
        return k;
    }
    static std::mutex& RegistryMutex() {
        static std::mutex m;
        return m;
    }
    static std::map<std::u16string, MemoryHost*>& Registry() {
        static std::map<std::u16string, MemoryHost*> r;
        return r;
    }

    // Only the open looks the name up (under the registry's mutex); the
    // other callbacks touch nothing but their own handle.
    static void* Open(const uint16_t* n, int32_t /*mode*/) {
        std::lock_guard<std::mutex> guard(RegistryMutex());
        auto it = Registry().find(Key(n));
        if (it == Registry().end()) return nullptr;
        const Bytes& b = it->second->bytes;
        return new Handle{b.data(), b.size(), 0};
    }
    static int32_t Seek(void* h, uint32_t position, int32_t origin) {
        auto* handle = static_cast<Handle*>(h);
        if (origin == SEEK_ORIGIN_BEGIN) {
            handle->position = position;
        } else if (origin == SEEK_ORIGIN_CURRENT) {
            handle->position += position;
        } else {
            return -1;
        }
        return 0;
    }
    static int32_t Read(void* h, void* buffer, uint32_t count, uint32_t* delivered) {
        auto* handle = static_cast<Handle*>(h);
        const uint64_t left = handle->position < handle->size ? handle->size - handle->position : 0;
        const uint32_t n = left < count ? static_cast<uint32_t>(left) : count;
        if (n > 0) std::memcpy(buffer, handle->data + handle->position, n);
        handle->position += n;
        *delivered = n;
        return n > 0 || count == 0 ? 1 : 0;
    }
    static uint32_t Size(void* h, void* /*unused*/) {
        const auto* handle = static_cast<Handle*>(h);
        return handle->size > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(handle->size);
    }
    static int32_t Close(void* h) {
        delete static_cast<Handle*>(h);
        return 0;
    }

    Bytes bytes;
    std::vector<uint16_t> name;
};

// How the video frames travel: one packet each (form 1), in three packets
// (form 0 twice, then form 2), or two frames to a packet (form 3).
enum class VideoForm { None, Whole, ThreeFragments, TwoPerPacket };
// Audio: none, single-packet with two audio units per packet, or
// interleaved in super-blocks of 6 packets.
enum class AudioForm { None, Units, Interleaved };

struct FileRecipe {
    uint32_t seconds = 60;
    uint16_t packetVersion = 0;
    VideoForm video = VideoForm::Whole;
    AudioForm audio = AudioForm::Units;
    uint32_t frameBytes = 1200;   // video frame payload
    uint32_t indexEveryMs = 2000;  // a video index entry at each key frame this far apart; 0: no index
    uint32_t extraStreams = 0;    // further MDPR chunks of a kind the reader ignores
};

constexpr uint32_t kFrameMs = 40;      // 25 fps
constexpr uint32_t kKeyEveryFrames = 50;
constexpr uint32_t kUnitBytes = 200;   // two units of this size per audio packet
constexpr uint32_t kAudioPacketMs = 40;
// The writer's CookParams(6): F = 60 bytes, s = 30, 600 000 bytes a
// minute, so a packet (a row of the super-block) lasts 6 ms.
constexpr uint32_t kInterleavedHeight = 6;
constexpr uint32_t kInterleavedRowMs = 6;

using zutest::CookParams;

struct BuiltFile {
    Bytes bytes;
    uint32_t packets = 0;
    uint32_t videoFrames = 0;
    uint32_t audioSamples = 0;
    uint64_t payloadBytes = 0;  // bytes the samples carry
    uint32_t dataOffset = 0;    // the DATA chunk
};

inline BuiltFile BuildFile(const FileRecipe& recipe) {
    using namespace zutest;
    RmWriter w;
    const uint32_t durationMs = recipe.seconds * 1000;
    w.FileHeader().Prop(PropWithDuration(durationMs));
    const uint16_t videoStream = 0;
    const uint16_t audioStream = 1;
    if (recipe.video != VideoForm::None) {
        w.Mdpr(MdprOf(videoStream, kMimeRealVideo, RvTypeSpecific(), durationMs));
    }
    if (recipe.audio != AudioForm::None) {
        const uint16_t height = recipe.audio == AudioForm::Units ? 1 : kInterleavedHeight;
        w.Mdpr(MdprOf(audioStream, kMimeRealAudio, Ra5TypeSpecific(CookParams(height)), durationMs));
    }
    for (uint32_t i = 0; i < recipe.extraStreams; ++i) {
        w.Mdpr(MdprOf(static_cast<uint16_t>(2 + i), "application/x-pn-imagemap", Pattern(64), durationMs));
    }
    w.BeginData();
    BuiltFile out;
    std::vector<std::pair<uint32_t, uint32_t>> index;
    auto header = [&](uint16_t stream, uint32_t ts, bool key) {
        PacketParams p;
        p.version = recipe.packetVersion;
        p.stream = stream;
        p.timestampMs = ts;
        p.flags = key ? 0x02 : 0;
        p.ruleNumber = key ? 0 : 1;
        return p;
    };
    const Bytes frame = Pattern(recipe.frameBytes);
    const uint32_t third = recipe.frameBytes / 3;
    const Bytes piece = Pattern(third);
    const Bytes lastPiece = Pattern(recipe.frameBytes - 2 * third);
    const Bytes unit = Pattern(kUnitBytes);
    const Bytes row = Pattern(60);
    uint32_t nextAudioMs = 0;
    uint32_t audioRows = 0;
    auto audioUpTo = [&](uint32_t untilMs) {
        if (recipe.audio == AudioForm::Units) {
            for (; nextAudioMs <= untilMs && nextAudioMs < durationMs; nextAudioMs += kAudioPacketMs) {
                w.Packet(header(audioStream, nextAudioMs, true), AudioUnitsPayload({unit, unit}));
                out.audioSamples += 2;
                out.payloadBytes += 2 * kUnitBytes;
                ++out.packets;
            }
        } else if (recipe.audio == AudioForm::Interleaved) {
            for (; nextAudioMs <= untilMs && nextAudioMs < durationMs; nextAudioMs += kInterleavedRowMs) {
                const bool key = audioRows++ % kInterleavedHeight == 0;
                w.Packet(header(audioStream, nextAudioMs, key), WholePayload(row));
                ++out.audioSamples;
                out.payloadBytes += 60;
                ++out.packets;
            }
        }
    };
    const uint32_t frames = durationMs / kFrameMs;
    for (uint32_t f = 0; f < frames && recipe.video != VideoForm::None; ++f) {
        const uint32_t ts = f * kFrameMs;
        audioUpTo(ts);
        const bool key = f % kKeyEveryFrames == 0;
        if (key && recipe.indexEveryMs != 0 &&
            (index.empty() || ts - index.back().first >= recipe.indexEveryMs)) {
            index.push_back({ts, w.Size()});
        }
        switch (recipe.video) {
            case VideoForm::Whole:
                w.Packet(header(videoStream, ts, key), VideoWholeFrame(frame));
                out.packets += 1;
                break;
            case VideoForm::ThreeFragments: {
                PartialParams q;
                q.packetCount = 3;
                q.frameLength = recipe.frameBytes;
                w.Packet(header(videoStream, ts, key), VideoPartialFrame(piece, q));
                q.offsetInFrame = third;
                w.Packet(header(videoStream, ts, false), VideoPartialFrame(piece, q));
                LastPartialParams l;
                l.packetCount = 3;
                l.frameLength = recipe.frameBytes;
                w.Packet(header(videoStream, ts, false), VideoLastPartialFrame(lastPiece, {}, l));
                out.packets += 3;
                break;
            }
            case VideoForm::TwoPerPacket: {
                if (f % 2 == 1) continue;  // the odd frame rides with the even one
                FrameEntry a;
                a.frame = frame;
                a.timestampMs = ts;
                FrameEntry b = a;
                b.timestampMs = ts + kFrameMs;
                w.Packet(header(videoStream, ts, key), VideoMultipleFrames({a, b}));
                out.packets += 1;
                ++out.videoFrames;  // the second frame of the packet
                out.payloadBytes += recipe.frameBytes;
                break;
            }
            case VideoForm::None: break;
        }
        ++out.videoFrames;
        out.payloadBytes += recipe.frameBytes;
    }
    audioUpTo(durationMs);
    w.EndData();
    if (!index.empty()) w.Indx(IndexOf(videoStream, index));
    out.bytes = w.Build();
    out.dataOffset = w.DataOffset();
    return out;
}

}  // namespace zubench

#pragma once

// End-to-end support: RealMedia files of a planned length built with the
// test writer, the samples a reader must deliver for them, and fetches
// through the exported functions.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "support/memory_file.h"
#include "support/rm_writer.h"
#include "zurealread.h"

namespace e2e {

using zutest::Bytes;
using zutest::Pattern;
using zutest::RmWriter;

constexpr uint16_t kAudioStream = 0;
constexpr uint16_t kVideoStream = 1;
constexpr uint32_t kFrameMs = 40;  // 25 frames per second
// Audio units: frames of kUnitMs, two per packet.
constexpr uint32_t kUnitMs = 20;

struct Expected {
    uint32_t timestampMs = 0;
    bool key = false;  // video only
    Bytes bytes;       // video: the frame bytes; audio: the unit
};

// How the video frames travel.
enum class VideoForms {
    Whole,  // one whole frame per packet
    Mixed,  // a cycle of whole frames, frames in 3 packets, a last partial
            // frame followed by whole frames, and several frames per packet
};

enum class Layout {
    OneDataChunk,   // audio and video packets interleaved in one DATA chunk
    TwoDataChunks,  // audio in the first DATA chunk; video, from a logical
                    // stream, in a second one
};

struct Plan {
    uint32_t durationMs = 10000;
    bool audio = true;
    bool video = true;
    VideoForms forms = VideoForms::Mixed;
    Layout layout = Layout::OneDataChunk;
    bool index = true;  // INDX chunks: every video key frame, every 1000 ms of audio
    uint32_t keyEveryFrames = 50;
    // Alternate packet versions 0 and 1.
    bool mixedPacketVersions = true;
    // Frame sizes cycle up from this.
    uint32_t frameBytes = 120;
    // What follows the last packet inside the (first) DATA chunk.
    Bytes trailer;
    // Added to the DATA offset that the logical stream names (two chunks).
    uint32_t logicalOffsetShift = 0;
};

inline Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

struct MediaFile {
    Bytes bytes;
    std::vector<Expected> video;
    std::vector<Expected> audio;
    // Video key frames: {timestamp, offset of their first packet}.
    std::vector<std::pair<uint32_t, uint32_t>> videoIndex;
    uint32_t dataOffset = 0;
};

inline Bytes UnitAudioTypeSpecific() {
    zutest::Ra5Params p;
    p.subPacketHeight = 1;
    p.frameSize = 256;
    p.subPacketSize = 256;
    p.bytesPerMinute = 256 * 60000 / kUnitMs;  // one frame lasts kUnitMs
    p.codecData = {0x12, 0x10};
    return zutest::Ra5TypeSpecific(p);
}

inline Bytes FrameBytes(const Plan& plan, uint32_t i) {
    return Pattern(plan.frameBytes + (i * 37) % 211, static_cast<uint8_t>(i * 7));
}

inline Bytes UnitBytes(uint32_t k) {
    return Pattern(24 + (k * 13) % 57, static_cast<uint8_t>(0x80 + k));
}

namespace detail {

// A packet header with the plan's version choice; key packets get the key
// flag in the version's own way.
inline zutest::PacketParams Header(const Plan& plan, uint16_t stream, uint32_t ts, bool key,
                                   uint32_t serial) {
    if (plan.mixedPacketVersions && serial % 2 == 1) {
        return zutest::Packet1Of(stream, ts, key ? 0 : 3, 0);
    }
    return zutest::PacketOf(stream, ts, key ? 0x02 : 0);
}

inline zutest::FrameEntry Entry(const Bytes& frame, uint32_t ts) {
    zutest::FrameEntry e;
    e.frame = frame;
    e.timestampMs = ts;
    e.wide = ts > 0x3FFF;
    return e;
}

struct VideoPacket {
    uint32_t ts;
    bool key;
    zutest::Payload payload;
    bool first;  // the first packet of a key frame (for the index)
};

// The video packets of the whole file, grouped by the cycle of forms.
inline std::vector<VideoPacket> VideoPackets(const Plan& plan, std::vector<Expected>* expected) {
    std::vector<VideoPacket> out;
    const uint32_t frames = plan.durationMs / kFrameMs;
    auto frameKey = [&](uint32_t i) { return i % plan.keyEveryFrames == 0; };
    auto add = [&](uint32_t i) {
        expected->push_back({i * kFrameMs, frameKey(i), FrameBytes(plan, i)});
        return expected->back().bytes;
    };
    uint32_t i = 0;
    uint32_t group = 0;
    while (i < frames) {
        const uint32_t ts = i * kFrameMs;
        // Key frames always travel whole: a group that would hold one is
        // sent as a whole frame instead.
        uint32_t kind = plan.forms == VideoForms::Whole ? 0 : group % 4;
        ++group;
        const uint32_t length = kind == 2 ? 3 : kind == 3 ? 2 : 1;
        if (frameKey(i) || length > frames - i) kind = 0;
        for (uint32_t j = i + 1; j < i + length && kind != 0; ++j) {
            if (frameKey(j)) kind = 0;
        }
        if (kind == 0) {
            out.push_back({ts, frameKey(i), zutest::VideoWholeFrame(add(i)), true});
            i += 1;
        } else if (kind == 1) {
            // One frame in three packets: two partial pieces and a last one.
            const Bytes f = add(i);
            const size_t third = f.size() / 3;
            zutest::PartialParams pp;
            pp.packetCount = 3;
            pp.frameLength = static_cast<uint32_t>(f.size());
            out.push_back({ts, false,
                           zutest::VideoPartialFrame(Bytes(f.begin(), f.begin() + third), pp), false});
            pp.offsetInFrame = static_cast<uint32_t>(third);
            pp.wide = true;
            out.push_back({ts, false,
                           zutest::VideoPartialFrame(
                               Bytes(f.begin() + third, f.begin() + 2 * third), pp),
                           false});
            zutest::LastPartialParams lp;
            lp.packetCount = 3;
            out.push_back({ts, false,
                           zutest::VideoLastPartialFrame(Bytes(f.begin() + 2 * third, f.end()), {}, lp),
                           false});
            i += 1;
        } else if (kind == 2) {
            // A frame in two packets; the second also carries two whole frames.
            const Bytes f = add(i);
            const size_t half = f.size() / 2;
            zutest::PartialParams pp;
            pp.frameLength = static_cast<uint32_t>(f.size());
            out.push_back({ts, false,
                           zutest::VideoPartialFrame(Bytes(f.begin(), f.begin() + half), pp), false});
            const Bytes g = add(i + 1);
            const Bytes h = add(i + 2);
            out.push_back({ts, false,
                           zutest::VideoLastPartialFrame(
                               Bytes(f.begin() + half, f.end()),
                               {Entry(g, (i + 1) * kFrameMs), Entry(h, (i + 2) * kFrameMs)}),
                           false});
            i += 3;
        } else {
            // Two whole frames in one packet.
            const Bytes f = add(i);
            const Bytes g = add(i + 1);
            out.push_back({ts, false,
                           zutest::VideoMultipleFrames({Entry(f, ts), Entry(g, ts + kFrameMs)}),
                           false});
            i += 2;
        }
    }
    return out;
}

struct AudioPacket {
    uint32_t ts;
    zutest::Payload payload;
};

inline std::vector<AudioPacket> AudioPackets(const Plan& plan, std::vector<Expected>* expected) {
    std::vector<AudioPacket> out;
    const uint32_t units = plan.durationMs / kUnitMs;
    for (uint32_t k = 0; k + 1 < units; k += 2) {
        const Bytes a = UnitBytes(k), b = UnitBytes(k + 1);
        expected->push_back({k * kUnitMs, false, a});
        expected->push_back({(k + 1) * kUnitMs, false, b});
        out.push_back({k * kUnitMs, zutest::AudioUnitsPayload({a, b})});
    }
    return out;
}

}  // namespace detail

// Builds the file of a plan. Packets of both streams follow in time order
// (audio first on a tie).
inline MediaFile BuildMedia(const Plan& plan) {
    MediaFile m;
    std::vector<detail::VideoPacket> vp;
    std::vector<detail::AudioPacket> ap;
    if (plan.video) vp = detail::VideoPackets(plan, &m.video);
    if (plan.audio) ap = detail::AudioPackets(plan, &m.audio);
    const bool two = plan.layout == Layout::TwoDataChunks && plan.audio && plan.video;

    // The logical stream names the second DATA chunk, whose offset is known
    // only once the file is laid out: the layout does not depend on it, so
    // the file is written twice.
    uint32_t secondData = 0;
    RmWriter w;
    for (int pass = 0; pass < (two ? 2 : 1); ++pass) {
        w = RmWriter();
        m.videoIndex.clear();
        w.FileHeader().Prop(zutest::PropWithDuration(plan.durationMs));
        if (plan.audio) {
            w.Mdpr(zutest::MdprOf(kAudioStream, zutest::kMimeRealAudio, UnitAudioTypeSpecific(),
                                  plan.durationMs));
        }
        if (plan.video && !two) {
            w.Mdpr(zutest::MdprOf(kVideoStream, zutest::kMimeRealVideo, zutest::RvTypeSpecific(),
                                  plan.durationMs));
        }
        if (two) {
            zutest::LogicalParams lp;
            lp.streams = {kVideoStream};
            lp.dataOffsets = {secondData + plan.logicalOffsetShift};
            lp.ruleMap = {kVideoStream};
            w.Mdpr(zutest::MdprOf(9, zutest::kMimeLogicalVideo, zutest::LogicalStreamData(lp),
                                  plan.durationMs));
            w.Mdpr(zutest::MdprOf(kVideoStream, zutest::kMimeMultirateVideo,
                                  zutest::RvTypeSpecific(), plan.durationMs));
        }
        std::vector<std::pair<uint32_t, uint32_t>> audioIndex;
        uint32_t serial = 0;
        auto writeVideo = [&](const detail::VideoPacket& p) {
            if (p.key && p.first) m.videoIndex.push_back({p.ts, w.Size()});
            w.Packet(detail::Header(plan, kVideoStream, p.ts, p.key, serial++), p.payload);
        };
        auto writeAudio = [&](const detail::AudioPacket& p) {
            if (audioIndex.empty() || p.ts >= audioIndex.back().first + 1000) {
                audioIndex.push_back({p.ts, w.Size()});
            }
            w.Packet(detail::Header(plan, kAudioStream, p.ts, true, serial++), p.payload);
        };
        w.BeginData();
        m.dataOffset = w.LastChunk().offset;
        size_t a = 0, v = 0;
        if (two) {
            for (const auto& p : ap) writeAudio(p);
        } else {
            while (a < ap.size() || v < vp.size()) {
                if (v == vp.size() || (a < ap.size() && ap[a].ts <= vp[v].ts)) {
                    writeAudio(ap[a++]);
                } else {
                    writeVideo(vp[v++]);
                }
            }
        }
        w.Raw(plan.trailer);
        w.EndData();
        if (two) {
            w.BeginData();
            secondData = w.LastChunk().offset;
            for (const auto& p : vp) writeVideo(p);
            w.EndData();
        }
        if (plan.index) {
            if (plan.audio) w.Indx(zutest::IndexOf(kAudioStream, audioIndex));
            if (plan.video) w.Indx(zutest::IndexOf(kVideoStream, m.videoIndex));
        }
    }
    m.bytes = w.Build();
    return m;
}

// --- through the exported functions ---

struct Sample {
    uint32_t code = 0;
    uint32_t index = 0;
    uint32_t timestampMs = 0;
    bool key = false;
    Bytes bytes;
};

// Parses what a track wrote into a caller buffer.
inline void ParseSample(bool video, const std::vector<uint8_t>& buffer, Sample* s) {
    if (video) {
        VideoSampleHeader h;
        std::memcpy(&h, buffer.data(), sizeof h);
        s->timestampMs = h.timestamp;
        const auto* data = static_cast<const uint8_t*>(h.data);
        s->bytes.assign(data, data + h.dataLength);
    } else {
        AudioSampleHeader h;
        std::memcpy(&h, buffer.data(), sizeof h);
        s->timestampMs = h.timestamp;
        const auto* data = static_cast<const uint8_t*>(h.payload);
        s->bytes.assign(data, data + h.payloadLength);
    }
}

// A bound on waiting for a scanner, so that a fault shows as a failure
// instead of a hang. Generous: it is no measure of speed.
constexpr int kRetryLimit = 60000;

inline void Pause() { std::this_thread::sleep_for(std::chrono::milliseconds(1)); }

// One sample by index: asks for the size, then the sample, retrying while
// the answer is ERR_RETRY. The code is the first answer that is not a retry.
inline Sample FetchByIndex(zuRealReadTrack* track, bool video, uint32_t index) {
    Sample s;
    s.index = index;
    for (int attempt = 0; attempt < kRetryLimit; ++attempt) {
        SampleRecord r{};
        r.index = index;
        s.code = zuRealReadTrackGetSampleByIndex(nullptr, track, &r);
        if (s.code == ERR_RETRY) {
            Pause();
            continue;
        }
        if (s.code != ERR_NONE) return s;
        s.key = (r.size & ZUREALREAD_KEY_FRAME_BIT) != 0;
        std::vector<uint8_t> buffer(r.size & ~ZUREALREAD_KEY_FRAME_BIT);
        r.buffer = buffer.data();
        s.code = zuRealReadTrackGetSampleByIndex(nullptr, track, &r);
        if (s.code == ERR_RETRY) {
            Pause();
            continue;
        }
        if (s.code == ERR_NONE) ParseSample(video, buffer, &s);
        return s;
    }
    ADD_FAILURE() << "sample " << index << " still not available";
    return s;
}

// Every sample from index `first` until the end of the stream.
inline std::vector<Sample> FetchAll(zuRealReadTrack* track, bool video, uint32_t first = 0) {
    std::vector<Sample> out;
    for (uint32_t i = first;; ++i) {
        Sample s = FetchByIndex(track, video, i);
        if (s.code != ERR_NONE) {
            EXPECT_EQ(ERR_END_OF_STREAM, s.code) << "sample " << i;
            break;
        }
        out.push_back(std::move(s));
    }
    return out;
}

// Compares delivered samples with a run of expected ones.
inline void ExpectSamples(const std::vector<Expected>& want, size_t wantFirst,
                          const std::vector<Sample>& got, bool checkKey) {
    ASSERT_EQ(want.size() - wantFirst, got.size());
    for (size_t i = 0; i < got.size(); ++i) {
        const Expected& e = want[wantFirst + i];
        ASSERT_EQ(e.timestampMs, got[i].timestampMs) << "sample " << i;
        ASSERT_EQ(e.bytes, got[i].bytes) << "sample " << i << " at " << e.timestampMs;
        if (checkKey) {
            ASSERT_EQ(e.key, got[i].key) << "sample " << i;
        }
    }
}

// The expected sample stamped exactly ts, or null.
inline const Expected* FindExpected(const std::vector<Expected>& want, uint32_t ts) {
    auto it = std::lower_bound(want.begin(), want.end(), ts,
                               [](const Expected& e, uint32_t t) { return e.timestampMs < t; });
    return it != want.end() && it->timestampMs == ts ? &*it : nullptr;
}

// An open file with its tracks, closed at the end of the scope.
struct OpenFile {
    OpenFile(const Bytes& bytes, uint32_t (*open)(zuRealReadFile**, const uint16_t*,
                                                 const FileOperations*) = zuRealReadFileOpen,
             const FileOperations* ops = zutest::MemoryFile::Operations())
        : memory(bytes) {
        code = open(&file, memory.Name(), ops);
        if (code != ERR_NONE) return;
        uint32_t count = 0;
        zuRealReadFileGetParameter(file, PARAM_TRACK_COUNT, &count);
        for (int32_t i = 0; i < static_cast<int32_t>(count); ++i) {
            zuRealReadTrack* t = nullptr;
            if (zuRealReadTrackOpen(&t, file, i) != ERR_NONE) continue;
            TrackInfoRecord info{};
            zuRealReadTrackInfo(file, t, &info);
            (info.trackType == ZUREALREAD_TRACK_VIDEO ? video : audio) = t;
        }
    }
    ~OpenFile() { Close(); }
    void Close() {
        if (file != nullptr) {
            EXPECT_EQ(ERR_NONE, zuRealReadFileClose(file));
        }
        file = nullptr;
    }
    uint32_t Seek(uint32_t ms) {
        const int64_t position = int64_t(ms) * 10000;
        return zuRealReadFileSetParameter(file, PARAM_SEEK_POSITION,
                                          reinterpret_cast<uintptr_t>(&position));
    }

    zutest::MemoryFile memory;
    zuRealReadFile* file = nullptr;
    zuRealReadTrack* audio = nullptr;
    zuRealReadTrack* video = nullptr;
    uint32_t code = 0;
};

// The newest queued entry's timestamp, through PARAM_TIME_MARK.
inline uint32_t TailTimestamp(zuRealReadTrack* track) {
    EXPECT_EQ(ERR_NONE, zuRealReadTrackSetParameter(nullptr, track, PARAM_TIME_MARK, 0));
    uint32_t mark = 0;
    EXPECT_EQ(ERR_NONE, zuRealReadTrackGetParameter(nullptr, track, PARAM_TIME_MARK, &mark));
    return mark;
}

// FileOperations over MemoryFile callbacks with a gate on the scanners'
// handles (opened with OPEN_MODE_SCANNER): while the gate is closed their
// reads wait (or answer CALLBACK_RETRY, for ever, in retry mode). The
// reader's own handle (OPEN_MODE_READER) can be made to fail or retry the
// next n reads. One host per test; it must outlive the files opened on it.
class GatedHost {
public:
    GatedHost() {
        Current() = this;
        ops = *zutest::MemoryFile::Operations();
        inner = zutest::MemoryFile::Operations();
        ops.open = &OpenCb;
        ops.read = &ReadCb;
    }
    ~GatedHost() { Current() = nullptr; }

    const FileOperations* Operations() const { return &ops; }

    void CloseGate(bool retryForEver = false) { CloseGateAfter(0, retryForEver); }
    // The gate closes for scanner reads after the first n of them.
    void CloseGateAfter(int n, bool retryForEver) {
        std::lock_guard<std::mutex> g(mutex);
        open = false;
        retry = retryForEver;
        passes = n;
    }
    void OpenGate() {
        {
            std::lock_guard<std::mutex> g(mutex);
            open = true;
        }
        changed.notify_all();
    }
    // Scanner reads that met the closed gate.
    int Blocked() const {
        std::lock_guard<std::mutex> g(mutex);
        return blocked;
    }
    // The next n reads on the reader's handle answer `answer`.
    void FailReaderReads(int n, int32_t answer) {
        std::lock_guard<std::mutex> g(mutex);
        readerFaults = n;
        readerAnswer = answer;
    }

private:
    static GatedHost*& Current() {
        static GatedHost* host = nullptr;
        return host;
    }
    static void* OpenCb(const uint16_t* name, int32_t mode) {
        GatedHost* h = Current();
        void* handle = h->inner->open(name, mode);
        std::lock_guard<std::mutex> g(h->mutex);
        if (handle != nullptr) h->modes[handle] = mode;
        return handle;
    }
    static int32_t ReadCb(void* handle, void* buffer, uint32_t count, uint32_t* delivered) {
        GatedHost* h = Current();
        {
            std::unique_lock<std::mutex> g(h->mutex);
            const int32_t mode = h->modes[handle];
            if (mode == OPEN_MODE_SCANNER && !h->open && h->passes > 0) {
                --h->passes;
            } else if (mode == OPEN_MODE_SCANNER && !h->open) {
                ++h->blocked;
                if (h->retry) {
                    *delivered = 0;
                    return CALLBACK_RETRY;
                }
                h->changed.wait(g, [h] { return h->open; });
            }
            if (mode == OPEN_MODE_READER && h->readerFaults > 0) {
                --h->readerFaults;
                *delivered = 0;
                return h->readerAnswer;
            }
        }
        return h->inner->read(handle, buffer, count, delivered);
    }

    FileOperations ops;
    const FileOperations* inner;
    mutable std::mutex mutex;
    std::condition_variable changed;
    std::map<void*, int32_t> modes;
    bool open = true;
    bool retry = false;
    int blocked = 0;
    int passes = 0;
    int readerFaults = 0;
    int32_t readerAnswer = 0;
};

}  // namespace e2e

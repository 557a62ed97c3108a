// Crafted files, each with the code its open must answer. Whatever a file
// claims, the library must answer a documented code, and what it delivers
// must stay inside the file's packets: every delivered byte lies in one
// packet's payload (or, where a packet's own length lies, inside the DATA
// chunk), the number of samples stays below the file's size, the heap grows
// by no more than a small multiple of the file, and the callbacks made stay
// of the order of a clean scan (bounded by counts, not by time).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "reliability/corpus.h"
#include "support/realaudio_files.h"
#include "support/session.h"
#include "support/memory_file.h"
#include "support/rm_writer.h"

namespace {

using namespace zutest;

// Where delivered bytes may come from.
struct Region {
    uint32_t offset;
    uint32_t size;
};

struct Hostile {
    Bytes bytes;
    std::vector<Region> regions;  // each delivered fragment or unit lies inside one of these
};

// Each packet's payload, cut at the end of the file.
std::vector<Region> PayloadRegions(const RmWriter& w, uint32_t fileSize) {
    std::vector<Region> out;
    for (const PacketRecord& p : w.Packets()) {
        if (p.payloadOffset >= fileSize) continue;
        out.push_back({p.payloadOffset, std::min(p.payloadSize, fileSize - p.payloadOffset)});
    }
    return out;
}

// The packets of every DATA chunk as one region each (for files whose
// packet lengths lie, where the reader's idea of a packet is not ours).
std::vector<Region> DataRegions(const RmWriter& w, uint32_t fileSize) {
    std::vector<Region> out;
    for (const DataRecord& d : w.DataChunks()) {
        const ChunkRecord& c = w.Chunks()[d.chunk];
        const uint32_t end = std::min(c.offset + c.size, fileSize);
        if (d.firstPacketOffset < end) out.push_back({d.firstPacketOffset, end - d.firstPacketOffset});
    }
    return out;
}

Hostile Finish(const RmWriter& w, bool packetsTruthful = true) {
    Hostile h;
    h.bytes = w.Build();
    const auto size = static_cast<uint32_t>(h.bytes.size());
    h.regions = packetsTruthful ? PayloadRegions(w, size) : DataRegions(w, size);
    return h;
}

bool InsideOneRegion(const Bytes& file, const std::vector<Region>& regions, const uint8_t* bytes,
                     size_t n) {
    if (n == 0) return true;
    for (const Region& r : regions) {
        if (r.size < n) continue;
        const uint8_t* begin = file.data() + r.offset;
        const uint8_t* end = begin + r.size;
        if (std::search(begin, end, bytes, bytes + n) != end) return true;
    }
    return false;
}

// Every fragment of a video sample, or an audio payload (interleaved frames
// are cut per unit, checked unit by unit of `unit` bytes, zeros allowed for
// rows that were not there), lies inside one region.
bool SampleInside(const Hostile& h, bool video, const Sample& s, uint32_t unit) {
    if (video) {
        for (size_t i = 0; i < s.segments.size(); ++i) {
            const size_t from = s.segments[i];
            const size_t to = i + 1 < s.segments.size() ? s.segments[i + 1] : s.bytes.size();
            if (from > to || to > s.bytes.size()) return false;
            if (!InsideOneRegion(h.bytes, h.regions, s.bytes.data() + from, to - from)) return false;
        }
        return true;
    }
    if (unit == 0) return InsideOneRegion(h.bytes, h.regions, s.bytes.data(), s.bytes.size());
    for (size_t at = 0; at < s.bytes.size(); at += unit) {
        const size_t n = std::min<size_t>(unit, s.bytes.size() - at);
        const bool zero = std::all_of(s.bytes.begin() + at, s.bytes.begin() + at + n,
                                      [](uint8_t b) { return b == 0; });
        if (!zero && !InsideOneRegion(h.bytes, h.regions, s.bytes.data() + at, n)) return false;
    }
    return true;
}

uint64_t HeapBound(size_t fileSize) { return (1u << 20) + 16 * uint64_t(fileSize); }

// The checks every opened session must pass.
void ExpectBounded(const Hostile& h, MemoryFile& memory, const SessionResult& r, uint32_t unit) {
    const size_t fileSize = h.bytes.size();
    uint64_t samples = 0;
    for (const TrackResult& t : r.tracks) {
        EXPECT_FALSE(t.badLayout);
        EXPECT_FALSE(t.sizeChanged);
        // Each sample takes at least one byte of a packet of its own.
        EXPECT_LE(t.samples.size(), fileSize);
        samples += t.samples.size();
        for (const Sample& s : t.samples) {
            if (!SampleInside(h, t.video, s, unit)) {
                ADD_FAILURE() << (t.video ? "video" : "audio") << " sample " << s.index
                              << " holds bytes from outside its packet";
                break;
            }
        }
    }
    for (uint32_t code : r.codes) {
        EXPECT_TRUE(code == ERR_NONE || code == ERR_RETRY || code == ERR_END_OF_STREAM ||
                    code == ERR_FAILED)
            << std::hex << code;
    }
    EXPECT_FALSE(r.gaveUp);
    EXPECT_EQ(ERR_NONE, r.closeCode);
    EXPECT_LE(r.peakHeapGrowth, HeapBound(fileSize)) << "heap grew beyond a small multiple of the file";
    // A sample costs a seek and a read (interleaved audio: one pair per row);
    // the scan and the headers a pair per 32 KB window and per skip past it.
    const uint64_t calls = memory.CountCalls(CallKind::Read) + memory.CountCalls(CallKind::Seek);
    EXPECT_LE(calls, 64 + 2 * 8 * (samples + 3 * (1 + r.tracks.size())) + 4 * (fileSize / 1024));
    EXPECT_EQ(0, memory.OpenHandles());
}

struct Case {
    std::string name;
    std::function<Hostile()> make;
    uint32_t headersCode;  // zuRealReadFileOpenFP
    uint32_t fullCode;     // zuRealReadFileOpen (and the preview open)
    uint32_t unit = 0;     // interleaving unit of the audio track, 0 when none
};

// The file every mutation starts from: units audio and every video payload
// form in packets of version 0, with an index.
FileRecipe BaseRecipe() {
    FileRecipe s = corpus::ShortRecipe();
    s.video = VideoForm::Mixed;
    return s;
}

Hostile Base(const std::function<void(RmWriter&)>& mutate, bool packetsTruthful = true) {
    RmWriter w;
    ComposeFile(w, BaseRecipe());
    mutate(w);
    return Finish(w, packetsTruthful);
}

uint32_t ChunkSizeField(const RmWriter& w, const char* tag) { return w.FindChunk(tag).offset + 4; }

// A file with one audio and one video stream whose packets the case writes.
Hostile Handmade(const std::function<void(RmWriter&)>& packets,
                 const Bytes& audioTypeSpecific = AudioTypeSpecific(corpus::ShortRecipe()),
                 bool packetsTruthful = true) {
    RmWriter w;
    w.FileHeader().Prop(PropWithDuration(1000));
    w.Mdpr(MdprOf(0, kMimeRealAudio, audioTypeSpecific, 1000));
    w.Mdpr(MdprOf(1, kMimeRealVideo, RvTypeSpecific(), 1000));
    w.BeginData();
    packets(w);
    w.EndData();
    return Finish(w, packetsTruthful);
}

// A good video packet, to show that the scan goes on past a bad one.
void GoodVideo(RmWriter& w, uint32_t t, uint32_t seed) {
    w.Packet(PacketOf(1, t, 0x02), VideoWholeFrame(Noise(64, seed)));
}

Bytes Ra5With(const std::function<void(Ra5Params&)>& change) {
    Ra5Params p = InterleavedParams();
    change(p);
    return Ra5TypeSpecific(p);
}

std::vector<Case> Cases() {
    std::vector<Case> cases;
    auto add = [&](const std::string& name, std::function<Hostile()> make, uint32_t headers, uint32_t full,
                   uint32_t unit = 0) { cases.push_back({name, std::move(make), headers, full, unit}); };

    add("empty file", [] { return Hostile{}; }, ERR_FAILED, ERR_FAILED);
    add("only .RMF", [] { return Hostile{{'.', 'R', 'M', 'F'}, {}}; }, ERR_FAILED, ERR_FAILED);
    add("file header cut after its size",
        [] { RmWriter w; w.FileHeader().TruncateAt(8); return Finish(w); }, ERR_FAILED, ERR_FAILED);
    add("no chunk after the file header",
        [] { RmWriter w; w.FileHeader(); return Finish(w); }, ERR_NONE, ERR_FAILED);
    // Past the DATA chunk, the walk ends where the file ends, whatever the
    // count still wants.
    add("header count far beyond the chunks",
        [] { RmWriter w; ComposeFile(w, BaseRecipe()); w.PatchU32(14, 0x7FFFFFFF); return Finish(w); },
        ERR_NONE, ERR_NONE);

    // Chunk sizes of 0 and 0xFFFFFFFF, in the base file with a CONT chunk.
    // Before DATA, PROP and MDPR are read by their fields, and the walk
    // finds the chunk after a CONT whose size leads nowhere by its tag. A
    // DATA size of 0 is the placeholder of a file still being written (its
    // data run to the end of the file), and an INDX of size 0 after DATA is
    // no chunk header: the walk ends there, without an index.
    const struct {
        const char* tag;
        uint32_t size;
        uint32_t code;  // of both opens
    } sizes[] = {
        {"DATA", 0, ERR_NONE}, {"INDX", 0, ERR_NONE}, {"PROP", 0, ERR_NONE},
        {"MDPR", 0, ERR_NONE}, {"CONT", 0, ERR_NONE}, {"CONT", 0xFFFFFFFF, ERR_NONE},
    };
    for (const auto& c : sizes) {
        const std::string tag = c.tag;
        const uint32_t size = c.size;
        add(tag + (size == 0 ? " size 0" : " size 0xFFFFFFFF"),
            [tag, size] {
                RmWriter w;
                FileRecipe s = BaseRecipe();
                s.cont = true;
                ComposeFile(w, s);
                w.PatchU32(ChunkSizeField(w, tag.c_str()), size);
                return Finish(w);
            },
            c.code, c.code);
    }
    // An INDX past DATA whose size runs past the end of the file is no
    // chunk header: the walk ends there, without an index.
    add("INDX size 0xFFFFFFFF",
        [] { return Base([](RmWriter& w) { w.PatchU32(ChunkSizeField(w, "INDX"), 0xFFFFFFFF); }); },
        ERR_NONE, ERR_NONE);
    // A DATA chunk that runs past the end of the file is a file still
    // growing or cut: the headers end there and the packets are scanned.
    add("DATA size 0xFFFFFFFF",
        [] { return Base([](RmWriter& w) { w.PatchU32(ChunkSizeField(w, "DATA"), 0xFFFFFFFF); }); },
        ERR_NONE, ERR_NONE);
    add("DATA past the end of the file, packets cut",
        [] {
            return Base([](RmWriter& w) {
                w.TruncateAt(w.Packets()[w.Packets().size() / 2].offset + 20);
            });
        },
        ERR_NONE, ERR_NONE);
    add("type-specific length 0xFFFFFFFF",
        [] {
            RmWriter w;
            MdprParams m = MdprOf(1, kMimeRealVideo, RvTypeSpecific());
            m.typeSpecificLength = 0xFFFFFFFF;
            w.FileHeader().Prop().Mdpr(m).Data();
            return Finish(w);
        },
        ERR_NONE, ERR_FAILED);  // the stream is dropped, leaving no track to scan
    add("index of 0x20000000 records",
        [] {
            return Base([](RmWriter& w) {
                w.PatchU32(w.FindChunk("INDX").offset + 10, 0x20000000);
            });
        },
        ERR_NONE, ERR_NONE);  // the index is dropped
    add("index offsets outside the DATA chunk and the file",
        [] {
            return Base([](RmWriter& w) {
                const ChunkRecord& indx = w.FindChunk("INDX", 1);  // the video index
                w.PatchU32(indx.offset + 20 + 6, 4);                 // into the file header
                w.PatchU32(indx.offset + 20 + 14 + 6, 0xFFFFFF00);  // beyond the file
            });
        },
        ERR_NONE, ERR_NONE);
    add("index timestamps out of order",
        [] {
            return Base([](RmWriter& w) {
                const ChunkRecord& indx = w.FindChunk("INDX", 1);
                w.PatchU32(indx.offset + 20 + 2, 900000);
                w.PatchU32(indx.offset + 20 + 14 + 2, 0);
            });
        },
        ERR_NONE, ERR_NONE);

    // Packets.
    add("packet length smaller than its header",
        [] {
            return Handmade([](RmWriter& w) {
                GoodVideo(w, 0, 1);
                PacketParams bad = PacketOf(1, 40, 0);
                bad.length = 5;
                w.Packet(bad, VideoWholeFrame(Noise(64, 2)));
                GoodVideo(w, 80, 3);
            }, AudioTypeSpecific(corpus::ShortRecipe()), false);
        },
        ERR_NONE, ERR_NONE);
    add("packet length beyond the DATA chunk",
        [] {
            return Handmade([](RmWriter& w) {
                GoodVideo(w, 0, 1);
                PacketParams bad = PacketOf(1, 40, 0x02);
                bad.length = 0xFFFF;
                w.Packet(bad, VideoWholeFrame(Noise(64, 2)));
            }, AudioTypeSpecific(corpus::ShortRecipe()), false);
        },
        ERR_NONE, ERR_NONE);
    add("number field that overruns the packet",
        [] {
            return Handmade([](RmWriter& w) {
                GoodVideo(w, 0, 1);
                // A partial frame whose second number field is cut by the
                // packet's end: b, s, then one byte of a 4-byte field.
                w.Packet(PacketOf(1, 40, 0), Bytes{0x00, 0x80, 0x00});
                GoodVideo(w, 80, 3);
            });
        },
        ERR_NONE, ERR_NONE);
    add("frame entry that overruns the packet",
        [] {
            return Handmade([](RmWriter& w) {
                GoodVideo(w, 0, 1);
                FrameEntry e;
                e.frame = Noise(30, 2);
                e.timestampMs = 40;
                e.lengthField = 3000;  // the entry claims far more than the packet holds
                w.Packet(PacketOf(1, 40, 0), VideoMultipleFrames({e}));
                GoodVideo(w, 80, 3);
            });
        },
        ERR_NONE, ERR_NONE);
    add("second frame entry that overruns the packet",
        [] {
            return Handmade([](RmWriter& w) {
                FrameEntry a;
                a.frame = Noise(30, 1);
                a.timestampMs = 0;
                FrameEntry b;
                b.frame = Noise(30, 2);
                b.timestampMs = 20;
                b.lengthField = 0x3FFF;
                w.Packet(PacketOf(1, 0, 0x02), VideoMultipleFrames({a, b}));
                GoodVideo(w, 80, 3);
            });
        },
        ERR_NONE, ERR_NONE);
    add("last partial frame whose fragment overruns the packet",
        [] {
            return Handmade([](RmWriter& w) {
                LastPartialParams q;
                q.fragmentLengthField = 0x3000;
                w.Packet(PacketOf(1, 0, 0x02), VideoLastPartialFrame(Noise(40, 1), {}, q));
                GoodVideo(w, 80, 3);
            });
        },
        ERR_NONE, ERR_NONE);
    add("audio-unit table that overruns the packet",
        [] {
            return Handmade([](RmWriter& w) {
                // h claims 200 units; the packet holds two.
                w.Packet(PacketOf(0, 0, 0x02),
                         AudioUnitsPayload({Noise(20, 1), Noise(20, 2)}, 200 << 4));
                w.Packet(PacketOf(0, 100, 0x02), AudioUnitsPayload({Noise(20, 3)}));
                GoodVideo(w, 0, 4);
            });
        },
        ERR_NONE, ERR_NONE);
    add("audio-unit sizes that overrun the packet",
        [] {
            return Handmade([](RmWriter& w) {
                Payload p = AudioUnitsPayload({Noise(20, 1), Noise(20, 2)});
                p.bytes[2] = 0x7F;  // the first unit claims 0x7F14 bytes
                w.Packet(PacketOf(0, 0, 0x02), p);
                w.Packet(PacketOf(0, 100, 0x02), AudioUnitsPayload({Noise(20, 3)}));
                GoodVideo(w, 0, 4);
            });
        },
        ERR_NONE, ERR_NONE);

    // RealAudio headers that cannot be used: no division by zero, no index
    // out of range, no allocation the file cannot justify. Such a track has
    // no header and serves its packets whole.
    add("interleave pattern out of range",
        [] {
            return Handmade([](RmWriter& w) {
                for (uint32_t n = 0; n < 8; ++n) {
                    w.Packet(PacketOf(0, n * 100, n % 4 == 0 ? 0x02 : 0), Noise(40, n + 1));
                }
                GoodVideo(w, 0, 50);
            }, Ra5With([](Ra5Params& p) {
                for (uint16_t k = 0; k < 16; ++k) p.pattern.push_back(k == 5 ? 0xFFFF : k);
            }));
        },
        ERR_NONE, ERR_NONE, 10);
    add("sub-packet size 0",
        [] {
            return Handmade([](RmWriter& w) {
                for (uint32_t n = 0; n < 8; ++n) {
                    w.Packet(PacketOf(0, n * 100, n % 4 == 0 ? 0x02 : 0), Noise(40, n + 1));
                }
                GoodVideo(w, 0, 50);
            }, Ra5With([](Ra5Params& p) { p.subPacketSize = 0; }));
        },
        ERR_NONE, ERR_NONE, 10);
    add("super-block far beyond the file",
        [] {
            return Handmade([](RmWriter& w) {
                for (uint32_t n = 0; n < 8; ++n) {
                    w.Packet(PacketOf(0, n * 100, n % 4 == 0 ? 0x02 : 0), Noise(40, n + 1));
                }
                GoodVideo(w, 0, 50);
            }, Ra5With([](Ra5Params& p) {
                p.subPacketHeight = 0xFFFF;
                p.frameSize = 0xFFFF;
                p.subPacketSize = 0xFFFF;
            }));
        },
        ERR_NONE, ERR_NONE, 0xFFFF);
    add("bytes per minute 0",
        [] {
            return Handmade([](RmWriter& w) {
                for (uint32_t n = 0; n < 8; ++n) {
                    w.Packet(PacketOf(0, 0, n % 4 == 0 ? 0x02 : 0), Noise(40, n + 1));
                }
                GoodVideo(w, 0, 50);
            }, Ra5With([](Ra5Params& p) { p.bytesPerMinute = 0; }));
        },
        ERR_NONE, ERR_NONE, 10);

    // RealAudio files without the container. The header and the texts
    // must lie within the file, and the header must give rows to cut the
    // data by; a file that breaks either does not open. The data are the
    // region every delivered byte must come from.
    const auto bare = [](const std::function<void(Bytes&)>& mutate, uint32_t rows = 12) {
        AudioFileSpec a;
        a.version = 4;
        a.fourCC = "28_8";
        a.interleaver = "Int4";
        a.flavor = 2;
        a.height = 12;
        a.frameBytes = 228;
        a.unitBytes = 38;
        a.codedBytes = 38;
        a.blocks = 1;
        Hostile h;
        h.bytes = RealAudioBareFile(a, {"t", "a", "c", "m"});
        const auto dataStart = static_cast<uint32_t>(h.bytes.size()) - 12 * 228;
        h.bytes.resize(dataStart + rows * 228);
        mutate(h.bytes);
        if (dataStart < h.bytes.size()) {
            h.regions.push_back({dataStart, static_cast<uint32_t>(h.bytes.size()) - dataStart});
        }
        return h;
    };
    add(".ra cut inside its header", [bare] { return bare([](Bytes& b) { b.resize(50); }); }, ERR_FAILED,
        ERR_FAILED);
    add(".ra whose comment runs past the end",
        [bare] { return bare([](Bytes& b) { b.resize(69 + 6); b.back() = 200; }, 0); }, ERR_FAILED, ERR_FAILED);
    add(".ra of version 3", [bare] { return bare([](Bytes& b) { b[5] = 3; }); }, ERR_FAILED, ERR_FAILED);
    add(".ra with a frame size of 0",
        [bare] { return bare([](Bytes& b) { b[42] = 0; b[43] = 0; }); }, ERR_FAILED, ERR_FAILED);
    add(".ra with 0 bytes per minute",
        [bare] { return bare([](Bytes& b) { std::fill(b.begin() + 32, b.begin() + 36, 0); }); }, ERR_FAILED,
        ERR_FAILED);
    add(".ra with a super-block of 4 GB",
        [bare] { return bare([](Bytes& b) { std::fill(b.begin() + 40, b.begin() + 46, 0xFF); }); }, ERR_FAILED,
        ERR_FAILED);
    // Access units need the packet around them to be told apart (ffmpeg
    // gives no data of such a file either).
    add(".ra whose interleaver frames access units",
        [bare] { return bare([](Bytes& b) { std::copy_n("vbrf", 4, b.begin() + 57); }); }, ERR_FAILED,
        ERR_FAILED);
    add(".ra without data", [bare] { return bare([](Bytes&) {}, 0); }, ERR_NONE, ERR_NONE);
    add(".ra cut inside a row", [bare] { return bare([](Bytes& b) { b.resize(b.size() - 100); }, 5); },
        ERR_NONE, ERR_NONE, 38);
    return cases;
}

void RunCase(const Case& c) {
    SCOPED_TRACE(c.name);
    const Hostile h = c.make();
    {
        MemoryFile memory(h.bytes);
        zuRealReadFile* file = nullptr;
        const uint64_t before = HeapBytesInUse();
        EXPECT_EQ(c.headersCode, zuRealReadFileOpenFP(&file, memory.Name(), MemoryFile::Operations()));
        const uint64_t after = HeapBytesInUse();
        EXPECT_LE(after > before ? after - before : 0, HeapBound(h.bytes.size()));
        if (file != nullptr) {
            zuRealReadFileClose(file);
        }
        EXPECT_EQ(0, memory.OpenHandles());
    }
    {
        MemoryFile memory(h.bytes);
        const SessionResult r = RunSession(zuRealReadFileOpen, memory);
        EXPECT_EQ(c.fullCode, r.openCode);
        if (r.openCode == ERR_NONE) ExpectBounded(h, memory, r, c.unit);
        EXPECT_EQ(0, memory.OpenHandles());
    }
    {
        MemoryFile memory(h.bytes);
        const SessionResult r = RunPreview(memory);
        EXPECT_EQ(c.fullCode, r.openCode);
        if (r.openCode == ERR_NONE) ExpectBounded(h, memory, r, c.unit);
        EXPECT_EQ(0, memory.OpenHandles());
    }
}

TEST(HostileFiles, EachAnswersItsCodeAndStaysInsideThePackets) {
    for (const Case& c : Cases()) RunCase(c);
}

TEST(HostileFiles, NameTheHostCannotOpen) {
    const uint16_t unknown[] = {'n', 'o', '/', 's', 'u', 'c', 'h', 0};
    zuRealReadFile* file = nullptr;
    for (OpenFunction open : {zuRealReadFileOpen, zuRealReadFileOpenFP, zuRealReadFileOpenPrvw,
                              zuRealReadOMAFileOpen}) {
        EXPECT_EQ(ERR_UNAVAILABLE, open(&file, unknown, MemoryFile::Operations()));
        EXPECT_EQ(nullptr, file);
    }
    // A file the host refuses once it exists, and one it refuses the scanner.
    MemoryFile memory(corpus::Build(BaseRecipe()));
    memory.RefuseOpens(true);
    EXPECT_EQ(ERR_UNAVAILABLE, zuRealReadFileOpen(&file, memory.Name(), MemoryFile::Operations()));
    EXPECT_EQ(0, memory.OpenHandles());
    MemoryFile second(corpus::Build(BaseRecipe()));
    second.RefuseOpenNumber(2);  // the scanner's own handle
    EXPECT_EQ(ERR_FAILED, zuRealReadFileOpen(&file, second.Name(), MemoryFile::Operations()));
    EXPECT_EQ(nullptr, file);
    EXPECT_EQ(0, second.OpenHandles());
}

// The file cut at every chunk boundary, at every packet boundary and inside
// every packet. Up to the DATA chunk's header the headers are incomplete; a
// cut inside the DATA chunk leaves a file whose DATA runs past its end,
// which opens and delivers the samples before the cut; a cut after the
// packets spoils the index, where the header walk then ends: the file opens
// and delivers every sample.
TEST(HostileFiles, TruncatedAtEveryChunkBoundaryAndInsidePackets) {
    RmWriter w;
    ComposeFile(w, BaseRecipe());
    const Bytes whole = w.Build();
    const ChunkRecord& data = w.FindChunk("DATA");
    const uint32_t dataHeaderEnd = data.offset + 18;
    const uint32_t dataEnd = data.offset + data.size;
    std::vector<uint32_t> cuts;
    for (const ChunkRecord& c : w.Chunks()) cuts.push_back(c.offset);
    for (const PacketRecord& p : w.Packets()) {
        cuts.push_back(p.offset);
        cuts.push_back(p.offset + 6);            // inside the packet header
        cuts.push_back(p.payloadOffset + 1);     // inside the payload
        cuts.push_back(p.offset + p.length - 1); // its last byte missing
    }
    cuts.push_back(dataHeaderEnd - 1);
    cuts.push_back(dataEnd);
    cuts.push_back(static_cast<uint32_t>(whole.size()) - 1);
    std::sort(cuts.begin(), cuts.end());
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());

    MemoryFile clean(whole);
    const SessionResult ref = RunSession(zuRealReadFileOpen, clean);
    ASSERT_EQ(ERR_NONE, ref.openCode);
    for (uint32_t cut : cuts) {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        Hostile h;
        h.bytes.assign(whole.begin(), whole.begin() + cut);
        h.regions = PayloadRegions(w, cut);
        // From the first packet on, the file opens: inside DATA the parse
        // ends at the DATA chunk; past it, at the index the cut spoilt.
        const uint32_t expected = cut >= dataHeaderEnd ? ERR_NONE : ERR_FAILED;
        MemoryFile headers(h.bytes);
        zuRealReadFile* file = nullptr;
        EXPECT_EQ(expected, zuRealReadFileOpenFP(&file, headers.Name(), MemoryFile::Operations()));
        if (file != nullptr) zuRealReadFileClose(file);

        MemoryFile memory(h.bytes);
        const SessionResult r = RunSession(zuRealReadFileOpen, memory);
        EXPECT_EQ(expected, r.openCode);
        if (r.openCode != ERR_NONE) continue;
        ExpectBounded(h, memory, r, 0);
        // What comes is the clean run's start: whole samples, each as the
        // clean run delivered it, the last video frame possibly without the
        // fragments that were cut away.
        ASSERT_EQ(ref.tracks.size(), r.tracks.size());
        for (size_t t = 0; t < r.tracks.size(); ++t) {
            const std::vector<Sample>& a = ref.tracks[t].samples;
            const std::vector<Sample>& b = r.tracks[t].samples;
            ASSERT_LE(b.size(), a.size());
            for (size_t i = 0; i < b.size(); ++i) {
                if (i + 1 == b.size() && r.tracks[t].video) {
                    EXPECT_TRUE(std::equal(b[i].bytes.begin(), b[i].bytes.end(),
                                           a[i].bytes.begin()));
                } else {
                    EXPECT_TRUE(a[i] == b[i]) << "track " << t << " sample " << i;
                }
            }
        }
        if (HasFailure()) return;
    }
}

// A copy of a file that a muxer (ffmpeg) was still writing, cut to 60 000
// bytes: its header still holds the placeholders (see README.md in
// tests/regressions/files). Its DATA size covers only the DATA header, the
// placeholder of a recording in progress: the header walk ends at the
// first packet, and the data run to the end of the file. Every open takes
// it, and nothing grows while it reads (a peer demuxer grows to gigabytes
// on such a file). The full and the variant open scan the same packets, so
// they deliver the same samples, and the preview open the same video
// frames. The full scans wait at the end for the recording to go on
// (kGrowthIdleMs), so their sessions pause between requests long enough
// to see them end; preview asks once.
TEST(HostileFiles, FileStillBeingWrittenByAMuxer) {
    const std::string path =
        std::string(ZUREALREAD_SOURCE_DIR) + "/tests/regressions/files/ffmpeg-still-writing.rm";
    std::FILE* f = std::fopen(path.c_str(), "rb");
    ASSERT_NE(nullptr, f) << path;
    Hostile h;
    uint8_t chunk[4096];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) h.bytes.insert(h.bytes.end(), chunk, chunk + n);
    std::fclose(f);
    ASSERT_EQ(60000u, h.bytes.size());
    // The placeholders: PROP's packet count and duration 0, the DATA chunk's
    // size covering only its own 18 header bytes while packets follow.
    auto be32 = [&](size_t at) {
        return uint32_t(h.bytes[at]) << 24 | uint32_t(h.bytes[at + 1]) << 16 |
               uint32_t(h.bytes[at + 2]) << 8 | h.bytes[at + 3];
    };
    const size_t prop = 18;
    ASSERT_EQ(0x50524F50u, be32(prop));  // "PROP"
    EXPECT_EQ(0u, be32(prop + 26));      // packet count
    EXPECT_EQ(0u, be32(prop + 30));      // duration
    EXPECT_EQ(0u, be32(prop + 38));      // index offset
    const auto data = static_cast<size_t>(be32(prop + 42));
    ASSERT_EQ(0x44415441u, be32(data));  // "DATA"
    EXPECT_EQ(18u, be32(data + 4));
    EXPECT_EQ(0u, be32(data + 10));
    // Every byte after the DATA header may be a packet.
    h.regions.push_back({static_cast<uint32_t>(data + 18), static_cast<uint32_t>(h.bytes.size() - data - 18)});

    {
        MemoryFile memory(h.bytes);
        zuRealReadFile* file = nullptr;
        ASSERT_EQ(ERR_NONE, zuRealReadFileOpenFP(&file, memory.Name(), MemoryFile::Operations()));
        uint32_t tracks = 0;
        EXPECT_EQ(ERR_NONE, zuRealReadFileGetParameter(file, PARAM_TRACK_COUNT, &tracks));
        EXPECT_EQ(2u, tracks);
        zuRealReadFileClose(file);
        EXPECT_EQ(0, memory.OpenHandles());
    }
    std::vector<SessionResult> runs;
    for (OpenFunction open : {zuRealReadFileOpen, zuRealReadOMAFileOpen}) {
        MemoryFile memory(h.bytes);
        const uint64_t before = HeapBytesInUse();
        runs.push_back(RunSession(open, memory, zutest::SessionLimits{},
                                  [] { std::this_thread::sleep_for(std::chrono::milliseconds(1)); }));
        const uint64_t after = HeapBytesInUse();
        EXPECT_LE(after > before ? after - before : 0, HeapBound(h.bytes.size()));
        ASSERT_EQ(ERR_NONE, runs.back().openCode);
        ExpectBounded(h, memory, runs.back(), 0);
    }
    const SessionResult& full = runs[0];
    ASSERT_EQ(2u, full.tracks.size());
    for (const TrackResult& t : full.tracks) {
        // About 4 s of 25 fps video and of AC-3 frames: far more than the
        // first few, which is all a scan ending at the DATA size would give.
        EXPECT_GT(t.samples.size(), 20u) << (t.video ? "video" : "audio");
    }
    ASSERT_EQ(full.tracks.size(), runs[1].tracks.size());
    for (size_t t = 0; t < full.tracks.size(); ++t) {
        EXPECT_TRUE(full.tracks[t].samples == runs[1].tracks[t].samples) << "track " << t;
    }

    MemoryFile memory(h.bytes);
    const SessionResult preview = RunPreview(memory);
    ASSERT_EQ(ERR_NONE, preview.openCode);
    ExpectBounded(h, memory, preview, 0);
    ASSERT_EQ(1u, preview.tracks.size());
    const TrackResult* video = full.tracks[0].video ? &full.tracks[0] : &full.tracks[1];
    ASSERT_TRUE(video->video);
    ASSERT_EQ(video->samples.size(), preview.tracks[0].samples.size());
    for (size_t i = 0; i < video->samples.size(); ++i) {
        EXPECT_EQ(video->samples[i].bytes, preview.tracks[0].samples[i].bytes) << "frame " << i;
    }
}

}  // namespace

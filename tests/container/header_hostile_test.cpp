// Hostile headers: lengths and counts that cannot fit in the file. Each
// open must answer a code at once, close its handle exactly once, and never
// allocate by a length it has not checked against the file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <new>

#include "container/header_fixture.h"
#include "zurealread.h"

// --- allocation watch ------------------------------------------------------
// This binary's global operator new and delete, replaced so that a test can
// see the largest single request made on its own thread while it watches,
// and make the k-th nothrow allocation there fail (the library allocates
// only with nothrow new). Everything still goes to malloc and free, which
// the sanitizers check.
namespace {
thread_local bool watching = false;
thread_local size_t largestRequest = 0;
thread_local uint32_t nothrowCount = 0;
thread_local uint32_t failNothrowAt = 0;  // 0: none fails

void* Allocate(size_t size) {
    if (watching && size > largestRequest) largestRequest = size;
    return std::malloc(size == 0 ? 1 : size);
}
void* AllocateNothrow(size_t size) {
    if (watching && ++nothrowCount == failNothrowAt) return nullptr;
    return Allocate(size);
}
// Out of line, so that the compiler does not pair the free below with the
// operator new it was inlined into and call the pair mismatched.
[[gnu::noinline]] void Release(void* p) noexcept { std::free(p); }
}  // namespace

void* operator new(size_t size) {
    void* p = Allocate(size);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}
void* operator new[](size_t size) { return operator new(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept { return AllocateNothrow(size); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
    return AllocateNothrow(size);
}
void operator delete(void* p) noexcept { Release(p); }
void operator delete[](void* p) noexcept { Release(p); }
void operator delete(void* p, size_t) noexcept { Release(p); }
void operator delete[](void* p, size_t) noexcept { Release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { Release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { Release(p); }

namespace {

using namespace zutest;

// The largest buffers an open makes whatever the file: the header window
// (32 KB) and a video track's work buffer (64 KB).
constexpr size_t kFixedBuffersBytes = 65536;

struct OpenResult {
    uint32_t code;
    size_t largestRequest;
};

// Opens headers only while watching; hands the open file to `check`, if
// given, before closing it.
OpenResult OpenHeadersOnly(MemoryFile& file, uint32_t failAllocation = 0,
                           const std::function<void(zuRealReadFile*)>& check = nullptr) {
    zuRealReadFile* handle = nullptr;
    watching = true;
    largestRequest = 0;
    nothrowCount = 0;
    failNothrowAt = failAllocation;
    const uint32_t code = zuRealReadFileOpenFP(&handle, file.Name(), MemoryFile::Operations());
    watching = false;
    failNothrowAt = 0;
    if (code == ERR_NONE) {
        if (check) check(handle);
        zuRealReadFileClose(handle);
    }
    return {code, largestRequest};
}

// A file with one plain stream of each kind, DATA, and an index of each.
RmWriter BaseFile() {
    RmWriter w;
    w.FileHeader().Prop(PropWithDuration(1000)).Cont();
    w.Mdpr(MdprOf(0, kMimeRealAudio, AudioTypeSpecific()));
    w.Mdpr(MdprOf(1, kMimeRealVideo, VideoTypeSpecific()));
    w.BeginData();
    w.Packet(PacketOf(0, 0), Pattern(20));
    w.Packet(PacketOf(1, 0, 0x02), VideoWholeFrame(Pattern(40)));
    w.EndData();
    w.Indx(IndexOf(0, {{0, w.Packets()[0].offset}}));
    w.Indx(IndexOf(1, {{0, w.Packets()[1].offset}}));
    return w;
}

struct HostileCase {
    const char* name;
    std::function<void(RmWriter&)> build;  // writes the whole file
    uint32_t expected;
    std::function<void(MemoryFile&)> host = nullptr;  // how the host lies
    // The header damage the open went on past, the one count the damage
    // report must show (null: none).
    uint32_t DamageDetails::*counted = nullptr;
};

constexpr auto kResynced = &DamageDetails::headerResyncs;
constexpr auto kStreamDropped = &DamageDetails::streamsDropped;
constexpr auto kIndexDropped = &DamageDetails::indexesDropped;

// Lengths that cannot fit: the open allocates nothing by them, and either
// fails (nothing to open without the stream they belong to) or goes on past
// the chunk and counts it as damage.
TEST(HeaderHostileTest, LengthsThatCannotFitAreNeverAllocated) {
    const HostileCase kCases[] = {
        {"type-specific length 0xFFFFFFFF",
         [](RmWriter& w) {
             MdprParams p = MdprOf(1, kMimeRealVideo, VideoTypeSpecific());
             p.typeSpecificLength = 0xFFFFFFFF;
             w.FileHeader().Mdpr(p).Data();
         },
         ERR_NONE, nullptr, kStreamDropped},
        {"type-specific length 0xFFFFFFFF on an ignored stream",
         [](RmWriter& w) {
             MdprParams p = MdprOf(1, "text/plain", Pattern(10));
             p.typeSpecificLength = 0xFFFFFFFF;
             w.FileHeader().Mdpr(p).Data();
         },
         ERR_NONE, nullptr, kStreamDropped},
        {"type-specific length one beyond the file",
         [](RmWriter& w) {
             MdprParams p = MdprOf(1, kMimeRealVideo, VideoTypeSpecific());
             p.typeSpecificLength = static_cast<uint32_t>(p.typeSpecific.size() + 1);
             w.FileHeader().Mdpr(p);
         },
         ERR_FAILED},
        {"captured physical stream of length 0xFFFFFFFF",
         [](RmWriter& w) {
             LogicalParams lp;
             lp.streams = {1};
             lp.ruleMap = {1};
             MdprParams p = MdprOf(1, kMimeMultirateVideo, VideoTypeSpecific());
             p.typeSpecificLength = 0xFFFFFFFF;
             w.FileHeader().Mdpr(MdprOf(9, kMimeLogicalVideo, LogicalStreamData(lp))).Mdpr(p);
         },
         ERR_FAILED},
        {"logical stream data of length 0xFFFFFFFF",
         [](RmWriter& w) {
             MdprParams p = MdprOf(9, kMimeLogicalAudio, Pattern(12));
             p.typeSpecificLength = 0xFFFFFFFF;
             w.FileHeader().Mdpr(p).Data();
         },
         ERR_NONE, nullptr, kStreamDropped},
        {"stream name beyond the file",
         [](RmWriter& w) {
             MdprParams p = MdprOf(1, kMimeRealVideo, {});
             p.name = "";
             p.mime = "";
             p.nameLength = 255;
             w.FileHeader().Mdpr(p);
         },
         ERR_FAILED},
        {"MIME type beyond the file",
         [](RmWriter& w) {
             MdprParams p = MdprOf(1, "", {});
             p.mimeLength = 255;
             w.FileHeader().Mdpr(p);
         },
         ERR_FAILED},
        {"header count far beyond the chunks present",
         [](RmWriter& w) {
             w.FileHeader().Mdpr(MdprOf(1, kMimeRealVideo, VideoTypeSpecific()));
             w.SetHeaderCount(0xFFFFFFFF);
         },
         ERR_FAILED},
        {"chunk size 0",
         [](RmWriter& w) { w.FileHeader().Cont().LieAboutSize(0).Data(); }, ERR_NONE, nullptr, kResynced},
        {"chunk size 7",
         [](RmWriter& w) { w.FileHeader().Chunk("ABCD").LieAboutSize(7).Data(); }, ERR_NONE, nullptr, kResynced},
        {"PROP of size 0",
         [](RmWriter& w) { w.FileHeader().Prop().LieAboutSize(0).Data(); }, ERR_NONE},
        {"chunk size beyond the file",
         [](RmWriter& w) { w.FileHeader().Cont().LieAboutSize(0xFFFFFFF0).Data(); }, ERR_NONE, nullptr, kResynced},
        {"unknown PROP version with a size below its header",
         [](RmWriter& w) {
             PropParams p;
             p.version = 1;
             w.FileHeader().Prop(p).LieAboutSize(9).Data();
         },
         ERR_NONE, nullptr, kResynced},
        // The size a muxer leaves while it writes: the data run to the end
        // of the file.
        {"DATA size below its header",
         [](RmWriter& w) { w.FileHeader().Data().LieAboutSize(17); }, ERR_NONE},
        {"file header size 0",
         [](RmWriter& w) { w.FileHeader().LieAboutSize(0).Data(); }, ERR_FAILED},
        {"logical stream listing 60 000 streams in a 200-byte file",
         [](RmWriter& w) {
             LogicalParams lp;
             lp.streams = {1};
             lp.ruleMap = {1};
             lp.streamCount = 60000;
             w.FileHeader().Mdpr(MdprOf(9, kMimeLogicalVideo, LogicalStreamData(lp))).Data();
             ASSERT_LE(w.Size(), 200u);
         },
         ERR_NONE},
        {"logical stream claiming the data for 60 000 streams in a 200-byte file",
         [](RmWriter& w) {
             LogicalParams lp;
             lp.streams = {1};
             lp.ruleMap = {1};
             lp.streamCount = 60000;
             MdprParams p = MdprOf(9, kMimeLogicalVideo, LogicalStreamData(lp));
             p.typeSpecificLength = 10 + 6 * 60000;
             w.FileHeader().Mdpr(p).Data();
             ASSERT_LE(w.Size(), 200u);
         },
         ERR_NONE, nullptr, kStreamDropped},
        {"index of 0x20000000 records",
         [](RmWriter& w) {
             w.FileHeader().Mdpr(MdprOf(1, kMimeRealVideo, VideoTypeSpecific())).Data();
             IndxParams p = IndexOf(1, {{0, 0}});
             p.recordCount = 0x20000000;
             w.Indx(p);
         },
         ERR_NONE, nullptr, kIndexDropped},
        {"index of 0xFFFFFFFF records for a stream without a track",
         [](RmWriter& w) {
             w.FileHeader().Data();
             IndxParams p = IndexOf(7, {{0, 0}});
             p.recordCount = 0xFFFFFFFF;
             w.Indx(p);
         },
         ERR_NONE, nullptr, kIndexDropped},
        {"index one record longer than the file",
         [](RmWriter& w) {
             w.FileHeader().Mdpr(MdprOf(1, kMimeRealVideo, VideoTypeSpecific())).Data();
             IndxParams p = IndexOf(1, {{0, 0}, {1, 1}});
             p.recordCount = 3;
             w.Indx(p);
         },
         ERR_NONE, nullptr, kIndexDropped},
        {"size callback answers 0",
         [](RmWriter& w) { w = BaseFile(); }, ERR_FAILED,
         [](MemoryFile& f) { f.SetReportedSize(0); }},
        {"size callback answers less than the file header",
         [](RmWriter& w) { w = BaseFile(); }, ERR_FAILED,
         [](MemoryFile& f) { f.SetReportedSize(10); }},
        {"size callback answers less than the first chunks",
         [](RmWriter& w) { w = BaseFile(); }, ERR_FAILED,
         [](MemoryFile& f) { f.SetReportedSize(100); }},
        {"size callback cuts the DATA chunk: ends the parse there",
         [](RmWriter& w) { w = BaseFile(); }, ERR_NONE,
         [](MemoryFile& f) {
             // Inside the DATA chunk of BaseFile, past its header.
             RmWriter w = BaseFile();
             f.SetReportedSize(w.DataChunks()[0].firstPacketOffset + 5);
         }},
    };
    for (const HostileCase& c : kCases) {
        SCOPED_TRACE(c.name);
        RmWriter w;
        c.build(w);
        const Bytes bytes = w.Build();
        MemoryFile file(bytes);
        if (c.host) c.host(file);
        DamageDetails d{};
        const OpenResult r = OpenHeadersOnly(file, 0, [&d](zuRealReadFile* handle) {
            d.size = sizeof d;
            EXPECT_EQ(ERR_NONE, zuRealReadFileGetParameter(handle, PARAM_DAMAGE_DETAILS, &d));
        });
        EXPECT_EQ(c.expected, r.code);
        if (r.code == ERR_NONE) {
            EXPECT_EQ(c.counted ? 1u : 0u, d.headerResyncs + d.streamsDropped + d.indexesDropped);
            if (c.counted) {
                EXPECT_EQ(1u, d.*c.counted);
            }
        }
        EXPECT_LE(r.largestRequest, std::max<size_t>(bytes.size(), kFixedBuffersBytes));
        EXPECT_EQ(0, file.OpenHandles());
        EXPECT_EQ(0, file.DoubleCloses());
        EXPECT_EQ(1u, file.CountCalls(CallKind::Close));
        // Fast: a handful of reads, not one per claimed chunk or record.
        EXPECT_LE(file.CountCalls(CallKind::Read), 4u);
    }
}

TEST(HeaderHostileTest, AllocationWatchSeesABufferSizedByTheFile) {
    // The control for the watch above: an honest type-specific length of
    // 200 000 bytes is allocated as such.
    RmWriter w;
    w.FileHeader().Mdpr(MdprOf(1, kMimeRealVideo, Pattern(200000))).Data();
    MemoryFile file(w.Build());
    const OpenResult r = OpenHeadersOnly(file);
    EXPECT_EQ(ERR_NONE, r.code);
    EXPECT_GE(r.largestRequest, 200000u);
}

TEST(HeaderHostileTest, FailedAllocationAtEveryStep) {
    // Plain tracks, a logical stream with its deferred track, and indexes:
    // every allocation the open makes fails in turn. The open either fails
    // cleanly or succeeds with every slot below the track count holding a
    // track (a track may go on without a buffer of its own, such as its
    // codec data).
    RmWriter w;
    LogicalParams lp;
    lp.streams = {1, 2};
    lp.ruleMap = {2};
    w.FileHeader().Mdpr(MdprOf(0, kMimeRealAudio, AudioTypeSpecific()));
    w.Mdpr(MdprOf(9, kMimeLogicalVideo, LogicalStreamData(lp)));
    w.Mdpr(MdprOf(2, kMimeMultirateVideo, VideoTypeSpecific(200)));
    w.BeginData();
    w.Packet(PacketOf(0, 0), Pattern(20));
    w.Packet(PacketOf(2, 0), VideoWholeFrame(Pattern(20)));
    w.EndData();
    w.Indx(IndexOf(0, {{0, w.Packets()[0].offset}}));
    w.Indx(IndexOf(2, {{0, w.Packets()[1].offset}}));
    const Bytes bytes = w.Build();
    uint32_t k = 1;
    for (;; ++k) {
        SCOPED_TRACE(k);
        MemoryFile file(bytes);
        uint32_t tracks = 0;
        const OpenResult r = OpenHeadersOnly(file, k, [&](zuRealReadFile* handle) {
            ASSERT_EQ(ERR_NONE, zuRealReadFileGetParameter(handle, PARAM_TRACK_COUNT, &tracks));
            for (int32_t i = 0; i < static_cast<int32_t>(tracks); ++i) {
                zuRealReadTrack* track = nullptr;
                EXPECT_EQ(ERR_NONE, zuRealReadTrackOpen(&track, handle, i));
                TrackInfoRecord info = {};
                zuRealReadTrackInfo(handle, track, &info);  // the track is really there
            }
        });
        const bool reached = nothrowCount >= k;
        EXPECT_TRUE(r.code == ERR_NONE || r.code == ERR_FAILED || r.code == ERR_INVALID_ARG)
            << std::hex << r.code;
        EXPECT_EQ(0, file.OpenHandles());
        EXPECT_EQ(0, file.DoubleCloses());
        if (!reached) {
            EXPECT_EQ(ERR_NONE, r.code);
            EXPECT_EQ(2u, tracks);
            break;
        }
    }
    EXPECT_GE(k, 8u);  // reader, window, buffers, both tracks, both indexes
}

TEST(HeaderHostileTest, CutAtEveryByte) {
    // Cut short before the DATA chunk's packets, the file fails to open.
    // From the first packet on it opens: inside the DATA chunk the parse
    // ends there (a file still being written), and past it the walk ends at
    // the first chunk header that the cut spoilt.
    const RmWriter w = BaseFile();
    const Bytes whole = w.Build();
    const DataRecord& data = w.DataChunks()[0];
    for (uint32_t cut = 0; cut < whole.size(); ++cut) {
        SCOPED_TRACE(cut);
        MemoryFile file(Bytes(whole.begin(), whole.begin() + cut));
        const OpenResult r = OpenHeadersOnly(file);
        const bool packetsThere = cut >= data.firstPacketOffset;
        ASSERT_EQ(packetsThere ? ERR_NONE : ERR_FAILED, r.code);
        ASSERT_EQ(0, file.OpenHandles());
        ASSERT_EQ(0, file.DoubleCloses());
    }
    MemoryFile file(whole);
    EXPECT_EQ(ERR_NONE, OpenHeadersOnly(file).code);
}

}  // namespace

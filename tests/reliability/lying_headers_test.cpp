// Files whose headers lie about what follows the DATA chunk: a DATA size
// too small or too large, a header count that counts an index the muxer
// never wrote, the placeholder size of a recording in progress, bytes that
// are no chunk where the count wants one. The headers before DATA are
// whole, so each file opens through every exported open and delivers
// exactly the samples of the same file with honest headers; the index is
// kept only where the walk reached it.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "container/header_fixture.h"
#include "reliability/corpus.h"
#include "support/session.h"
#include "support/memory_file.h"
#include "support/rm_writer.h"

namespace {

using namespace zutest;

// Audio units and every video payload form, in a file of a few kilobytes.
FileRecipe Recipe(bool index) {
    FileRecipe s = corpus::ShortRecipe();
    s.audio = AudioForm::Units;
    s.video = VideoForm::Mixed;
    s.index = index;
    return s;
}

uint32_t DataSizeField(const RmWriter& w) { return w.DataOffset() + 4; }
uint32_t DataEnd(const RmWriter& w) { return w.DataOffset() + w.FindChunk("DATA").size; }
// What the writer counts: PROP, two MDPRs, DATA and, with an index, two INDX.
uint32_t CountedChunks(const RmWriter& w) {
    uint32_t n = 0;
    for (const ChunkRecord& c : w.Chunks()) n += c.counted;
    return n;
}

enum class End { DataChunk, FileEnd };

struct LyingCase {
    std::string name;
    bool index;                              // the file has an INDX per stream
    std::function<void(RmWriter&)> lie;      // after the honest file was written
    uint32_t code;                           // every open
    bool indexKept = false;                  // the walk reached and read the index
    End dataEnd = End::FileEnd;              // where the tracks' scan was told to end
};

std::vector<LyingCase> Cases() {
    std::vector<LyingCase> c;
    c.push_back({"honest, with an index", true, [](RmWriter&) {}, ERR_NONE, true, End::DataChunk});
    c.push_back({"honest, without an index", false, [](RmWriter&) {}, ERR_NONE, false,
                 End::DataChunk});
    c.push_back({"DATA size half the chunk", true,
                 [](RmWriter& w) { w.PatchU32(DataSizeField(w), w.FindChunk("DATA").size / 2); },
                 ERR_NONE});
    c.push_back({"DATA size ending inside the first INDX", true,
                 [](RmWriter& w) { w.PatchU32(DataSizeField(w), w.FindChunk("DATA").size + 10); },
                 ERR_NONE});
    c.push_back({"DATA size one byte too large", true,
                 [](RmWriter& w) { w.PatchU32(DataSizeField(w), w.FindChunk("DATA").size + 1); },
                 ERR_NONE});
    // The count wants an INDX after the DATA chunk that ends the file, as a
    // muxer writing to a pipe leaves it: the end of the file confirms the
    // DATA size.
    c.push_back({"counted INDX absent", false,
                 [](RmWriter& w) { w.SetHeaderCount(CountedChunks(w) + 1); }, ERR_NONE, false,
                 End::DataChunk});
    for (uint32_t size : {0u, 10u, 18u}) {
        c.push_back({"placeholder DATA size " + std::to_string(size), true,
                     [size](RmWriter& w) { w.PatchU32(DataSizeField(w), size); }, ERR_NONE});
    }
    // Noise where the count wants one more chunk: right after the DATA
    // chunk, or after the index. The scan runs into the noise after the
    // last packet and ends there (its first word is no packet version).
    c.push_back({"noise where the INDX should be", false,
                 [](RmWriter& w) {
                     w.SetHeaderCount(CountedChunks(w) + 1);
                     w.Raw(Noise(64, 77));
                 },
                 ERR_NONE});
    c.push_back({"noise after the index", true,
                 [](RmWriter& w) {
                     w.SetHeaderCount(CountedChunks(w) + 1);
                     w.Raw(Noise(64, 77));
                 },
                 ERR_NONE, true, End::DataChunk});
    // An MDPR is read by its fields, which lead to the next chunk: its size
    // misleads nothing.
    c.push_back({"MDPR size 0 before DATA", true,
                 [](RmWriter& w) { w.PatchU32(w.FindChunk("MDPR").offset + 4, 0); }, ERR_NONE, true,
                 End::DataChunk});
    return c;
}

uint32_t OpenCode(OpenFunction open, const Bytes& bytes) {
    MemoryFile memory(bytes);
    zuRealReadFile* file = nullptr;
    const uint32_t code = open(&file, memory.Name(), MemoryFile::Operations());
    if (file != nullptr) zuRealReadFileClose(file);
    EXPECT_EQ(0, memory.OpenHandles());
    return code;
}

void ExpectSameSamples(const SessionResult& want, const SessionResult& got) {
    EXPECT_FALSE(got.gaveUp);
    ASSERT_EQ(want.tracks.size(), got.tracks.size());
    for (size_t t = 0; t < want.tracks.size(); ++t) {
        const std::vector<Sample>& a = want.tracks[t].samples;
        const std::vector<Sample>& b = got.tracks[t].samples;
        ASSERT_FALSE(a.empty());
        ASSERT_EQ(a.size(), b.size()) << "track " << t;
        for (size_t i = 0; i < a.size(); ++i) {
            ASSERT_TRUE(a[i] == b[i]) << "track " << t << " sample " << i;
        }
    }
}

TEST(LyingHeaders, OpenAndDeliverWhatTheHonestFileDelivers) {
    for (const LyingCase& c : Cases()) {
        SCOPED_TRACE(c.name);
        RmWriter w;
        ComposeFile(w, Recipe(c.index));
        MemoryFile honestFile(w.Build());
        const SessionResult honest = RunSession(zuRealReadFileOpen, honestFile);
        MemoryFile honestPreviewFile(w.Build());
        const SessionResult honestPreview = RunPreview(honestPreviewFile);
        ASSERT_EQ(ERR_NONE, honest.openCode);
        ASSERT_EQ(ERR_NONE, honestPreview.openCode);

        c.lie(w);
        const Bytes bytes = w.Build();
        EXPECT_EQ(c.code, OpenCode(zuRealReadFileOpenFP, bytes));
        EXPECT_EQ(c.code, OpenCode(zuRealReadFileOpenPrvw, bytes));
        MemoryFile memory(bytes);
        const SessionResult full = RunSession(zuRealReadFileOpen, memory);
        ASSERT_EQ(c.code, full.openCode);
        EXPECT_EQ(0, memory.OpenHandles());
        if (c.code != ERR_NONE) continue;
        ExpectSameSamples(honest, full);
        MemoryFile previewFile(bytes);
        ExpectSameSamples(honestPreview, RunPreview(previewFile));

        Opened<> o(bytes);
        ASSERT_EQ(ERR_NONE, o.code);
        ASSERT_EQ(2, o.reader->TrackCount());
        const uint32_t end = c.dataEnd == End::DataChunk ? DataEnd(w) : w.Size();
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(c.indexKept, o.Track(i)->IndexCount() > 0) << "track " << i;
            EXPECT_EQ(end, o.Track(i)->dataEnd) << "track " << i;
        }
    }
}

}  // namespace

// The content description (CONT) through the exported functions: the four
// texts byte for byte, what an absent or lying field answers, and that a
// CONT chunk never changes what the rest of the walk finds.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/memory_file.h"
#include "support/rm_writer.h"
#include "zurealread.h"

namespace {

using namespace zutest;

const uint32_t kTextIds[] = {PARAM_TITLE, PARAM_AUTHOR, PARAM_COPYRIGHT, PARAM_COMMENT};

// The file around the CONT chunk: PROP, the chunk(s) `cont` writes, one
// audio stream, DATA with two packets. The MDPR after CONT shows whether the
// walk went on at the right offset.
Bytes FileWith(const std::function<void(RmWriter&)>& cont) {
    RmWriter w;
    w.FileHeader().Prop(PropWithDuration(1000));
    cont(w);
    w.Mdpr(MdprOf(0, kMimeRealAudio, Ra5TypeSpecific()));
    w.BeginData();
    w.Packet(PacketOf(0, 0, 0x02), Pattern(20));
    w.Packet(PacketOf(0, 100, 0x02), Pattern(20));
    w.EndData();
    return w.Build();
}

// A CONT chunk body written by hand: version, then (length, bytes) pairs
// whose lengths the case states, true or not.
Bytes ContBody(uint16_t version, const std::vector<std::pair<uint32_t, std::string>>& fields) {
    Bytes b;
    PutU16(b, version);
    for (const auto& f : fields) {
        PutU16(b, f.first);
        PutText(b, f.second);
    }
    return b;
}

// What one text query answered: the code, the size, and the bytes written
// into a buffer one byte larger than the size, prefilled with 0xAA, so that
// a terminator or an overrun shows.
struct Answer {
    uint32_t code = 0;
    uint32_t size = 0;
    std::string text;
    bool guardIntact = true;
};

Answer AskText(zuRealReadFile* file, uint32_t id) {
    Answer a;
    CodecHeaderRequest request = {nullptr, 0xDEADu};
    a.code = zuRealReadFileGetParameter(file, id, &request);
    if (a.code != ERR_NONE) {
        a.size = request.size;  // must be untouched: nothing written
        return a;
    }
    a.size = request.size;
    std::vector<uint8_t> buffer(size_t(a.size) + 1, 0xAA);
    request.buffer = buffer.data();
    const uint32_t again = zuRealReadFileGetParameter(file, id, &request);
    EXPECT_EQ(ERR_NONE, again);
    EXPECT_EQ(a.size, request.size);
    a.text.assign(buffer.begin(), buffer.begin() + a.size);
    a.guardIntact = buffer[a.size] == 0xAA;
    return a;
}

struct ContCase {
    const char* name;
    std::function<void(RmWriter&)> cont;
    // The expected text of each field; nullopt where the field is absent.
    std::optional<std::string> expected[4];
};

TEST(ContentDescriptionTest, TextsComeBackAsStoredAndLyingLengthsLeaveFieldsAbsent) {
    const std::string withZero("a\0b", 3);
    const auto none = std::nullopt;
    const ContCase kCases[] = {
        {"four texts", [](RmWriter& w) { w.Cont({"Title", "Author", "(c) 2003", "A comment"}); },
         {"Title", "Author", "(c) 2003", "A comment"}},
        {"bytes kept as stored: no charset change, an inner 0 kept",
         [&](RmWriter& w) { w.Cont({"Caf\xE9", withZero, "", "\xC3\xA9"}); },
         {"Caf\xE9", withZero, "", "\xC3\xA9"}},
        {"no CONT chunk", [](RmWriter&) {}, {none, none, none, none}},
        {"CONT of its preamble only", [](RmWriter& w) { w.Chunk("CONT"); },
         {none, none, none, none}},
        {"unknown object version",
         [](RmWriter& w) { w.Chunk("CONT", ContBody(1, {{1, "t"}, {1, "a"}, {1, "c"}, {1, "n"}})); },
         {none, none, none, none}},
        {"comment length runs past the chunk",
         [](RmWriter& w) { w.Chunk("CONT", ContBody(0, {{1, "t"}, {1, "a"}, {1, "c"}, {40, "short"}})); },
         {"t", "a", "c", none}},
        {"title length 0xFFFF in a small chunk",
         [](RmWriter& w) { w.Chunk("CONT", ContBody(0, {{0xFFFF, "title"}, {1, "a"}})); },
         {none, none, none, none}},
        {"chunk ends inside a length field",
         [](RmWriter& w) {
             Bytes b = ContBody(0, {{2, "ti"}});
             b.push_back(0);  // one byte of the author's two-byte length
             w.Chunk("CONT", b);
         },
         {"ti", none, none, none}},
        {"bytes after the four texts are skipped by the size",
         [](RmWriter& w) {
             Bytes b = ContBody(0, {{1, "t"}, {1, "a"}, {1, "c"}, {1, "n"}});
             PutText(b, "trailing bytes");
             w.Chunk("CONT", b);
         },
         {"t", "a", "c", "n"}},
        {"the first of two CONT chunks counts",
         [](RmWriter& w) { w.Cont({"first", "", "", ""}).Cont({"second", "x", "y", "z"}); },
         {"first", "", "", ""}},
    };
    for (const ContCase& c : kCases) {
        SCOPED_TRACE(c.name);
        MemoryFile file(FileWith(c.cont));
        zuRealReadFile* handle = nullptr;
        ASSERT_EQ(ERR_NONE, zuRealReadFileOpenFP(&handle, file.Name(), MemoryFile::Operations()));
        // The MDPR after CONT was still found where it lies.
        uint32_t tracks = 0;
        EXPECT_EQ(ERR_NONE, zuRealReadFileGetParameter(handle, PARAM_TRACK_COUNT, &tracks));
        EXPECT_EQ(1u, tracks);
        for (int i = 0; i < 4; ++i) {
            SCOPED_TRACE(i);
            const Answer a = AskText(handle, kTextIds[i]);
            if (!c.expected[i]) {
                EXPECT_EQ(ERR_WRONG_PARAM_ID, a.code);
                EXPECT_EQ(0xDEADu, a.size);
                continue;
            }
            const std::string& want = *c.expected[i];
            EXPECT_EQ(ERR_NONE, a.code);
            EXPECT_EQ(want.size(), a.size);
            EXPECT_EQ(want, a.text);
            EXPECT_TRUE(a.guardIntact) << "wrote past the text";
        }
        EXPECT_EQ(ERR_INVALID_ARG, zuRealReadFileGetParameter(handle, PARAM_TITLE, nullptr));
        zuRealReadFileClose(handle);
    }
}

TEST(ContentDescriptionTest, EveryOpenButTheVariantAnswersTheTexts) {
    const Bytes bytes = FileWith([](RmWriter& w) { w.Cont({"Title", "Author", "", "Note"}); });
    struct OpenCase {
        const char* name;
        uint32_t (*open)(zuRealReadFile**, const uint16_t*, const FileOperations*);
        uint32_t titleCode;
    };
    const OpenCase kOpens[] = {
        {"full open", zuRealReadFileOpen, ERR_NONE},
        {"headers only", zuRealReadFileOpenFP, ERR_NONE},
        {"preview", zuRealReadFileOpenPrvw, ERR_NONE},
        {"variant", zuRealReadOMAFileOpen, ERR_WRONG_PARAM_ID},
    };
    for (const OpenCase& c : kOpens) {
        SCOPED_TRACE(c.name);
        MemoryFile file(bytes);
        zuRealReadFile* handle = nullptr;
        ASSERT_EQ(ERR_NONE, c.open(&handle, file.Name(), MemoryFile::Operations()));
        const Answer a = AskText(handle, PARAM_TITLE);
        EXPECT_EQ(c.titleCode, a.code);
        if (a.code == ERR_NONE) {
            EXPECT_EQ("Title", a.text);
        }
        zuRealReadFileClose(handle);
    }
}

TEST(ContentDescriptionTest, ACutOrFailingReadInsideTheChunkFailsTheOpen) {
    RmWriter w;
    w.FileHeader().Prop(PropWithDuration(1000)).Cont({"A title long enough", "b", "c", "d"});
    const uint32_t contStart = w.LastChunk().offset;
    w.Mdpr(MdprOf(0, kMimeRealAudio, Ra5TypeSpecific()));
    w.BeginData();
    w.Packet(PacketOf(0, 0, 0x02), Pattern(20));
    w.EndData();
    // Cut in the middle of the title: the chunk no longer fits in the file.
    w.TruncateAt(contStart + 15);
    MemoryFile file(w.Build());
    zuRealReadFile* handle = nullptr;
    EXPECT_EQ(ERR_FAILED, zuRealReadFileOpenFP(&handle, file.Name(), MemoryFile::Operations()));
    EXPECT_EQ(nullptr, handle);
}

}  // namespace

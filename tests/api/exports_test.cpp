/*
 * Checks the exported zuRealRead functions as thin shells over the reader and track objects behind
 * their opaque handles. A recording track stands behind the track handle, so a test can compare
 * the logged calls and the returned code with what it passed in. An in-memory file stands behind
 * the open functions and counts opens and closes, which shows whether a handle was left open or
 * closed twice. Out parameters are preset to a junk value, so an untouched one can be told from
 * one set to null. Each test builds its own objects and shares only constants.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/memory_file.h"
#include "support/test_reader.h"
#include "tracks/media_track.h"
#include "zurealread.h"

namespace {

using zutest::MemoryFile;

// Non-null addresses that the tests never back with an object. They serve as arguments a function
// has to ignore, and as presets that reveal whether an out handle was written.
zuRealReadFile* const kJunkFile = reinterpret_cast<zuRealReadFile*>(uintptr_t(0x1234));
zuRealReadTrack* const kJunkTrack = reinterpret_cast<zuRealReadTrack*>(uintptr_t(0x5678));

// A track that records which operation the shells called, with what, and
// answers a code of its own, so that a shell that alters either is caught.
class RecordingTrack : public zurealread::MediaTrack {
public:
    RecordingTrack() : MediaTrack(false, 1, 0) {}
    uint32_t SetParameter(uint32_t id, uintptr_t value) noexcept override {
        // The integer travels as a pointer only to fit Note, which turns it back into a number: a
        // value of 7 is logged as "7".
        return Note("set", id, reinterpret_cast<const void*>(value));
    }
    uint32_t GetParameter(uint32_t id, void* out) noexcept override { return Note("get", id, out); }
    uint32_t GetInfo(TrackInfoRecord* r) noexcept override { return Note("info", 0, r); }
    uint32_t GetSampleByIndex(SampleRecord* s) noexcept override { return Note("index", 0, s); }
    uint32_t GetSampleByTime(SampleRecord* s) noexcept override { return Note("time", 0, s); }
    // Leaves no entry in the log, unlike the other overrides, so a call to it would go unnoticed
    // by the log comparisons.
    int32_t IsKeyFrame(uint32_t) noexcept override { return 0; }
    int32_t NextKeyFrame(uint32_t index, int32_t direction) noexcept override {
        log.push_back("key " + std::to_string(index) + " " + std::to_string(direction));
        return -2;  // "not scanned yet", passed through unchanged
    }

    // Builds one entry as name, id and address in decimal, separated by spaces. Operations without
    // an id pass 0, so GetInfo logs "info 0 " and then the address of the record.
    uint32_t Note(const char* what, uint32_t id, const void* p) {
        log.push_back(std::string(what) + " " + std::to_string(id) + " " +
                      std::to_string(reinterpret_cast<uintptr_t>(p)));
        return 0x8300ABCDu;
    }
    std::vector<std::string> log;
};

// The upcast comes first so that the handle holds the address of the MediaTrack part.
// Reinterpreting the RecordingTrack pointer directly would be right only if that base lay at
// offset zero.
zuRealReadTrack* Handle(RecordingTrack& t) {
    return reinterpret_cast<zuRealReadTrack*>(static_cast<zurealread::MediaTrack*>(&t));
}

TEST(Exports, NullHandlesAreRefused) {
    SampleRecord sample{};
    TrackInfoRecord info{};
    uint32_t value = 0;
    EXPECT_EQ(ERR_INVALID_ARG, zuRealReadFileClose(nullptr));
    EXPECT_EQ(ERR_INVALID_ARG, zuRealReadFileGetParameter(nullptr, PARAM_TRACK_COUNT, &value));
    EXPECT_EQ(ERR_INVALID_ARG, zuRealReadFileSetParameter(nullptr, PARAM_SEEK_POSITION, 0));
    // The file handle is the null one here, and the junk track must not be followed before the
    // refusal.
    EXPECT_EQ(ERR_INVALID_ARG, zuRealReadTrackGetNextFramePrvw(nullptr, kJunkTrack, &sample));
    // A null track decides the result by itself, so both file arguments must give the same
    // answers.
    for (zuRealReadFile* file : {static_cast<zuRealReadFile*>(nullptr), kJunkFile}) {
        SCOPED_TRACE(file ? "junk file argument" : "null file argument");
        EXPECT_EQ(ERR_INVALID_ARG, zuRealReadTrackSetParameter(file, nullptr, PARAM_TIME_MARK, 0));
        EXPECT_EQ(ERR_INVALID_ARG, zuRealReadTrackGetParameter(file, nullptr, PARAM_DURATION, &value));
        EXPECT_EQ(ERR_INVALID_ARG, zuRealReadTrackInfo(file, nullptr, &info));
        EXPECT_EQ(ERR_INVALID_ARG, zuRealReadTrackGetSampleByIndex(file, nullptr, &sample));
        EXPECT_EQ(ERR_INVALID_ARG, zuRealReadTrackGetSampleByTime(file, nullptr, &sample));
        // The one function that answers with an index, not a code.
        EXPECT_EQ(-1, zuRealReadTrackGetNextKeyFrame(file, nullptr, 0, 1));
    }
    // The refused parameter queries above were all given this variable, and none may have written
    // to it.
    EXPECT_EQ(0u, value);
}

TEST(Exports, TrackCloseAlwaysSucceedsAndTheTrackStaysUsable) {
    RecordingTrack track;
    EXPECT_EQ(ERR_NONE, zuRealReadTrackClose(nullptr, nullptr));
    EXPECT_EQ(ERR_NONE, zuRealReadTrackClose(kJunkFile, kJunkTrack));
    // The track lives on the stack, so closing its handle must not delete it. The empty log and
    // the forwarded call below show that it was left alone.
    EXPECT_EQ(ERR_NONE, zuRealReadTrackClose(nullptr, Handle(track)));
    EXPECT_TRUE(track.log.empty());
    uint32_t value = 0;
    EXPECT_EQ(0x8300ABCDu, zuRealReadTrackGetParameter(nullptr, Handle(track), PARAM_CODEC_TYPE, &value));
}

TEST(Exports, TrackFunctionsForwardWhateverTheirFileArgument) {
    for (zuRealReadFile* file : {static_cast<zuRealReadFile*>(nullptr), kJunkFile}) {
        SCOPED_TRACE(file ? "junk file argument" : "null file argument");
        // A fresh track for each pass keeps the log to the calls of that pass.
        RecordingTrack track;
        zuRealReadTrack* t = Handle(track);
        SampleRecord sample{};
        TrackInfoRecord info{};
        uint32_t value = 0;
        // Formats an address exactly as Note does, so that the expected strings can match.
        const auto addr = [](const void* p) { return std::to_string(reinterpret_cast<uintptr_t>(p)); };
        EXPECT_EQ(0x8300ABCDu, zuRealReadTrackSetParameter(file, t, PARAM_TIME_MARK, 7));
        EXPECT_EQ(0x8300ABCDu, zuRealReadTrackGetParameter(file, t, PARAM_DURATION, &value));
        EXPECT_EQ(0x8300ABCDu, zuRealReadTrackInfo(file, t, &info));
        EXPECT_EQ(0x8300ABCDu, zuRealReadTrackGetSampleByIndex(file, t, &sample));
        EXPECT_EQ(0x8300ABCDu, zuRealReadTrackGetSampleByTime(file, t, &sample));
        EXPECT_EQ(-2, zuRealReadTrackGetNextKeyFrame(file, t, 41, -1));
        // Comparing the whole vector checks order and number as well as arguments: six calls must
        // leave exactly these six entries, with no extra call in between.
        const std::vector<std::string> expected = {
            "set " + std::to_string(PARAM_TIME_MARK) + " 7",
            "get " + std::to_string(PARAM_DURATION) + " " + addr(&value),
            "info 0 " + addr(&info),
            "index 0 " + addr(&sample),
            "time 0 " + addr(&sample),
            "key 41 -1",
        };
        EXPECT_EQ(expected, track.log);
    }
}

TEST(Exports, TrackOpenWritesItsAnswerUnlessTheFileIsNull) {
    MemoryFile mem({1, 2, 3});
    // Allocated with new because zuRealReadFileClose destroys it at the end of the test. The
    // memory file is declared first and outlives it, so its counters can still be read afterwards.
    auto* reader = new zutest::TestReader(mem);  // a reader with no tracks
    ASSERT_TRUE(reader->opened);
    zuRealReadFile* file =
        reinterpret_cast<zuRealReadFile*>(static_cast<zurealread::RealFileReader*>(reader));

    for (int32_t index : {0, 1, 2, -1}) {
        SCOPED_TRACE(index);
        // Preset again for each index, so the null seen afterwards must have been written by that
        // call. With no tracks, 0 is as much out of range as 2 or -1.
        zuRealReadTrack* track = kJunkTrack;
        EXPECT_EQ(ERR_UNAVAILABLE, zuRealReadTrackOpen(&track, file, index));
        EXPECT_EQ(nullptr, track);
    }
    zuRealReadTrack* track = kJunkTrack;
    EXPECT_EQ(ERR_INVALID_ARG, zuRealReadTrackOpen(&track, nullptr, 0));
    // With a null file the out handle keeps its preset, unlike the failed lookups above, which
    // clear it.
    EXPECT_EQ(kJunkTrack, track);
    EXPECT_EQ(ERR_INVALID_ARG, zuRealReadTrackOpen(nullptr, file, 0));

    // Only a preview reader serves frames.
    SampleRecord sample{};
    EXPECT_EQ(ERR_INVALID_ARG, zuRealReadTrackGetNextFramePrvw(file, nullptr, &sample));

    // Close destroys the reader, which closes its handle.
    EXPECT_EQ(1, mem.OpenHandles());
    EXPECT_EQ(ERR_NONE, zuRealReadFileClose(file));
    EXPECT_EQ(0, mem.OpenHandles());
    EXPECT_EQ(0, mem.DoubleCloses());
}

using OpenFn = uint32_t (*)(zuRealReadFile**, const uint16_t*, const FileOperations*) noexcept;
struct OpenFunction {
    const char* name;
    OpenFn open;
};
// The four functions share one signature, so a single loop puts each through the same cases. The
// name only labels a failure.
const OpenFunction kOpenFunctions[] = {
    {"zuRealReadFileOpen", zuRealReadFileOpen},
    {"zuRealReadOMAFileOpen", zuRealReadOMAFileOpen},
    {"zuRealReadFileOpenFP", zuRealReadFileOpenFP},
    {"zuRealReadFileOpenPrvw", zuRealReadFileOpenPrvw},
};

// Failing opens of every kind: the code, no handle written, nothing left open.
TEST(Exports, FailedOpensLeaveTheOutHandleAndNoOpenFile) {
    // The last of the 300 units becomes the terminator, which leaves a name of 299 letters.
    std::vector<uint16_t> longName(300, u'a');
    longName.back() = 0;
    for (const OpenFunction& f : kOpenFunctions) {
        SCOPED_TRACE(f.name);
        // Starts with the bytes of a RealMedia signature, but its opens are refused, so the
        // expected code comes from the open and not from the content.
        MemoryFile refusing({'.', 'R', 'M', 'F'});
        refusing.RefuseOpens(true);
        MemoryFile garbage(std::vector<uint8_t>(64, 0x5A));

        // Built inside the loop because the names belong to the memory files of this pass.
        struct Case {
            const char* name;
            const uint16_t* fileName;
            const FileOperations* ops;
            uint32_t code;
        } const kCases[] = {
            {"null operations", garbage.Name(), nullptr, ERR_INVALID_ARG},
            {"null name", nullptr, MemoryFile::Operations(), ERR_INVALID_ARG},
            {"name too long for the reader", longName.data(), MemoryFile::Operations(), ERR_INVALID_ARG},
            {"open refused", refusing.Name(), MemoryFile::Operations(), ERR_UNAVAILABLE},
            {"not a RealMedia file", garbage.Name(), MemoryFile::Operations(), ERR_FAILED},
        };
        for (const auto& c : kCases) {
            SCOPED_TRACE(c.name);
            zuRealReadFile* file = kJunkFile;
            EXPECT_EQ(c.code, f.open(&file, c.fileName, c.ops));
            EXPECT_EQ(kJunkFile, file);
            // Matters most for the last case, where the file does open and is then rejected for
            // its content: the handle taken must be given back, and only once.
            EXPECT_EQ(0, garbage.OpenHandles());
            EXPECT_EQ(0, garbage.DoubleCloses());
        }
        // One case uses this file, so a count of one also shows that a refused open is not tried
        // again.
        EXPECT_EQ(1u, refusing.CountCalls(zutest::CallKind::Open));
        // A null out pointer is refused before anything is opened.
        const size_t opensBefore = garbage.CountCalls(zutest::CallKind::Open);
        EXPECT_EQ(ERR_INVALID_ARG, f.open(nullptr, garbage.Name(), MemoryFile::Operations()));
        EXPECT_EQ(opensBefore, garbage.CountCalls(zutest::CallKind::Open));
    }
}

}  // namespace

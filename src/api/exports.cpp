// The sixteen exported functions. Each checks the one handle it uses, calls
// one reader or track operation and returns its code; the open functions
// also choose the kind of reader and destroy it when its open fails.
#include <memory>
#include <new>

#include "reader/real_file_reader.h"
#include "tracks/media_track.h"
#include "zurealread.h"

using zurealread::HeaderRules;
using zurealread::MediaTrack;
using zurealread::RealFileReader;
using zurealread::RealPreviewFileReader;

namespace {

// A file handle is the address of a RealFileReader and nothing more. OpenReader casts from a
// RealFileReader pointer even for the preview reader, so casting back to that same type here is
// correct for all four kinds of open.
RealFileReader* Reader(zuRealReadFile* file) { return reinterpret_cast<RealFileReader*>(file); }
// The matching cast for tracks: zuRealReadTrackOpen makes the handle from a MediaTrack pointer, so
// it must come back as exactly that type. A handle made from a pointer to a derived class would
// skip any base adjustment.
MediaTrack* Track(zuRealReadTrack* track) { return reinterpret_cast<MediaTrack*>(track); }

// Variant and Preview change which object is built; Headers changes only which open method is
// called on a default reader.
enum class OpenKind { Full, Headers, Variant, Preview };

// The handle is written only on success, so after an error the caller's variable holds what it
// held before. Only the file argument is checked here; name and ops go to the reader as they are.
uint32_t OpenReader(OpenKind kind, zuRealReadFile** file, const uint16_t* name,
                    const FileOperations* ops) noexcept {
    if (file == nullptr) return ERR_INVALID_ARG;
    std::unique_ptr<RealFileReader> reader;
    switch (kind) {
        case OpenKind::Variant:
            // The nothrow form matters because this function is noexcept: a bad_alloc leaving it
            // would end the process, whereas a null result becomes an error code below.
            reader.reset(new (std::nothrow) RealFileReader(HeaderRules::UpToData));
            break;
        case OpenKind::Preview:
            reader.reset(new (std::nothrow) RealPreviewFileReader());
            break;
        // Full and Headers both land here and part ways only at the open call.
        default:
            reader.reset(new (std::nothrow) RealFileReader());
            break;
    }
    // Running out of memory gives the same code as a null argument, so a caller cannot tell the
    // two apart.
    if (!reader) return ERR_INVALID_ARG;
    const uint32_t code =
        kind == OpenKind::Headers ? reader->OpenHeadersOnly(name, ops) : reader->Open(name, ops);
    if (code != ERR_NONE) return code;  // the reader's destructor closes what it opened
    *file = reinterpret_cast<zuRealReadFile*>(reader.release());
    return ERR_NONE;
}

}  // namespace

extern "C" {

uint32_t zuRealReadFileOpen(zuRealReadFile** file, const uint16_t* name,
                            const FileOperations* ops) noexcept {
    return OpenReader(OpenKind::Full, file, name, ops);
}

// Runs the same full Open as zuRealReadFileOpen; only the header rules given to the reader's
// constructor differ.
uint32_t zuRealReadOMAFileOpen(zuRealReadFile** file, const uint16_t* name,
                               const FileOperations* ops) noexcept {
    return OpenReader(OpenKind::Variant, file, name, ops);
}

uint32_t zuRealReadFileOpenFP(zuRealReadFile** file, const uint16_t* name,
                              const FileOperations* ops) noexcept {
    return OpenReader(OpenKind::Headers, file, name, ops);
}

uint32_t zuRealReadFileOpenPrvw(zuRealReadFile** file, const uint16_t* name,
                                const FileOperations* ops) noexcept {
    return OpenReader(OpenKind::Preview, file, name, ops);
}

uint32_t zuRealReadFileClose(zuRealReadFile* file) noexcept {
    if (file == nullptr) return ERR_INVALID_ARG;
    // Takes ownership back from the caller. The code from Close is computed first and the reader
    // is destroyed on return, whatever that code is, so the handle is dead even when an error
    // comes back and must not be closed again.
    std::unique_ptr<RealFileReader> reader(Reader(file));
    return reader->Close();
}

uint32_t zuRealReadFileSetParameter(zuRealReadFile* file, uint32_t id, uintptr_t value) noexcept {
    if (file == nullptr) return ERR_INVALID_ARG;
    return Reader(file)->SetParameter(id, value);
}

uint32_t zuRealReadFileGetParameter(zuRealReadFile* file, uint32_t id, void* value) noexcept {
    if (file == nullptr) return ERR_INVALID_ARG;
    return Reader(file)->GetParameter(id, value);
}

uint32_t zuRealReadTrackOpen(zuRealReadTrack** track, zuRealReadFile* file, int32_t index) noexcept {
    if (file == nullptr || track == nullptr) return ERR_INVALID_ARG;
    // Starts as null because the handle below is stored even when GetTrack fails, unlike in
    // OpenReader, which leaves the output alone on error.
    MediaTrack* found = nullptr;
    const uint32_t code = Reader(file)->GetTrack(index, &found);
    *track = reinterpret_cast<zuRealReadTrack*>(found);
    return code;
}

// Neither argument is looked at and nothing is released, so a null or repeated close also returns
// ERR_NONE.
uint32_t zuRealReadTrackClose(zuRealReadFile*, zuRealReadTrack*) noexcept { return ERR_NONE; }

// The file handle is ignored here and in the other track calls that leave it unnamed; the track
// handle alone selects the object.
uint32_t zuRealReadTrackSetParameter(zuRealReadFile*, zuRealReadTrack* track, uint32_t id,
                                     uintptr_t value) noexcept {
    if (track == nullptr) return ERR_INVALID_ARG;
    return Track(track)->SetParameter(id, value);
}

uint32_t zuRealReadTrackGetParameter(zuRealReadFile*, zuRealReadTrack* track, uint32_t id,
                                     void* value) noexcept {
    if (track == nullptr) return ERR_INVALID_ARG;
    return Track(track)->GetParameter(id, value);
}

uint32_t zuRealReadTrackInfo(zuRealReadFile*, zuRealReadTrack* track, TrackInfoRecord* info) noexcept {
    if (track == nullptr) return ERR_INVALID_ARG;
    return Track(track)->GetInfo(info);
}

uint32_t zuRealReadTrackGetSampleByIndex(zuRealReadFile*, zuRealReadTrack* track,
                                         SampleRecord* sample) noexcept {
    if (track == nullptr) return ERR_INVALID_ARG;
    return Track(track)->GetSampleByIndex(sample);
}

uint32_t zuRealReadTrackGetSampleByTime(zuRealReadFile*, zuRealReadTrack* track,
                                        SampleRecord* sample) noexcept {
    if (track == nullptr) return ERR_INVALID_ARG;
    return Track(track)->GetSampleByTime(sample);
}

int32_t zuRealReadTrackGetNextKeyFrame(zuRealReadFile*, zuRealReadTrack* track, uint32_t index,
                                       int32_t direction) noexcept {
    // The result is a signed number and not an error code, so a null track is reported as -1
    // instead of ERR_INVALID_ARG.
    if (track == nullptr) return -1;
    return Track(track)->NextKeyFrame(index, direction);
}

// The reverse of the other track calls: the reader does the work and the track handle is ignored,
// so a null track is accepted.
uint32_t zuRealReadTrackGetNextFramePrvw(zuRealReadFile* file, zuRealReadTrack*,
                                         SampleRecord* sample) noexcept {
    if (file == nullptr) return ERR_INVALID_ARG;
    return Reader(file)->NextFrame(sample);
}

}  // extern "C"

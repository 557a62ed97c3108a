#pragma once

#include <cstdint>

#include "io/file_bytes.h"
#include "io/status.h"
#include "platform/lock.h"
#include "zurealread.h"

namespace zurealread {

class MediaTrack;

// Room for a file name of 259 wide characters and its terminator.
constexpr uint32_t kFileNameChars = 260;

// The root of every reader: the caller's callback table, the handle through
// which sample bytes are read, a copy of the file name (the scanners open
// their own handles with it) and the lock that makes each seek-and-read pair
// one step. The concrete reader supplies the parameter and track slots. The
// tracks see it only as the FileBytes they read their samples from.
class ReaderBase : public FileBytes {
public:
    ReaderBase() noexcept;
    virtual ~ReaderBase();
    ReaderBase(const ReaderBase&) = delete;
    ReaderBase& operator=(const ReaderBase&) = delete;

    // ERR_INVALID_ARG for a null table or name, a table without its open,
    // seek or read slot, or a name that does not fit kFileNameChars (checked
    // before the open callback runs; the name is never cut); ERR_UNAVAILABLE
    // when the open callback refuses, leaving the previous name and table.
    // Does not close a handle that is already open.
    virtual uint32_t Open(const uint16_t* name, const FileOperations* ops) noexcept;
    // Closes the handle once; the name and table are kept. Always ERR_NONE.
    virtual uint32_t Close() noexcept;
    virtual uint32_t SetParameter(uint32_t id, uintptr_t value) noexcept = 0;
    virtual uint32_t GetParameter(uint32_t id, void* out) noexcept = 0;
    virtual uint32_t GetTrack(int32_t index, MediaTrack** out) noexcept = 0;
    virtual uint32_t Reserved() noexcept = 0;
    // One seek and one read under readLock, never repeated: a CALLBACK_RETRY
    // from either is handed up as Status::Retry, and the caller asks again
    // later. Done when the read callback succeeded, Unreadable when no file
    // is open or a callback failed. *length holds the bytes wanted on entry
    // and those delivered on return (0 when the seek failed); it is left
    // untouched when no file is open. Done does not promise the whole
    // count: callers compare *length with what they asked for.
    Status ReadAt(void* buffer, uint32_t position, uint32_t* length) noexcept override;

    const uint16_t* FileName() const { return fileName; }
    const FileOperations* Operations() const { return fileOperations; }
    void* FileHandle() const { return fileHandle; }

protected:
    const FileOperations* fileOperations = nullptr;
    void* fileHandle = nullptr;
    uint16_t fileName[kFileNameChars];
    // Held across the seek and read callbacks of one ReadAt and nothing
    // else, so that the audio and video tracks, read from two threads, never
    // interleave their pairs on the shared handle.
    platform::Lock readLock;

private:
    void CloseHandle() noexcept;
};

}  // namespace zurealread

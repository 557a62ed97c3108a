#include "io/reader_base.h"

namespace zurealread {
namespace {

constexpr char kNoFileName[] = "No File";

// Length of a zero-terminated wide string, or kFileNameChars when it has no
// terminator within the room we have for it.
uint32_t BoundedLength(const uint16_t* name) {
    uint32_t n = 0;
    while (n < kFileNameChars && name[n] != 0) ++n;
    return n;
}

}  // namespace

ReaderBase::ReaderBase() noexcept {
    uint32_t i = 0;
    for (; kNoFileName[i] != 0; ++i) fileName[i] = static_cast<uint16_t>(kNoFileName[i]);
    fileName[i] = 0;
}

ReaderBase::~ReaderBase() { CloseHandle(); }

uint32_t ReaderBase::Open(const uint16_t* name, const FileOperations* ops) noexcept {
    // A table without the slots every reader calls is refused like a null
    // table: nothing could be read through it. size and close may be absent.
    if (ops == nullptr || name == nullptr) return ERR_INVALID_ARG;
    if (ops->open == nullptr || ops->seek == nullptr || ops->read == nullptr) return ERR_INVALID_ARG;
    const uint32_t length = BoundedLength(name);
    if (length >= kFileNameChars) return ERR_INVALID_ARG;
    fileHandle = ops->open(name, OPEN_MODE_READER);
    if (fileHandle == nullptr) return ERR_UNAVAILABLE;
    fileOperations = ops;
    for (uint32_t i = 0; i <= length; ++i) fileName[i] = name[i];
    return ERR_NONE;
}

uint32_t ReaderBase::Close() noexcept {
    CloseHandle();
    return ERR_NONE;
}

void ReaderBase::CloseHandle() noexcept {
    if (fileHandle == nullptr) return;
    if (fileOperations != nullptr && fileOperations->close != nullptr) {
        fileOperations->close(fileHandle);
    }
    fileHandle = nullptr;
}

Status ReaderBase::ReadAt(void* buffer, uint32_t position, uint32_t* length) noexcept {
    if (fileHandle == nullptr || fileOperations == nullptr) return Status::Unreadable;
    uint32_t delivered = 0;
    int32_t last;
    {
        platform::LockGuard guard(readLock);
        last = fileOperations->seek(fileHandle, position, SEEK_ORIGIN_BEGIN);
        if (last >= 0) last = fileOperations->read(fileHandle, buffer, *length, &delivered);
    }
    *length = delivered;
    if (last == CALLBACK_RETRY) return Status::Retry;
    return last > 0 ? Status::Done : Status::Unreadable;
}

}  // namespace zurealread

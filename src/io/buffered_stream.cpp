#include "io/buffered_stream.h"

#include <new>

namespace zurealread {

bool BufferedStream::Init(void* h, const FileOperations* ops, uint32_t startOffset,
                          uint32_t windowCapacity) noexcept {
    if (h == nullptr || ops == nullptr || windowCapacity == 0) return false;
    Release();
    handle = h;
    fileOperations = ops;
    capacity = windowCapacity;
    // A new window holds nothing yet, whatever an earlier binding left.
    fill = 0;
    windowPos = 0;
    position = 0;
    window.reset(new (std::nothrow) uint8_t[capacity]);
    if (!window) return false;
    return Seek(startOffset);
}

void BufferedStream::Release() noexcept {
    handle = nullptr;
    fileOperations = nullptr;
    window.reset();
}

// The stream repeats a retry answer at once: it has no caller that could
// come back later, unlike ReadAt. Only a set cancel flag ends the loop.
bool BufferedStream::RawRead(void* buffer, uint32_t count, uint32_t* delivered) noexcept {
    if (handle == nullptr) return false;
    int32_t result;
    do {
        *delivered = 0;
        result = fileOperations->read(handle, buffer, count, delivered);
    } while (result == CALLBACK_RETRY && !Cancelled());
    if (*delivered > count) *delivered = count;  // a host that overstates is not believed
    return result > 0;
}

bool BufferedStream::RawSeek(uint32_t offset, int32_t origin) noexcept {
    if (handle == nullptr) return false;
    int32_t result;
    do {
        result = fileOperations->seek(handle, offset, origin);
    } while (result == CALLBACK_RETRY && !Cancelled());
    return result >= 0;
}

bool BufferedStream::Seek(uint32_t offset) noexcept {
    // window start <= offset <= window end, without forming a sum that wraps
    const uint32_t windowStart = position - windowPos;
    if (windowPos <= fill && offset - windowStart <= fill && offset >= windowStart) {
        windowPos = offset - windowStart;
    } else {
        if (!window) return false;
        uint32_t got = 0;
        if (!RawSeek(offset, SEEK_ORIGIN_BEGIN) || !RawRead(window.get(), capacity, &got)) {
            // The handle may have moved and the window no longer holds what it
            // did: leave it overrun, so that reads fail until a Seek succeeds.
            // position is unchanged.
            fill = 0;
            windowPos = 1;
            return false;
        }
        fill = got;
        windowPos = 0;
    }
    position = offset;
    return true;
}

bool BufferedStream::Read(void* destination, uint32_t length) noexcept {
    if (length == 0) return true;
    auto* out = static_cast<uint8_t*>(destination);
    if (InWindow(length)) {
        Take(out, length);
        return true;
    }
    if (!window || windowPos > fill) return false;  // the window is already overrun
    const uint32_t held = fill - windowPos;
    std::memcpy(out, window.get() + windowPos, held);
    out += held;
    uint32_t missing = length - held;
    if (missing > capacity) {
        const uint32_t count = ((missing - 1) / capacity) * capacity;
        uint32_t got = 0;
        if (!RawRead(out, count, &got) || got < count) {
            windowPos = fill + 1;  // later reads fail until a Seek refills
            return false;
        }
        missing -= got;
        out += got;
    }
    uint32_t got = 0;
    if (!RawRead(window.get(), capacity, &got) || got < missing) {
        fill = got;
        windowPos = fill + 1;
        return false;
    }
    fill = got;
    std::memcpy(out, window.get(), missing);
    windowPos = missing;
    position += length;
    return true;
}

bool BufferedStream::Skip(uint32_t length) noexcept {
    if (length == 0) return true;
    if (windowPos <= fill && length <= fill - windowPos) {
        windowPos += length;
        position += length;
        return true;
    }
    if (!window) return false;
    // Bytes to pass beyond the window's end, computed without wrapping.
    uint64_t over = uint64_t(windowPos) + length - fill;
    if (over > capacity) {
        const uint64_t count = ((over - 1) / capacity) * capacity;
        if (count > UINT32_MAX || !RawSeek(static_cast<uint32_t>(count), SEEK_ORIGIN_CURRENT)) {
            return false;
        }
        over -= count;
    }
    uint32_t got = 0;
    if (!RawRead(window.get(), capacity, &got)) {
        // Nothing could be read at the new place: the stream is at the end.
        fill = 0;
        windowPos = 1;
        return false;
    }
    fill = got;
    windowPos = static_cast<uint32_t>(over);
    position += length;
    return true;
}

}  // namespace zurealread

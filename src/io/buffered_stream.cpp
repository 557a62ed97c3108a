#include "io/buffered_stream.h"

#include <new>

#include "platform/thread.h"

namespace zurealread {

BufferedStream::BufferedStream() noexcept : pause(&platform::SleepMs) {}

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
    // Nothing is held once the window is gone: the inline fast paths test
    // only windowPos against fill, so they must not find bytes to copy.
    // position and mark stay for the owner to read.
    fill = 0;
    windowPos = 0;
}

// The window no longer matches the handle (a refill or direct read failed,
// or a repositioning did): every Read and Skip fails until a Seek outside
// the window refills it. windowPos > fill is that state.
void BufferedStream::MarkOverrun() noexcept {
    fill = 0;
    windowPos = 1;
}

bool BufferedStream::PauseBeforeRetry() noexcept {
    if (Cancelled()) return false;
    pause(kRetryPauseMs);
    return !Cancelled();
}

// The stream repeats a retry answer itself, after a pause: it has no caller
// that could come back later, unlike ReadAt. Only a set cancel flag ends
// the loop.
bool BufferedStream::RawRead(void* buffer, uint32_t count, uint32_t* delivered) noexcept {
    if (handle == nullptr) return false;
    int32_t result;
    do {
        *delivered = 0;
        result = fileOperations->read(handle, buffer, count, delivered);
    } while (result == CALLBACK_RETRY && PauseBeforeRetry());
    if (*delivered > count) *delivered = count;  // a host that overstates is not believed
    return result > 0;
}

bool BufferedStream::RawSeek(uint32_t offset, int32_t origin) noexcept {
    if (handle == nullptr) return false;
    int32_t result;
    do {
        result = fileOperations->seek(handle, offset, origin);
    } while (result == CALLBACK_RETRY && PauseBeforeRetry());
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
            // The handle may have moved, so the window no longer lies before
            // it: a later Read must not serve its old bytes. position is
            // unchanged; a Seek that succeeds recovers.
            MarkOverrun();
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
            MarkOverrun();  // the handle has moved past the window
            return false;
        }
        missing -= got;
        out += got;
    }
    uint32_t got = 0;
    if (!RawRead(window.get(), capacity, &got) || got < missing) {
        MarkOverrun();
        return false;
    }
    fill = got;
    std::memcpy(out, window.get(), missing);
    windowPos = missing;
    position += length;
    return true;
}

bool BufferedStream::Refill(uint32_t n) noexcept {
    if (!window || windowPos > fill || n > capacity) return false;
    const uint32_t held = fill - windowPos;
    std::memmove(window.get(), window.get() + windowPos, held);
    fill = held;
    windowPos = 0;
    // Whatever the read answers, the handle has moved by what it delivered:
    // the window still ends where the handle stands (the end of the file
    // answers a failed read of nothing).
    uint32_t got = 0;
    const bool read = RawRead(window.get() + held, capacity - held, &got);
    fill = held + got;
    return read && fill >= n;
}

bool BufferedStream::SkipBeyondWindow(uint32_t length) noexcept {
    // An overrun window (after a skip past the end or a failed read) is not
    // before the handle any more, so a distance from its end means nothing.
    if (!window || windowPos > fill) return false;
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
        MarkOverrun();
        return false;
    }
    // A refill shorter than `over` leaves windowPos beyond fill: the skip
    // went past the end of the file, and the next Read fails.
    fill = got;
    windowPos = static_cast<uint32_t>(over);
    position += length;
    return true;
}

}  // namespace zurealread

#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>

#include "zurealread.h"

namespace zurealread {

constexpr uint32_t kStreamWindowBytes = 0x8000;
// How long the stream waits before it repeats a callback that answered
// CALLBACK_RETRY. A host answers so when the bytes are not there yet (a
// network stream that stalls, a pad that flushes), so asking again at once
// would only spin, and the host would have to sleep inside its callback to
// prevent it. The pause is the library's poll (the open's wait for first
// data polls as often): short enough that data which come cost little
// delay, long enough that a stall costs a thousand cheap calls a second at
// most, and a stop ends the wait within it.
constexpr uint32_t kRetryPauseMs = 1;

// Reads one file handle sequentially through the caller's callbacks, one
// window of bytes at a time. The header parser reads every big-endian field
// through ReadU8/U16/U32, so the common case (the bytes are in the window)
// is an inline bounds test and a load. Large reads bypass the window in
// whole multiples of its capacity; forward skips beyond the window move the
// handle with one relative seek.
//
// Invariants between operations: the window holds the `fill` bytes of the
// file starting at position - windowPos; the handle's own position is the
// end of the window once it has been filled. windowPos may exceed fill only
// after a Skip past the end of the file or a failed Read or Seek (the
// "overrun" state); every later Read and Skip then fails until a Seek
// outside the window refills it. A CALLBACK_RETRY answer is repeated after
// a pause of kRetryPauseMs, for as long as it comes, unless the cancel flag
// is set.
class BufferedStream {
public:
    BufferedStream() noexcept;
    ~BufferedStream() { Release(); }
    BufferedStream(const BufferedStream&) = delete;
    BufferedStream& operator=(const BufferedStream&) = delete;

    // Binds the stream to a handle (not owned) and allocates the window of
    // `capacity` bytes (both users pass kStreamWindowBytes). False for a null
    // handle or table, a capacity of 0 or a failed allocation. A start
    // offset of 0 costs no callback: the first Read fills the window.
    bool Init(void* handle, const FileOperations* ops, uint32_t startOffset,
              uint32_t capacity) noexcept;
    // Frees the window and forgets the handle; position and mark are kept.
    void Release() noexcept;

    // Absolute repositioning. An offset inside the window, or at its end,
    // costs no callback; any other seeks the handle and refills the window.
    // A failure leaves position unchanged and the stream overrun (every
    // Read fails) until a Seek succeeds.
    bool Seek(uint32_t offset) noexcept;
    // Copies length bytes. A read that leaves the window makes at most two
    // read callbacks: one straight into the destination for a whole
    // multiple of the capacity, then one refill for the last 1 to capacity
    // bytes. A failure (a callback failed, or delivered less than asked)
    // leaves bytes copied, position not advanced and the stream overrun.
    bool Read(void* destination, uint32_t length) noexcept;
    // Advances without copying: inside the window no callback; beyond it one
    // relative forward seek for the whole windows passed over, then a refill.
    // A skip past the end of the file succeeds, and the next Read fails.
    bool Skip(uint32_t length) noexcept {
        if (length == 0) return true;
        if (windowPos <= fill && length <= fill - windowPos) {
            windowPos += length;
            position += length;
            return true;
        }
        return SkipBeyondWindow(length);
    }

    bool ReadU8(uint8_t& value) noexcept {
        if (windowPos < fill) {
            value = window[windowPos++];
            ++position;
            return true;
        }
        return Read(&value, 1);
    }
    bool ReadU16(uint16_t& value) noexcept {
        uint8_t b[2];
        if (InWindow(2)) {
            Take(b, 2);
        } else if (!Read(b, 2)) {
            return false;
        }
        value = static_cast<uint16_t>(b[0] << 8 | b[1]);
        return true;
    }
    bool ReadU32(uint32_t& value) noexcept {
        uint8_t b[4];
        if (InWindow(4)) {
            Take(b, 4);
        } else if (!Read(b, 4)) {
            return false;
        }
        value = uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
        return true;
    }

    // The next n bytes when the window already holds them, else null; no
    // callback, nothing moves. The view lasts until the stream next moves.
    const uint8_t* Peek(uint32_t n) const noexcept {
        return InWindow(n) ? window.get() + windowPos : nullptr;
    }
    // Makes the next n bytes (at most the capacity) visible to Peek without
    // a seek: when the window holds fewer, the bytes it still holds move to
    // its start and the rest of it is read on from where the handle stands,
    // its end. No byte is read twice, and the reads stay sequential. False
    // when the file ends first, a read fails or the stream is overrun; the
    // bytes held stay readable.
    bool Ensure(uint32_t n) noexcept { return InWindow(n) || Refill(n); }
    // Moves past n bytes that Peek has shown to be in the window.
    void Consume(uint32_t n) noexcept {
        windowPos += n;
        position += n;
    }
    // Bytes the window holds from the position on (0 when overrun).
    uint32_t Buffered() const noexcept { return windowPos <= fill ? fill - windowPos : 0; }
    // True after a read or seek failed (or a skip went past the end of the
    // file), until a Seek succeeds: what tells a failed callback from a
    // parser's own refusal, which leaves the stream as it was.
    bool Overrun() const noexcept { return windowPos > fill; }

    // The absolute file offset of the next byte to deliver.
    uint32_t Position() const { return position; }
    // The owner marks a position (a packet's payload start) and later asks
    // how far the stream has moved since.
    void SetMark() { mark = static_cast<int64_t>(position); }
    bool BytesSinceMark(uint32_t* out) const {
        if (mark < 0) return false;
        if (out != nullptr) *out = position - static_cast<uint32_t>(mark);
        return true;
    }

    // A flag that, once set, makes the retry loops give up: a host that keeps
    // answering CALLBACK_RETRY cannot hold a scanner that is told to stop.
    void SetCancelFlag(const std::atomic<bool>* flag) { cancel = flag; }
    // What waits out a pause before a retry: the platform's sleep, unless a
    // test puts a recorder in its place.
    using PauseFunction = void (*)(uint32_t ms) noexcept;
    void SetRetryPause(PauseFunction function) { pause = function; }

    // Observers for tests and the scanner.
    uint32_t Fill() const { return fill; }
    uint32_t WindowPos() const { return windowPos; }
    uint32_t Capacity() const { return capacity; }
    bool HasWindow() const { return window != nullptr; }

private:
    bool InWindow(uint32_t n) const { return windowPos <= fill && fill - windowPos >= n; }
    void Take(uint8_t* out, uint32_t n) {
        std::memcpy(out, window.get() + windowPos, n);
        windowPos += n;
        position += n;
    }
    bool Cancelled() const { return cancel != nullptr && cancel->load(std::memory_order_relaxed); }
    // Before a callback that answered CALLBACK_RETRY is called again: false
    // when the cancel flag is set (before or during the pause), else true
    // after the pause.
    bool PauseBeforeRetry() noexcept;
    void MarkOverrun() noexcept;
    bool SkipBeyondWindow(uint32_t length) noexcept;
    bool Refill(uint32_t n) noexcept;
    bool RawRead(void* buffer, uint32_t count, uint32_t* delivered) noexcept;
    bool RawSeek(uint32_t offset, int32_t origin) noexcept;

    void* handle = nullptr;
    const FileOperations* fileOperations = nullptr;
    std::unique_ptr<uint8_t[]> window;
    uint32_t fill = 0;
    uint32_t capacity = kStreamWindowBytes;
    uint32_t windowPos = 0;
    uint32_t position = 0;
    int64_t mark = -1;
    // Set by the owner's stopping thread, polled here between retries of a
    // CALLBACK_RETRY answer. Relaxed: the flag publishes no other data, and
    // the stopping thread joins the reading one before touching the stream.
    const std::atomic<bool>* cancel = nullptr;
    PauseFunction pause;
};

}  // namespace zurealread

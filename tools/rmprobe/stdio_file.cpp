#include "stdio_file.h"

#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <new>

namespace rmprobe {
namespace {

// Set once by main before the first open; handles copy it when opened, so
// relaxed ordering is enough (the library's threads are started after it).
std::atomic<uint32_t> gRetryEvery{0};

// Stored by whichever thread's callback failed, loaded by main after the
// library's call returned (which orders them); nothing else hangs on them.
std::atomic<int> gOpenErrno{0};
std::atomic<int> gReadErrno{0};

struct Handle {
    FILE* file = nullptr;
    uint32_t retryEvery = 0;
    uint32_t calls = 0;  // seek and read calls so far; one thread uses a handle at a time
};

// True when this call is one that the retry aid answers with
// CALLBACK_RETRY.
bool InjectRetry(Handle* h) {
    if (h->retryEvery == 0) return false;
    return ++h->calls % h->retryEvery == 0;
}

bool IsTransient(int error) { return error == EINTR || error == EAGAIN; }

void* OpenFile(const uint16_t* name, int32_t /*mode*/) {
    // Both modes (the reader's and the scanners') only read.
    std::string utf8;
    if (name == nullptr || !Utf16ToUtf8(name, &utf8)) return nullptr;
    FILE* f = std::fopen(utf8.c_str(), "rb");
    if (f == nullptr) {
        // Some C libraries refuse a directory with EACCES: say what it is.
        const int error = errno;
        struct stat st;
        KeepOpenErrno(stat(utf8.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? EISDIR : error);
        return nullptr;
    }
    // fopen opens a directory for reading; the first read would fail.
    struct stat st;
    if (fstat(fileno(f), &st) == 0 && S_ISDIR(st.st_mode)) {
        std::fclose(f);
        KeepOpenErrno(EISDIR);
        return nullptr;
    }
    Handle* h = new (std::nothrow) Handle;
    if (h == nullptr) {
        std::fclose(f);
        KeepOpenErrno(ENOMEM);
        return nullptr;
    }
    h->file = f;
    h->retryEvery = RetryEvery();
    return h;
}

int32_t SeekFile(void* handle, uint32_t position, int32_t origin) {
    Handle* h = static_cast<Handle*>(handle);
    if (h == nullptr) return -1;
    if (InjectRetry(h)) return CALLBACK_RETRY;
    int whence;
    if (origin == SEEK_ORIGIN_BEGIN) {
        whence = SEEK_SET;
    } else if (origin == SEEK_ORIGIN_CURRENT) {
        whence = SEEK_CUR;
    } else {
        return -1;
    }
    // off_t is 64-bit (the build asks for large-file offsets), so every
    // 32-bit position and forward distance is representable.
    if (fseeko(h->file, off_t(position), whence) != 0) {
        return IsTransient(errno) ? CALLBACK_RETRY : -1;
    }
    return 0;
}

int32_t ReadFile(void* handle, void* buffer, uint32_t count, uint32_t* delivered) {
    Handle* h = static_cast<Handle*>(handle);
    if (delivered != nullptr) *delivered = 0;
    if (h == nullptr || delivered == nullptr || (buffer == nullptr && count > 0)) return -1;
    if (InjectRetry(h)) return CALLBACK_RETRY;
    if (count == 0) return 1;
    // The library takes a short delivery as the end of the data, so the
    // whole count is delivered unless the file ends first.
    const off_t start = ftello(h->file);
    uint8_t* out = static_cast<uint8_t*>(buffer);
    size_t total = 0;
    while (total < count) {
        const size_t got = std::fread(out + total, 1, count - total, h->file);
        total += got;
        if (got > 0) continue;
        if (std::feof(h->file)) break;
        const int error = errno;
        if (IsTransient(error) && total == 0 && start >= 0) {
            // Nothing delivered: put the position back, so that the call
            // can be repeated as if it had never been made.
            std::clearerr(h->file);
            if (fseeko(h->file, start, SEEK_SET) == 0) return CALLBACK_RETRY;
        }
        if (IsTransient(error)) {
            std::clearerr(h->file);
            continue;  // some bytes are in: finish the count ourselves
        }
        KeepReadErrno(error);
        *delivered = uint32_t(total);
        return -1;
    }
    *delivered = uint32_t(total);
    return total > 0 ? 1 : 0;
}

uint32_t FileSizeOf(void* handle, void* /*unused*/) {
    Handle* h = static_cast<Handle*>(handle);
    if (h == nullptr) return 0;
    struct stat st;
    if (fstat(fileno(h->file), &st) != 0 || st.st_size < 0) return 0;
    // Offsets are 32-bit: a larger file is served as its first 4 GB less
    // one byte, which is all the library can address.
    const uint64_t size = uint64_t(st.st_size);
    return size > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(size);
}

int32_t CloseFile(void* handle) {
    Handle* h = static_cast<Handle*>(handle);
    if (h == nullptr) return -1;
    const int result = std::fclose(h->file);
    delete h;
    return result == 0 ? 0 : -1;
}

const FileOperations kOperations = {OpenFile, SeekFile, ReadFile, nullptr, FileSizeOf, CloseFile};

}  // namespace

const FileOperations* StdioFileOperations() { return &kOperations; }

void SetRetryEvery(uint32_t n) { gRetryEvery.store(n, std::memory_order_relaxed); }

uint32_t RetryEvery() { return gRetryEvery.load(std::memory_order_relaxed); }

int LastOpenErrno() { return gOpenErrno.load(std::memory_order_relaxed); }
int LastReadErrno() { return gReadErrno.load(std::memory_order_relaxed); }
void KeepOpenErrno(int error) { gOpenErrno.store(error, std::memory_order_relaxed); }
void KeepReadErrno(int error) { gReadErrno.store(error, std::memory_order_relaxed); }

bool FileSize(const std::string& utf8Name, uint64_t* size) {
    struct stat st;
    if (stat(utf8Name.c_str(), &st) != 0 || st.st_size < 0) return false;
    *size = uint64_t(st.st_size);
    return true;
}

}  // namespace rmprobe

#include "mmap_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>

#include "stdio_file.h"

namespace rmprobe {
namespace {

struct Handle {
    const uint8_t* base = nullptr;  // null for an empty file
    uint64_t size = 0;
    // May lie past the end, as a stdio position may: a read there delivers
    // nothing. One thread uses a handle at a time (the library's contract).
    uint64_t position = 0;
    uint32_t retryEvery = 0;
    uint32_t calls = 0;
};

bool InjectRetry(Handle* h) {
    if (h->retryEvery == 0) return false;
    return ++h->calls % h->retryEvery == 0;
}

void* OpenFile(const uint16_t* name, int32_t /*mode*/) {
    std::string utf8;
    if (name == nullptr || !Utf16ToUtf8(name, &utf8)) return nullptr;
    const int fd = ::open(utf8.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        KeepOpenErrno(errno);
        return nullptr;
    }
    struct stat st;
    const bool statted = fstat(fd, &st) == 0;
    if (!statted || st.st_size < 0 || !S_ISREG(st.st_mode)) {
        // A directory opens for reading but cannot be read; a pipe or a
        // device cannot be mapped (the stdio host reads them).
        const int error = !statted ? errno : S_ISDIR(st.st_mode) ? EISDIR : 0;
        ::close(fd);
        KeepOpenErrno(error);
        return nullptr;
    }
    Handle* h = new (std::nothrow) Handle;
    if (h == nullptr) {
        ::close(fd);
        KeepOpenErrno(ENOMEM);
        return nullptr;
    }
    h->size = uint64_t(st.st_size);
    if (h->size > 0) {
        void* map = mmap(nullptr, size_t(h->size), PROT_READ, MAP_PRIVATE, fd, 0);
        if (map == MAP_FAILED) {
            KeepOpenErrno(errno);
            ::close(fd);
            delete h;
            return nullptr;
        }
        h->base = static_cast<const uint8_t*>(map);
    }
    ::close(fd);  // the mapping keeps the file
    h->retryEvery = RetryEvery();
    return h;
}

int32_t SeekFile(void* handle, uint32_t position, int32_t origin) {
    Handle* h = static_cast<Handle*>(handle);
    if (h == nullptr) return -1;
    if (InjectRetry(h)) return CALLBACK_RETRY;
    if (origin == SEEK_ORIGIN_BEGIN) {
        h->position = position;
    } else if (origin == SEEK_ORIGIN_CURRENT) {
        h->position += position;  // 64-bit: a 32-bit step from a 33-bit place cannot wrap
    } else {
        return -1;
    }
    return 0;
}

int32_t ReadFile(void* handle, void* buffer, uint32_t count, uint32_t* delivered) {
    Handle* h = static_cast<Handle*>(handle);
    if (delivered != nullptr) *delivered = 0;
    if (h == nullptr || delivered == nullptr || (buffer == nullptr && count > 0)) return -1;
    if (InjectRetry(h)) return CALLBACK_RETRY;
    if (count == 0) return 1;
    // Whatever lies between the position and the end, up to count; nothing
    // at or past the end, which the library takes as the end of the data.
    const uint64_t left = h->position < h->size ? h->size - h->position : 0;
    const uint32_t n = left < count ? uint32_t(left) : count;
    if (n == 0) return 0;
    std::memcpy(buffer, h->base + h->position, n);
    h->position += n;
    *delivered = n;
    return 1;
}

uint32_t FileSizeOf(void* handle, void* /*unused*/) {
    Handle* h = static_cast<Handle*>(handle);
    if (h == nullptr) return 0;
    return h->size > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(h->size);
}

int32_t CloseFile(void* handle) {
    Handle* h = static_cast<Handle*>(handle);
    if (h == nullptr) return -1;
    const int result = h->base != nullptr ? munmap(const_cast<uint8_t*>(h->base), size_t(h->size)) : 0;
    delete h;
    return result == 0 ? 0 : -1;
}

const FileOperations kOperations = {OpenFile, SeekFile, ReadFile, nullptr, FileSizeOf, CloseFile};

}  // namespace

const FileOperations* MmapFileOperations() { return &kOperations; }

}  // namespace rmprobe

#include "file_host.h"

#include <sys/stat.h>

#include <atomic>
#include <cerrno>

#include "common/utf16_name.h"

namespace rmdecode {
namespace {

// Stored by whichever thread's callback failed (the scanners open and read
// on their own threads), loaded by main after the library's call returned.
std::atomic<int> gOpenErrno{0};
std::atomic<int> gReadErrno{0};

void* Open(const uint16_t* name, int32_t /*mode*/) {
    std::string utf8;
    if (!zurealread_client::Utf16ToUtf8(name, &utf8)) {
        gOpenErrno.store(EILSEQ, std::memory_order_relaxed);
        return nullptr;
    }
    FILE* f = std::fopen(utf8.c_str(), "rb");
    if (f == nullptr) {
        // Some C libraries refuse a directory with EACCES: say what it is.
        const int error = errno;
        struct stat st;
        const bool directory = stat(utf8.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        gOpenErrno.store(directory ? EISDIR : error, std::memory_order_relaxed);
        return nullptr;
    }
    // fopen opens a directory for reading; the first read would fail.
    struct stat st;
    if (fstat(fileno(f), &st) == 0 && S_ISDIR(st.st_mode)) {
        std::fclose(f);
        gOpenErrno.store(EISDIR, std::memory_order_relaxed);
        return nullptr;
    }
    return f;
}

int32_t Seek(void* handle, uint32_t position, int32_t origin) {
    const int whence = origin == SEEK_ORIGIN_CURRENT ? SEEK_CUR : SEEK_SET;
    return std::fseek(static_cast<FILE*>(handle), static_cast<long>(position), whence) == 0 ? 0 : -1;
}

int32_t Read(void* handle, void* buffer, uint32_t count, uint32_t* delivered) {
    FILE* f = static_cast<FILE*>(handle);
    const size_t got = std::fread(buffer, 1, count, f);
    *delivered = static_cast<uint32_t>(got);
    if (got < count && std::ferror(f)) gReadErrno.store(errno, std::memory_order_relaxed);
    return got > 0 ? 1 : 0;
}

uint32_t Size(void* handle, void*) {
    FILE* f = static_cast<FILE*>(handle);
    const long here = std::ftell(f);
    std::fseek(f, 0, SEEK_END);
    const long end = std::ftell(f);
    std::fseek(f, here, SEEK_SET);
    return end < 0 ? 0 : static_cast<uint32_t>(end);
}

int32_t Close(void* handle) { return std::fclose(static_cast<FILE*>(handle)); }

}  // namespace

bool WideName(const std::string& utf8, std::vector<uint16_t>* out) {
    std::u16string wide;
    if (!zurealread_client::Utf8ToUtf16(utf8, &wide)) return false;
    out->assign(wide.begin(), wide.end());
    out->push_back(0);
    return true;
}

const FileOperations* StdioOperations() {
    static const FileOperations ops = {Open, Seek, Read, nullptr, Size, Close};
    return &ops;
}

int LastOpenErrno() { return gOpenErrno.load(std::memory_order_relaxed); }
int LastReadErrno() { return gReadErrno.load(std::memory_order_relaxed); }

}  // namespace rmdecode

// A file that rmprobe writes (preview's frames, extract's payloads and
// index, plot's picture), and the words for why one could not be written.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>

namespace rmprobe {

// Opened for writing on construction (f is null when that failed) and
// closed on every path; Close reports whether every byte reached it.
struct OutFile {
    explicit OutFile(const std::string& p) : path(p), f(std::fopen(p.c_str(), "wb")) {}
    ~OutFile() {
        if (f) std::fclose(f);
    }
    OutFile(const OutFile&) = delete;
    OutFile& operator=(const OutFile&) = delete;
    bool Write(const void* data, size_t n) { return n == 0 || std::fwrite(data, 1, n, f) == n; }
    bool Print(const std::string& text) { return Write(text.data(), text.size()); }
    bool Close() {
        const bool ok = std::fclose(f) == 0;
        f = nullptr;
        return ok;
    }
    std::string path;
    FILE* f;
};

// "DOING (the system's reason)", from errno as the failed call left it.
inline std::string SystemReason(const char* doing) {
    return std::string(doing) + " (" + std::strerror(errno) + ")";
}

}  // namespace rmprobe

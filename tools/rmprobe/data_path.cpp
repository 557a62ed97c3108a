#include "data_path.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <filesystem>
#include <vector>

#ifndef RMPROBE_DATA_FROM_BIN
#define RMPROBE_DATA_FROM_BIN "../share/zurealread"
#endif

namespace rmprobe {
namespace {

// The executable's own path, or argv0 when the system does not say.
std::string ExecutablePath(const char* argv0) {
#if defined(_WIN32)
    std::vector<char> path(32768);
    const DWORD n = GetModuleFileNameA(nullptr, path.data(), DWORD(path.size()));
    if (n > 0 && n < path.size()) return std::string(path.data(), n);
#elif defined(__linux__)
    std::vector<char> path(4096);
    const ssize_t n = readlink("/proc/self/exe", path.data(), path.size());
    if (n > 0 && size_t(n) < path.size()) return std::string(path.data(), size_t(n));
#endif
    return argv0 != nullptr ? argv0 : "";
}

}  // namespace

std::string BundledSamplePath(const char* argv0) {
    std::filesystem::path dir = std::filesystem::u8path(ExecutablePath(argv0)).parent_path();
    if (dir.empty()) dir = ".";
    // Forward slashes on every system: they open on Windows too, and the
    // path reads the same in the help and the output.
    return (dir / RMPROBE_DATA_FROM_BIN / "sample.rm").lexically_normal().generic_u8string();
}

}  // namespace rmprobe

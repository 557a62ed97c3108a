#include "file_host.h"

namespace rmdecode {
namespace {

// Back from UTF-16 to UTF-8 for fopen.
std::string Utf8Name(const uint16_t* name) {
    std::string out;
    for (const uint16_t* p = name; *p != 0; ++p) {
        uint32_t c = *p;
        if (c >= 0xD800 && c < 0xDC00 && p[1] >= 0xDC00 && p[1] < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (p[1] - 0xDC00);
            ++p;
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | c >> 6);
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | c >> 12);
            out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | c >> 18);
            out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
            out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

void* Open(const uint16_t* name, int32_t /*mode*/) {
    return std::fopen(Utf8Name(name).c_str(), "rb");
}

int32_t Seek(void* handle, uint32_t position, int32_t origin) {
    const int whence = origin == SEEK_ORIGIN_CURRENT ? SEEK_CUR : SEEK_SET;
    return std::fseek(static_cast<FILE*>(handle), static_cast<long>(position), whence) == 0 ? 0 : -1;
}

int32_t Read(void* handle, void* buffer, uint32_t count, uint32_t* delivered) {
    const size_t got = std::fread(buffer, 1, count, static_cast<FILE*>(handle));
    *delivered = static_cast<uint32_t>(got);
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

std::vector<uint16_t> WideName(const std::string& utf8) {
    std::vector<uint16_t> out;
    for (size_t i = 0; i < utf8.size();) {
        const auto b = static_cast<unsigned char>(utf8[i]);
        uint32_t c = b;
        size_t extra = 0;
        if (b >= 0xF0) {
            c = b & 0x07;
            extra = 3;
        } else if (b >= 0xE0) {
            c = b & 0x0F;
            extra = 2;
        } else if (b >= 0xC0) {
            c = b & 0x1F;
            extra = 1;
        }
        ++i;
        for (size_t k = 0; k < extra && i < utf8.size(); ++k, ++i) {
            c = c << 6 | (static_cast<unsigned char>(utf8[i]) & 0x3F);
        }
        if (c >= 0x10000) {
            c -= 0x10000;
            out.push_back(static_cast<uint16_t>(0xD800 + (c >> 10)));
            out.push_back(static_cast<uint16_t>(0xDC00 + (c & 0x3FF)));
        } else {
            out.push_back(static_cast<uint16_t>(c));
        }
    }
    out.push_back(0);
    return out;
}

const FileOperations* StdioOperations() {
    static const FileOperations ops = {Open, Seek, Read, nullptr, Size, Close};
    return &ops;
}

}  // namespace rmdecode

// MD5 message digest (the RFC 1321 algorithm), used by rmprobe to print a
// short fingerprint of every sample's payload so that two demultiplexers can
// be compared byte for byte without dumping the bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace rmprobe {

class Md5 {
public:
    Md5();
    void Update(const void* data, size_t length);
    // Finishes the digest; the object must not be updated afterwards.
    void Final(uint8_t digest[16]);
    // Finishes and returns the 32 lower-case hex digits.
    std::string HexDigest();

    static std::string Hex(const void* data, size_t length);

private:
    void Block(const uint8_t block[64]);

    uint32_t state[4];
    uint64_t totalBytes = 0;
    uint8_t pending[64];
    size_t pendingBytes = 0;
};

}  // namespace rmprobe

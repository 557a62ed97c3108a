/*
 * Computes MD5 digests of data that may arrive in pieces of any size. Update passes full 64-byte
 * blocks to Block, which folds them into the four state words, and keeps the remainder in pending
 * for the next call. Final pads through that same path and writes out the state, so an object
 * yields one digest and takes no more data afterwards.
 */
#include "md5.h"

#include <cstring>

namespace rmprobe {
namespace {

// The sine table: kSine[i] is the integer part of 2^32 * |sin(i + 1)|.
constexpr uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};

// Left-rotation amounts, four per round.
constexpr uint32_t kShift[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

// The amounts in kShift run from 4 to 23, so neither shift reaches 0 or 32, where the second would
// be undefined.
inline uint32_t Rotl(uint32_t x, uint32_t n) { return (x << n) | (x >> (32 - n)); }

}  // namespace

Md5::Md5() : state{0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476} {}

void Md5::Block(const uint8_t block[64]) {
    // The message block is sixteen little-endian words.
    uint32_t m[16];
    for (int i = 0; i < 16; ++i) {
        m[i] = uint32_t(block[4 * i]) | uint32_t(block[4 * i + 1]) << 8 |
               uint32_t(block[4 * i + 2]) << 16 | uint32_t(block[4 * i + 3]) << 24;
    }
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    // Each round of 16 steps has its own mixing function and its own order of message words. Step
    // 17 is in round 1: it takes word (5 * 17 + 1) % 16 = 6 and rotates by kShift[1][1] = 9.
    for (uint32_t i = 0; i < 64; ++i) {
        uint32_t f;
        uint32_t g;
        switch (i / 16) {
            case 0: f = (b & c) | (~b & d); g = i; break;
            case 1: f = (d & b) | (~d & c); g = (5 * i + 1) % 16; break;
            case 2: f = b ^ c ^ d; g = (3 * i + 5) % 16; break;
            default: f = c ^ (b | ~d); g = (7 * i) % 16; break;
        }
        const uint32_t next = b + Rotl(a + f + kSine[i] + m[g], kShift[i / 16][i % 4]);
        a = d;
        d = c;
        c = b;
        b = next;
    }
    // The block's result is added to the earlier state, not put in its place, so each block
    // depends on those before it. Unsigned sums wrap at 2^32, as MD5 requires.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

void Md5::Update(const void* data, size_t length) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    totalBytes += length;
    if (pendingBytes > 0) {
        // Tops up the partial block first: with 60 bytes pending and 10 new ones, 4 complete the
        // block and 6 go on to the code below.
        const size_t take = length < 64 - pendingBytes ? length : 64 - pendingBytes;
        std::memcpy(pending + pendingBytes, p, take);
        pendingBytes += take;
        p += take;
        length -= take;
        if (pendingBytes < 64) return;
        Block(pending);
        pendingBytes = 0;
    }
    for (; length >= 64; p += 64, length -= 64) Block(p);
    // Fewer than 64 bytes are left here, so pending is never full between calls.
    std::memcpy(pending, p, length);
    pendingBytes = length;
}

// The bit count is taken before the padding, because Update adds the padding to totalBytes as
// well.
void Md5::Final(uint8_t digest[16]) {
    // Padding: a 1 bit, zeros up to 56 bytes mod 64, then the message length
    // in bits as a little-endian 64-bit number.
    const uint64_t bits = totalBytes * 8;
    static const uint8_t kPad[64] = {0x80};
    // Leaves 8 bytes free in the last block: 3 pending bytes get 53 more, while 60 get 60 more and
    // run into a further block.
    Update(kPad, pendingBytes < 56 ? 56 - pendingBytes : 120 - pendingBytes);
    uint8_t length[8];
    for (int i = 0; i < 8; ++i) length[i] = uint8_t(bits >> (8 * i));
    // These 8 bytes complete the block, so Update processes it and the state is final.
    Update(length, 8);
    for (int i = 0; i < 4; ++i) {
        for (int k = 0; k < 4; ++k) digest[4 * i + k] = uint8_t(state[i] >> (8 * k));
    }
}

// Calls Final, so it too can be used only once per object.
std::string Md5::HexDigest() {
    uint8_t digest[16];
    Final(digest);
    static const char kDigits[] = "0123456789abcdef";
    std::string hex(32, '0');
    for (int i = 0; i < 16; ++i) {
        hex[2 * i] = kDigits[digest[i] >> 4];
        hex[2 * i + 1] = kDigits[digest[i] & 15];
    }
    return hex;
}

std::string Md5::Hex(const void* data, size_t length) {
    Md5 md5;
    md5.Update(data, length);
    return md5.HexDigest();
}

}  // namespace rmprobe

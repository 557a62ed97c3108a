#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace zurealread {

// Caller buffers carry no alignment promise, and fields not named are not
// to be written: every field goes in by memcpy, on its own.
template <typename T>
inline void PutField(void* base, size_t offset, T value) {
    std::memcpy(static_cast<uint8_t*>(base) + offset, &value, sizeof value);
}

// The i-th 32-bit word of a parameter's answer.
inline void PutWord(void* out, uint32_t i, uint32_t value) { PutField(out, i * sizeof(uint32_t), value); }

}  // namespace zurealread

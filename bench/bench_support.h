#pragma once

// What the micro-benchmarks share: a FileOperations host over bytes in
// memory that locks nothing and records nothing per call (the test fake
// records every call under a mutex, which would dominate what is measured),
// and the recipe their files start from (tests/support/file_recipe.h).

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "support/file_recipe.h"
#include "zurealread.h"

namespace zubench {

using zutest::Bytes;

// Bytes served to the library under a name of their own. A handle is a
// position over the bytes; the bytes stay put while the host lives.
class MemoryHost {
public:
    explicit MemoryHost(Bytes content) : bytes(std::move(content)) {
        static int next = 0;
        std::lock_guard<std::mutex> guard(RegistryMutex());
        const std::string n = "bench-" + std::to_string(++next);
        for (char c : n) name.push_back(static_cast<uint16_t>(c));
        name.push_back(0);
        Registry()[Key(name.data())] = this;
    }
    ~MemoryHost() {
        std::lock_guard<std::mutex> guard(RegistryMutex());
        Registry().erase(Key(name.data()));
    }
    MemoryHost(const MemoryHost&) = delete;
    MemoryHost& operator=(const MemoryHost&) = delete;

    const uint16_t* Name() const { return name.data(); }
    const Bytes& Content() const { return bytes; }
    static const FileOperations* Operations() {
        static const FileOperations ops = {Open, Seek, Read, nullptr, Size, Close};
        return &ops;
    }

private:
    struct Handle {
        const uint8_t* data;
        uint64_t size;
        uint64_t position;
    };

    static std::u16string Key(const uint16_t* n) {
        std::u16string k;
        for (; *n != 0; ++n) k.push_back(static_cast<char16_t>(*n));
        return k;
    }
    static std::mutex& RegistryMutex() {
        static std::mutex m;
        return m;
    }
    static std::map<std::u16string, MemoryHost*>& Registry() {
        static std::map<std::u16string, MemoryHost*> r;
        return r;
    }

    // Only the open looks the name up (under the registry's mutex); the
    // other callbacks touch nothing but their own handle.
    static void* Open(const uint16_t* n, int32_t /*mode*/) {
        std::lock_guard<std::mutex> guard(RegistryMutex());
        auto it = Registry().find(Key(n));
        if (it == Registry().end()) return nullptr;
        const Bytes& b = it->second->bytes;
        return new Handle{b.data(), b.size(), 0};
    }
    static int32_t Seek(void* h, uint32_t position, int32_t origin) {
        auto* handle = static_cast<Handle*>(h);
        if (origin == SEEK_ORIGIN_BEGIN) {
            handle->position = position;
        } else if (origin == SEEK_ORIGIN_CURRENT) {
            handle->position += position;
        } else {
            return -1;
        }
        return 0;
    }
    static int32_t Read(void* h, void* buffer, uint32_t count, uint32_t* delivered) {
        auto* handle = static_cast<Handle*>(h);
        const uint64_t left = handle->position < handle->size ? handle->size - handle->position : 0;
        const uint32_t n = left < count ? static_cast<uint32_t>(left) : count;
        if (n > 0) std::memcpy(buffer, handle->data + handle->position, n);
        handle->position += n;
        *delivered = n;
        return n > 0 || count == 0 ? 1 : 0;
    }
    static uint32_t Size(void* h, void* /*unused*/) {
        const auto* handle = static_cast<Handle*>(h);
        return handle->size > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(handle->size);
    }
    static int32_t Close(void* h) {
        delete static_cast<Handle*>(h);
        return 0;
    }

    Bytes bytes;
    std::vector<uint16_t> name;
};

// The benchmarks' files, as file recipes: a minute of video in whole frames
// of 1200 bytes with a key frame each 2 s, audio units of 200 bytes two to a
// 40 ms packet (or, interleaved, super-blocks of 6 packets of 60 bytes, one
// each 6 ms), packets of version 0, and a video index entry each 2 s.
constexpr uint16_t kInterleavedHeight = 6;

inline zutest::FileRecipe Recipe() {
    zutest::FileRecipe r;
    r.durationMs = 60000;
    r.video = zutest::VideoForm::Whole;
    r.audio = zutest::AudioForm::Units;
    r.versions = zutest::PacketVersions::V0;
    r.frameBytes = 1200;
    r.frameBytesSpread = 0;
    r.unitBytes = 200;
    r.unitBytesSpread = 0;
    r.interleaving = zutest::CookParams(kInterleavedHeight);
    r.videoIndexEveryMs = 2000;
    r.audioIndexEveryMs = 0;
    return r;
}

}  // namespace zubench

// hostile_corpus OUT_DIR [FILE...]
//
// Writes the files that tests/gst/check-hostile.sh plays through zurmdemux:
// the reliability corpus (writer-built files of every recipe, cut and
// still-being-written ones among them), and for each of those and each FILE
// given, mutated copies: cut at five places, and ten copies with bytes
// overwritten by a fixed pseudo-random sequence (so every run writes the
// same files). The name tells the base and the mutation.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "reliability/corpus.h"

namespace {

using Bytes = std::vector<uint8_t>;

bool Write(const std::string& path, const Bytes& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    const size_t written = std::fwrite(bytes.data(), 1, bytes.size(), f);
    return std::fclose(f) == 0 && written == bytes.size();
}

bool Read(const std::string& path, Bytes& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return false;
    bytes.clear();
    uint8_t chunk[65536];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, f)) > 0) bytes.insert(bytes.end(), chunk, chunk + got);
    return std::fclose(f) == 0;
}

// A fixed 32-bit linear congruential sequence: the same files every run.
struct Sequence {
    uint32_t state;
    uint32_t Next() {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    }
};

bool WriteMutations(const std::string& dir, const std::string& name, const Bytes& base, uint32_t seed) {
    if (!Write(dir + "/" + name, base)) return false;
    if (base.size() < 64) return true;
    // Cuts: inside the headers, around the DATA chunk, and late in the data.
    const size_t cuts[] = {base.size() / 40, base.size() / 10, base.size() / 4, base.size() / 2,
                           base.size() * 9 / 10};
    for (size_t cut : cuts) {
        if (!Write(dir + "/" + name + ".cut" + std::to_string(cut), Bytes(base.begin(), base.begin() + cut))) {
            return false;
        }
    }
    // Overwrites: the first half of the copies hit the first 2 KB (the
    // headers and their lengths), the rest anywhere; 1 to 16 bytes each.
    Sequence random{seed};
    for (int copy = 0; copy < 10; ++copy) {
        Bytes m = base;
        const size_t span = copy < 5 ? std::min<size_t>(m.size(), 2048) : m.size();
        const uint32_t count = 1 + random.Next() % 16;
        for (uint32_t i = 0; i < count; ++i) m[random.Next() % span] = static_cast<uint8_t>(random.Next());
        if (!Write(dir + "/" + name + ".mut" + std::to_string(copy), m)) return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: hostile_corpus OUT_DIR [FILE...]\n");
        return 2;
    }
    const std::string dir = argv[1];
    uint32_t seed = 1;
    for (const zutest::corpus::Seed& s : zutest::corpus::ContainerSeeds()) {
        if (!WriteMutations(dir, s.name, s.bytes, seed++)) {
            std::fprintf(stderr, "hostile_corpus: cannot write %s\n", s.name.c_str());
            return 1;
        }
    }
    for (int i = 2; i < argc; ++i) {
        Bytes bytes;
        std::string name = argv[i];
        name = name.substr(name.find_last_of('/') + 1);
        if (!Read(argv[i], bytes) || !WriteMutations(dir, name, bytes, seed++)) {
            std::fprintf(stderr, "hostile_corpus: cannot copy %s\n", argv[i]);
            return 1;
        }
    }
    return 0;
}

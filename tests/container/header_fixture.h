#pragma once

// Shared by the header parser tests: open a writer-built file with a given
// reader kind (headers only), and the building blocks most files need.

#include <gtest/gtest.h>

#include <memory>

#include "reader/real_file_reader.h"
#include "support/memory_file.h"
#include "support/rm_writer.h"

namespace zutest {

// A reader after OpenHeaders on an in-memory file, its headers read by the
// given rules. The file outlives the reader (the reader closes its handle
// on the file when destroyed).
template <typename Reader = zurealread::RealFileReader>
struct Opened {
    explicit Opened(const Bytes& bytes,
                    zurealread::HeaderRules rules = zurealread::HeaderRules::Full)
        : file(bytes), reader(new Reader(rules)) {
        code = reader->OpenHeaders(file.Name(), MemoryFile::Operations());
    }
    ~Opened() { reader.reset(); }

    zurealread::RealTrack* Track(int i) const { return reader->TrackAt(i); }

    MemoryFile file;
    std::unique_ptr<Reader> reader;
    uint32_t code = 0;
};

// A RealAudio 5 header whose bytes differ with `seed` (carried in the
// codec data), and a RealVideo header of the given width.
inline Bytes AudioTypeSpecific(uint8_t seed = 1) {
    Ra5Params p;
    p.codecData = Pattern(4, seed);
    return Ra5TypeSpecific(p);
}
inline Bytes VideoTypeSpecific(uint16_t width = 320) {
    RvParams p;
    p.width = width;
    return RvTypeSpecific(p);
}

}  // namespace zutest

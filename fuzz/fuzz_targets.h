#pragma once

// The fuzz targets' bodies. Each takes one input, drives the library over a
// memory-backed FileOperations (or, for the probe, over the raw bytes) and
// returns 0; a broken promise aborts. The libFuzzer binaries call them from
// LLVMFuzzerTestOneInput, and the regression replay test calls them on the
// saved inputs and on the seed corpus.

#include <cstddef>
#include <cstdint>

namespace zutest {
class MemoryFile;
}

namespace zufuzz {

// Headers only: zuRealReadFileOpenFP and the variant parser's headers-only
// open, then every file and track parameter, the track information and the
// codec headers, and the sample requests a headers-only file answers.
int HeadersTarget(const uint8_t* data, size_t size);

// The full open (with its scanner threads), then every sample of every
// track by index and by time, key-frame navigation, a few seeks, close.
int ScanTarget(const uint8_t* data, size_t size);

// The preview open, then NextFrame until the end of the data, a seek and
// the frames after it.
int PreviewTarget(const uint8_t* data, size_t size);

// The frame-type probe on raw bytes: the first byte gives the length of the
// codec data that follow it, the rest is the frame.
int ProbeTarget(const uint8_t* data, size_t size);

// The headers, scan and preview sessions over a file whose callbacks fail
// as the input's first kFaultPlanBytes bytes say (see faults_target.cpp):
// the session a target runs is chosen by them too.
int FaultsTarget(const uint8_t* data, size_t size);
constexpr size_t kFaultPlanBytes = 6;

// The sessions of the file targets, over a file the caller prepared.
void HeadersSession(zutest::MemoryFile& memory);
void ScanSession(zutest::MemoryFile& memory, bool faultyHost);
void PreviewSession(zutest::MemoryFile& memory);

struct Target {
    const char* name;  // also the directory under tests/regressions/
    int (*run)(const uint8_t* data, size_t size);
};

inline constexpr Target kTargets[] = {
    {"headers", HeadersTarget},
    {"scan", ScanTarget},
    {"preview", PreviewTarget},
    {"probe", ProbeTarget},
    {"faults", FaultsTarget},
};

}  // namespace zufuzz

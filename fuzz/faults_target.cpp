// Fuzz target: hostile files and failing callbacks at once. The first six
// bytes of an input are a fault plan, the rest is the file:
//
//   0-1  k: the first seek or read call that answers (1 + value, little-endian)
//   2    the answer: bits 0-1 choose -2 (retry), -1, 0 or -7 (failures)
//   3    how many calls answer: 0 means for ever (a failure; -2 at most 255)
//   4    bits 0-1: the calls counted (seeks and reads, seeks, reads);
//        bits 2-3: the session (headers only, full open, preview; 3 = full)
//   5    a read limit in units of 61 bytes (0: none), a short delivery
//        taken as the end of the file
//
// A -2 that never ends is left out: the streams repeat a -2, after a short
// pause, for as long as it comes (the host's contract), so inside an open
// or a preview pull it would hold the caller for ever by design.
#include <cstdint>
#include <vector>

#include "fuzz_host.h"
#include "fuzz_targets.h"
#include "support/memory_file.h"

namespace zufuzz {

int FaultsTarget(const uint8_t* data, size_t size) {
    if (size < kFaultPlanBytes) return 0;
    zutest::FaultPlan plan;
    plan.firstCall = 1 + (uint32_t(data[0]) | uint32_t(data[1]) << 8);
    static const int32_t kAnswers[] = {CALLBACK_RETRY, -1, 0, -7};
    plan.answer = kAnswers[data[2] & 3];
    plan.count = data[3] == 0 ? UINT32_MAX : data[3];
    if (plan.answer == CALLBACK_RETRY && plan.count == UINT32_MAX) plan.count = 255;
    static const zutest::FaultTarget kTargets[] = {
        zutest::FaultTarget::SeekOrRead, zutest::FaultTarget::Seek, zutest::FaultTarget::Read,
        zutest::FaultTarget::SeekOrRead};
    plan.target = kTargets[data[4] & 3];
    const uint32_t session = (data[4] >> 2) & 3;
    const uint32_t readLimit = uint32_t(data[5]) * 61;

    zutest::MemoryFile memory(std::vector<uint8_t>(data + kFaultPlanBytes, data + size));
    memory.SetFault(plan);
    if (readLimit != 0) memory.SetReadLimit(readLimit);
    switch (session) {
        case 0:
            HeadersSession(memory);
            break;
        case 2:
            PreviewSession(memory);
            break;
        default:
            ScanSession(memory, true);
            break;
    }
    return 0;
}

}  // namespace zufuzz

#ifdef ZUREALREAD_FUZZ_ENTRY_FAULTS
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return zufuzz::FaultsTarget(data, size);
}
#endif

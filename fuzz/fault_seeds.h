/*
 * Crosses eight fault plans with three built files, giving 24 seeds. Each file is built once, then
 * copied whole behind every plan, in the layout FaultsTarget reads.
 */
#pragma once

// Seeds of the faults target: a few of the corpus files, each behind a
// handful of fault plans (see faults_target.cpp for the six bytes).

#include <string>
#include <vector>

#include "fuzz_targets.h"
#include "reliability/corpus.h"

namespace zufuzz {

inline std::vector<zutest::corpus::Seed> FaultSeeds() {
    struct Plan {
        const char* name;
        uint8_t bytes[kFaultPlanBytes];
    };
    // Byte 0 is k less one, so 2 makes the third call answer. 0x0C is session 3 counting seeks and
    // reads; 0x09 is a preview counting seeks only. The 0xFF, 0xFF rows put the fault at call
    // 65536, so before that only the read limit acts: 3 * 61 = 183 bytes.
    static const Plan kPlans[] = {
        {"retry-once-k3-full", {2, 0, 0, 1, 0x0C, 0}},
        {"fail-once-k9-full", {8, 0, 1, 1, 0x0C, 0}},
        {"fail-forever-k20-full", {19, 0, 1, 0, 0x0C, 0}},
        {"read-zero-k5-preview", {4, 0, 2, 1, 0x0A, 0}},
        {"seek-fails-k2-preview", {1, 0, 3, 1, 0x09, 0}},
        {"retry-burst-k1-headers", {0, 0, 0, 200, 0x00, 0}},
        {"short-reads-full", {0xFF, 0xFF, 1, 1, 0x0C, 3}},
        {"short-reads-preview", {0xFF, 0xFF, 1, 1, 0x08, 1}},
    };
    std::vector<zutest::corpus::Seed> files;
    zutest::FileRecipe mixed = zutest::corpus::ShortRecipe();
    mixed.video = zutest::VideoForm::Mixed;
    files.push_back({"mixed", zutest::corpus::Build(mixed)});
    zutest::FileRecipe interleaved = zutest::corpus::ShortRecipe();
    interleaved.audio = zutest::AudioForm::Interleaved;
    interleaved.index = false;
    files.push_back({"interleaved", zutest::corpus::Build(interleaved)});
    files.push_back({"multirate", zutest::corpus::Multirate(true)});
    std::vector<zutest::corpus::Seed> out;
    for (const auto& f : files) {
        for (const Plan& p : kPlans) {
            zutest::Bytes b(p.bytes, p.bytes + kFaultPlanBytes);
            b.insert(b.end(), f.bytes.begin(), f.bytes.end());
            // make_seeds uses this as a file name, such as faults-retry-once-k3-full-mixed, so a
            // repeated plan and file name pair would overwrite a seed.
            out.push_back({std::string("faults-") + p.name + "-" + f.name, b});
        }
    }
    return out;
}

}  // namespace zufuzz

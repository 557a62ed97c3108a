// Every input the fuzzers ever found a fault with stays here, one file per
// finding in tests/regressions/<target>/ (README.md says what each one
// holds), and is replayed through the target's own body on every build, so
// a fault that comes back fails the suite the way it first failed the
// fuzzer: a broken check aborts, a sanitizer reports. The seed corpus is
// replayed too, which runs the fuzz targets' checks over well-formed files.
#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "fault_seeds.h"
#include "fuzz_targets.h"
#include "reliability/corpus.h"

namespace zufuzz {
void PrintTo(const Target& target, std::ostream* os) { *os << target.name; }
}  // namespace zufuzz

namespace {

std::vector<std::string> SavedInputs(const std::string& target) {
    std::vector<std::string> files;
    const std::string dir = std::string(ZUREALREAD_REGRESSIONS_DIR) + "/" + target;
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) return files;
    while (const dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == ".." || name.rfind("README", 0) == 0) continue;
        files.push_back(dir + "/" + name);
    }
    closedir(d);
    std::sort(files.begin(), files.end());
    return files;
}

std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class Replay : public ::testing::TestWithParam<zufuzz::Target> {};

TEST_P(Replay, SavedFindings) {
    const zufuzz::Target& target = GetParam();
    std::vector<std::string> inputs = SavedInputs(target.name);
    // The hostile whole files go through every target that opens a file
    // without a fault plan in front.
    if (std::string(target.name) != "probe" && std::string(target.name) != "faults") {
        const std::vector<std::string> files = SavedInputs("files");
        inputs.insert(inputs.end(), files.begin(), files.end());
    }
    for (const std::string& path : inputs) {
        SCOPED_TRACE(path);
        const std::vector<uint8_t> bytes = ReadFile(path);
        EXPECT_EQ(0, target.run(bytes.data(), bytes.size()));
    }
}

TEST_P(Replay, SeedCorpus) {
    const zufuzz::Target& target = GetParam();
    const std::string name = target.name;
    const std::vector<zutest::corpus::Seed> seeds =
        name == "probe"    ? zutest::corpus::ProbeSeeds()
        : name == "faults" ? zufuzz::FaultSeeds()
                           : zutest::corpus::ContainerSeeds();
    ASSERT_FALSE(seeds.empty());
    for (const zutest::corpus::Seed& s : seeds) {
        SCOPED_TRACE(s.name);
        EXPECT_EQ(0, target.run(s.bytes.data(), s.bytes.size()));
    }
}

INSTANTIATE_TEST_SUITE_P(Targets, Replay, ::testing::ValuesIn(zufuzz::kTargets),
                         [](const ::testing::TestParamInfo<zufuzz::Target>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace

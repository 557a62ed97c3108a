// Writes the seed corpus: make_seeds DIR puts the container seeds (for the
// headers, scan and preview targets) in DIR/container, the probe seeds in
// DIR/probe and the faults target's in DIR/faults. The bundled samples are added by scripts/fuzz.sh.
#include <cstdio>
#include <string>
#include <sys/stat.h>

#include "fault_seeds.h"
#include "reliability/corpus.h"

namespace {

bool WriteAll(const std::string& dir, const std::vector<zutest::corpus::Seed>& seeds) {
    mkdir(dir.c_str(), 0755);
    for (const zutest::corpus::Seed& s : seeds) {
        const std::string path = dir + "/" + s.name;
        std::FILE* f = std::fopen(path.c_str(), "wb");
        if (f == nullptr) {
            std::fprintf(stderr, "make_seeds: cannot write %s\n", path.c_str());
            return false;
        }
        const size_t written = std::fwrite(s.bytes.data(), 1, s.bytes.size(), f);
        const bool ok = std::fclose(f) == 0 && written == s.bytes.size();
        if (!ok) return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_seeds DIR\n");
        return 2;
    }
    const std::string root = argv[1];
    mkdir(root.c_str(), 0755);
    const bool ok = WriteAll(root + "/container", zutest::corpus::ContainerSeeds()) &&
                    WriteAll(root + "/probe", zutest::corpus::ProbeSeeds()) &&
                    WriteAll(root + "/faults", zufuzz::FaultSeeds());
    return ok ? 0 : 1;
}

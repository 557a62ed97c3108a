// Where rmprobe finds the sample it opens when no FILE is given: beside its
// own executable, at the place the install gives the data
// (bin/../share/zurealread/sample.rm), so that an installed rmprobe needs
// nothing from the tree it was built in. The build puts a copy at the same
// place relative to the freshly built rmprobe.
#pragma once

#include <string>

namespace rmprobe {

// The bundled sample's path. `argv0` is the program's own name, used where
// the system cannot tell the executable's path.
std::string BundledSamplePath(const char* argv0);

}  // namespace rmprobe

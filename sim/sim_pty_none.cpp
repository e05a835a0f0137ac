// A system without pseudo-terminals (Windows): the simulated bench serves in-memory ports in the
// program's own process, and no other process can reach it.

#include "platform/files.h"
#include "sim/sim_bench.h"
#include "sim/sim_line.h"

namespace plixa {

bool pseudoTerminalsAvailable() {
    return false;
}

bool makePtyLines(SimOptions&, SimLines&, std::string& error) {
    error = "this system has no pseudo-terminals: the simulated bench serves this process only";
    return false;
}

// Nothing is linked there, so no folder of an ended run holds anything worth a clean-up.
std::string makePrivatePortFolder(const std::string& prefix) {
    return makeTemporaryFolder(prefix + "-");
}

}  // namespace plixa

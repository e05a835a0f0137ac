// Interim, linked into plixa.exe only while the Windows build has neither `plixa run` nor the
// simulated bench: each says so and ends instead, so that the windows can be built and tried.

#include <cstdio>
#include <string>
#include <vector>

#ifdef PLIXA_STUB_RUN_COMMAND
#include "cli/run_command.h"

namespace plixa {

int runCommand(const std::vector<std::string>&) {
    std::fputs("plixa: 'plixa run' is not built on Windows yet\n", stderr);
    return 1;
}

}  // namespace plixa
#endif

#ifdef PLIXA_STUB_SIM_BENCH
#include "sim/sim_bench.h"

namespace plixa {

struct SimBench::Link {};

SimBench::SimBench(SimOptions options)
    : options_(std::move(options)),
      valve_(options_.valveKind, options_.valvePositions, options_.valveStepMs) {}
SimBench::~SimBench() = default;

bool SimBench::start(std::string& error) {
    error = "the simulated bench is not built on Windows yet";
    return false;
}

void SimBench::stop() {}

}  // namespace plixa
#endif

#pragma once
// plixa --ports, --map-port and --unmap-port: the tools that end without a window, shared by
// the program's entry and its console twin.

#include <string>

#include "cli/options.h"

namespace plixa {

constexpr int plixaUsageError = 2;

// Prints "plixa: why" and the hint to the help; the usage error status.
int plixaBadUsage(const std::string& why);

// Runs the port tool the options ask for; its exit status.
int runPortTool(const PlixaOptions& options);

}  // namespace plixa

#pragma once
// The command line's port tools: which device stands behind each COM name, and the port-map
// links that change it. They run before any window exists and need no display.

#include <string>

#include "platform/serial/port_survey.h"

namespace plixa {

// The devices that are there, each with what the system knows of it and the names that reach it;
// then the links to missing devices; then one line for the names that lead to no device.
std::string formatPorts(const PortsOverview& overview);

}  // namespace plixa

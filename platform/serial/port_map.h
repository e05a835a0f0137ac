#pragma once
// Where a port name ("COM1".."COM50") leads on a POSIX machine: a link of that name in the
// port map folder, else a fixed table of the usual device names.

#include <string>
#include <string_view>

namespace plixa {

// The folder holding the operator's COMn links: $PLIXA_PORT_DIR when set, else
// $XDG_CONFIG_HOME/plixa/ports, else ~/.config/plixa/ports; empty when none can be named.
std::string portMapFolder();

// The device for a port name: the entry of that name in portMapFolder() when one exists (even a
// dangling link, so a wrong link fails rather than opening another device), else the built-in
// table. Empty for a name outside COM1..COM50 with no link.
std::string portDevicePath(std::string_view portName);

// The built-in table alone: COM1-16 /dev/ttyUSB0-15, COM17-32 /dev/ttyACM0-15,
// COM33-48 /dev/ttyS0-15, COM49-50 /dev/ttyAMA0-1; empty for any other name.
std::string builtInDevicePath(std::string_view portName);

}  // namespace plixa

#pragma once
// The serial ports the system has, by port name, without opening any of them.

#include <string>
#include <vector>

namespace plixa {

// The names among COM1..COM50 that lead to a device, in number order: on Windows the system's
// list (the SERIALCOMM registry key, else the DOS device names); on POSIX the names whose
// port-map link or built-in device exists.
std::vector<std::string> systemSerialPorts();

}  // namespace plixa

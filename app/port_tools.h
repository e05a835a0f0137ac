#pragma once
// The command line's port tools: which device stands behind each COM name, and the port-map
// links that change it. They run before any window exists and need no display.

#include <string>
#include <string_view>
#include <vector>

namespace plixa {

enum class DeviceState { missing, notCharDevice, noAccess, inUse, free };

struct PortReport {
    std::string name;    // "COM1"
    std::string device;  // as the port map names it (a link's text, else the built-in table)
    bool fromLink = false;
    DeviceState state = DeviceState::missing;
    std::vector<std::string> stableNames;  // entries of the by-id folder that lead to the device
};

// Every port COM1..COM50. A device is tried as the program opens it, without disturbing a
// holder: a non-blocking open and a non-blocking exclusive lock, released at once.
std::vector<PortReport> describePorts(const std::string& byIdFolder = "/dev/serial/by-id");

// The port-map folder, a heading and one line per port.
std::string formatPorts(const std::vector<PortReport>& ports);

// Makes the port-map link portName -> device, replacing an earlier link (never another kind of
// file). device must lead to a character device; it is kept as given (a by-id name stays one),
// made absolute when relative. False with a one-line reason otherwise.
bool mapPort(std::string_view portName, std::string_view device, std::string& message);

// Removes the port-map link portName; false when there is none, or it is not a link.
bool unmapPort(std::string_view portName, std::string& message);

// True for COM1..COM50.
bool isPortName(std::string_view portName);

}  // namespace plixa

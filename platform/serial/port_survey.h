#pragma once
// The serial ports as the port tools see them: which device stands behind each COM name, and the
// port-map links that change it. The POSIX half (platform/posix/port_survey.cpp) works on the port
// map; on Windows (platform/win32/port_survey.cpp) the COM names are the system's own and there
// is no map to change.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/serial/port_description.h"

namespace plixa {

// As the program's opener would find the device: a device that is no terminal (a file, /dev/null)
// is not a serial line and would swallow every line.
enum class DeviceState { missing, notCharDevice, notSerialLine, noAccess, inUse, free };

struct PortReport {
    std::string name;    // "COM1"
    std::string device;  // as the port map names it (a link's text, else the built-in table)
    bool fromLink = false;
    DeviceState state = DeviceState::missing;
    std::string resolved;  // the device with every link followed; empty when it is missing
};

// Every port COM1..COM50. A device is tried as the program opens it, without disturbing a
// holder: a non-blocking open and a non-blocking exclusive lock, released at once.
std::vector<PortReport> describePorts();

// One device that is there, with the COM names that reach it.
struct DeviceReport {
    std::string path;  // the device itself, links followed
    DeviceState state = DeviceState::free;
    PortDescription description;
    std::vector<std::size_t> ports;  // indexes into PortsOverview::ports
};

struct PortsOverview {
    std::string folder;  // the port-map folder; empty when none can be named
    std::vector<PortReport> ports;
    std::vector<DeviceReport> devices;      // reached by a name first, in the names' order
    std::vector<std::size_t> missingLinks;  // links whose device is not there
    std::vector<std::size_t> noDevice;      // built-in names whose device is not there
    bool portMap = true;                    // false: the names are the system's own (Windows)
};
PortsOverview overviewPorts(const DeviceFolders& folders = {});

// Makes the port-map link portName -> device, replacing an earlier link (never another kind of
// file). device is a path, or a bare name taken in /dev ("ttyUSB0"); it is kept as given (a by-id
// name stays one), made absolute when relative. It must be a serial line as the opener checks it,
// and not a terminal that no instrument can be behind (the controlling terminal, a virtual
// console, the console, the pseudo-terminal multiplexer); a name in the by-id folder may be
// mapped before its adapter is plugged in. False with a one-line reason otherwise. On success
// message says where the name leads now, with a second line for where a replaced link led; notes
// gets what the operator should know of the link (a device missing or not checked now, another
// name leading to the same device).
bool mapPort(std::string_view portName, std::string_view device, std::string& message,
             std::vector<std::string>& notes, const DeviceFolders& folders = {});
bool mapPort(std::string_view portName, std::string_view device, std::string& message);

// Removes the port-map link portName; false when there is none, or it is not a link.
bool unmapPort(std::string_view portName, std::string& message);

// True for COM1..COM50.
bool isPortName(std::string_view portName);

// Null where the port map is used; else why the system has none, for refusing --map-port and
// --unmap-port (mapPort and unmapPort then fail with it too).
const char* noPortMapReason();

}  // namespace plixa

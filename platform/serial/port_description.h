#pragma once
// What the system knows of a serial device, for the operator's port list. Each platform supplies
// its own (port_description_linux.cpp reads sysfs, platform/win32/port_description_win32.cpp
// asks SetupAPI).

#include <string>
#include <vector>

namespace plixa {

struct PortDescription {
    std::string driver;        // "ftdi_sio", "cdc_acm", "serial8250"; empty when unknown
    std::string usbVendorId;   // "0403"; empty for a device that is not on USB
    std::string usbProductId;  // "6001"
    std::string manufacturer;
    std::string product;
    std::string serial;
    bool pseudoTerminal = false;
    std::vector<std::string> byIdNames;  // names in the by-id folder that lead to the device
    std::string friendlyName;  // Windows: "USB Serial Port (COM3)"; Linux: a built-in UART's kind
};

// Where the system shows its devices; tests point them at a folder of their own.
struct DeviceFolders {
    std::string sys = "/sys";
    std::string dev = "/dev";
    std::string byId = "/dev/serial/by-id";
};

// The serial lines the system has now (USB adapters, fitted UARTs), as device paths, sorted; on
// Windows their COM names, in number order (folders is not used there).
std::vector<std::string> presentSerialDevices(const DeviceFolders& folders = {});

// What the system knows of the device at path (links are followed; on Windows path is a COM
// name); empty fields where nothing is known, as for a device that is not there.
PortDescription describeSerialDevice(const std::string& path, const DeviceFolders& folders = {});

}  // namespace plixa

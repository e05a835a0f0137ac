#include <windows.h>

#include "platform/serial/port_survey.h"
#include "platform/serial/serial_open.h"
#include "platform/serial/system_ports.h"
#include "platform/win32/utf16.h"

namespace plixa {

namespace {

constexpr int portCount = 50;
constexpr char noPortMap[] = "Windows needs no port map: COM names are the system's own";

// Why serialDeviceAvailable said no, as far as a second look can tell without holding the port.
DeviceState whyNotAvailable(const std::string& name) {
    const std::wstring path = L"\\\\.\\" + win32::toUtf16(name);
    HANDLE port = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (port != INVALID_HANDLE_VALUE) {
        // A handle that takes no line settings has no serial device behind it (Wine's COMn on
        // /dev/null or on a device that is gone); otherwise only another PLIXA's claim kept it.
        DCB dcb{};
        dcb.DCBlength = sizeof dcb;
        const bool serial = ::GetCommState(port, &dcb) != 0;
        ::CloseHandle(port);
        return serial ? DeviceState::inUse : DeviceState::notSerialLine;
    }
    switch (::GetLastError()) {
        case ERROR_ACCESS_DENIED:  // what Windows says of a port another program holds
        case ERROR_SHARING_VIOLATION:
            return DeviceState::inUse;
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
            return DeviceState::missing;
        default:
            return DeviceState::noAccess;
    }
}

// Whether the device takes serial-line settings; a device that does not (Wine's COMn on
// /dev/null, say) would swallow every line.
bool takesLineSettings(const std::string& name) {
    const std::wstring path = L"\\\\.\\" + win32::toUtf16(name);
    HANDLE port = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (port == INVALID_HANDLE_VALUE) {
        return true;  // taken in the meantime: nothing to tell
    }
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    const bool serial = ::GetCommState(port, &dcb) != 0;
    ::CloseHandle(port);
    return serial;
}

DeviceState probe(const std::string& name) {
    if (!serialDeviceAvailable(name)) {
        return whyNotAvailable(name);
    }
    return takesLineSettings(name) ? DeviceState::free : DeviceState::notSerialLine;
}

}  // namespace

const char* noPortMapReason() {
    return noPortMap;
}

bool isPortName(std::string_view portName) {
    if (portName.size() < 4 || portName.size() > 5 || portName.substr(0, 3) != "COM" ||
        portName[3] == '0') {
        return false;
    }
    int number = 0;
    for (char c : portName.substr(3)) {
        if (c < '0' || c > '9') {
            return false;
        }
        number = number * 10 + (c - '0');
    }
    return number >= 1 && number <= portCount;
}

std::vector<PortReport> describePorts() {
    std::vector<PortReport> ports(portCount);
    for (int n = 1; n <= portCount; ++n) {
        PortReport& port = ports[static_cast<std::size_t>(n - 1)];
        port.name = "COM" + std::to_string(n);
        port.device = port.name;
    }
    // Only the names the system lists are opened: trying all fifty would take long where an
    // absent name waits for a driver, and would touch ports of no interest.
    for (const std::string& name : systemSerialPorts()) {
        PortReport& port = ports[static_cast<std::size_t>(std::stoi(name.substr(3)) - 1)];
        port.state = probe(name);
        if (port.state != DeviceState::missing) {
            port.resolved = name;
        }
    }
    return ports;
}

PortsOverview overviewPorts(const DeviceFolders& folders) {
    PortsOverview overview;
    overview.portMap = false;
    overview.ports = describePorts();
    for (std::size_t i = 0; i < overview.ports.size(); ++i) {
        const PortReport& port = overview.ports[i];
        if (port.resolved.empty()) {
            overview.noDevice.push_back(i);
            continue;
        }
        DeviceReport device;
        device.path = port.name;
        device.state = port.state;
        device.description = describeSerialDevice(port.name, folders);
        device.ports.push_back(i);
        overview.devices.push_back(std::move(device));
    }
    return overview;
}

bool mapPort(std::string_view, std::string_view, std::string& message, std::vector<std::string>&,
             const DeviceFolders&) {
    message = noPortMap;
    return false;
}

bool mapPort(std::string_view, std::string_view, std::string& message) {
    message = noPortMap;
    return false;
}

bool unmapPort(std::string_view, std::string& message) {
    message = noPortMap;
    return false;
}

}  // namespace plixa

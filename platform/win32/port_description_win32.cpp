#include <windows.h>
// windows.h first: setupapi.h needs its types.
#include <setupapi.h>

#include <array>
#include <cctype>

#include "platform/serial/port_description.h"
#include "platform/serial/system_ports.h"
#include "platform/win32/utf16.h"

namespace plixa {

namespace {

// The Ports (COM & LPT) device class.
const GUID portsClass = {
    0x4d36e978, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}};

std::string property(HDEVINFO set, SP_DEVINFO_DATA& device, DWORD which) {
    std::array<wchar_t, 512> text{};
    DWORD type = 0;
    if (!::SetupDiGetDeviceRegistryPropertyW(
            set, &device, which, &type, reinterpret_cast<BYTE*>(text.data()),
            static_cast<DWORD>(sizeof text - sizeof(wchar_t)), nullptr) ||
        (type != REG_SZ && type != REG_MULTI_SZ)) {
        return {};
    }
    return win32::toUtf8(text.data());  // a list's first entry
}

// The "PortName" the driver gave the device ("COM3").
std::string portNameOf(HDEVINFO set, SP_DEVINFO_DATA& device) {
    HKEY key = ::SetupDiOpenDevRegKey(set, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
    if (key == INVALID_HANDLE_VALUE) {
        return {};
    }
    std::array<wchar_t, 64> name{};
    DWORD size = static_cast<DWORD>(sizeof name - sizeof(wchar_t));
    DWORD type = 0;
    const LONG result = ::RegQueryValueExW(key, L"PortName", nullptr, &type,
                                           reinterpret_cast<BYTE*>(name.data()), &size);
    ::RegCloseKey(key);
    return result == ERROR_SUCCESS && type == REG_SZ ? win32::toUtf8(name.data()) : std::string();
}

// The four hex digits after "VID_" or "PID_" in a USB identity, lower case as on Linux.
std::string usbId(const std::string& identity, const char* tag) {
    const std::size_t at = identity.find(tag);
    if (at == std::string::npos || at + 8 > identity.size()) {
        return {};
    }
    std::string id = identity.substr(at + 4, 4);
    for (char& c : id) {
        if (!std::isxdigit(static_cast<unsigned char>(c))) {
            return {};
        }
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return id;
}

// "USB\VID_0403&PID_6001\A50285BI": the last part is the adapter's serial number, unless the
// system made one up ("5&2f1e3b&0&2") because the adapter has none.
std::string serialOf(const std::string& instance) {
    const std::size_t slash = instance.rfind('\\');
    if (slash == std::string::npos || instance.compare(0, 4, "USB\\") != 0) {
        return {};
    }
    const std::string last = instance.substr(slash + 1);
    return last.find('&') == std::string::npos ? last : std::string();
}

}  // namespace

std::vector<std::string> presentSerialDevices(const DeviceFolders&) {
    return systemSerialPorts();
}

PortDescription describeSerialDevice(const std::string& path, const DeviceFolders&) {
    PortDescription description;
    HDEVINFO set = ::SetupDiGetClassDevsW(&portsClass, nullptr, nullptr, DIGCF_PRESENT);
    if (set == INVALID_HANDLE_VALUE) {
        return description;
    }
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    for (DWORD index = 0; ::SetupDiEnumDeviceInfo(set, index, &device); ++index) {
        if (portNameOf(set, device) != path) {
            continue;
        }
        description.friendlyName = property(set, device, SPDRP_FRIENDLYNAME);
        description.driver = property(set, device, SPDRP_SERVICE);
        std::array<wchar_t, 512> instance{};
        std::string instanceId;
        if (::SetupDiGetDeviceInstanceIdW(set, &device, instance.data(),
                                          static_cast<DWORD>(instance.size()), nullptr)) {
            instanceId = win32::toUtf8(instance.data());
        }
        // An FTDI adapter's own bus writes "VID_0403+PID_6001+A50285BIA"; the hardware id has
        // the USB form for either.
        const std::string hardware = property(set, device, SPDRP_HARDWAREID);
        for (const std::string* identity :
             std::array<const std::string*, 2>{&instanceId, &hardware}) {
            if (description.usbVendorId.empty()) {
                description.usbVendorId = usbId(*identity, "VID_");
                description.usbProductId = usbId(*identity, "PID_");
            }
        }
        if (description.usbProductId.empty()) {
            description.usbVendorId.clear();
        }
        if (!description.usbVendorId.empty()) {
            description.manufacturer = property(set, device, SPDRP_MFG);
            description.serial = serialOf(instanceId);
        }
        break;
    }
    ::SetupDiDestroyDeviceInfoList(set);
    return description;
}

}  // namespace plixa

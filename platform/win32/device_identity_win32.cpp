#include "platform/win32/device_identity_win32.h"

#include <windows.h>

#include <cfgmgr32.h>
#include <devpropdef.h>
#include <setupapi.h>

#include <cwctype>

#include "platform/win32/utf16.h"

namespace plixa {

namespace {

// Spelled out here: the headers define these only with initguid.h in exactly one unit.
constexpr GUID comPortInterface = {
    0x86e0d1e0, 0x8089, 0x11d0, {0x9c, 0xe4, 0x08, 0x00, 0x3e, 0x30, 0x1f, 0x73}};
constexpr GUID portsClass = {
    0x4d36e978, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}};
constexpr DEVPROPKEY busReportedDescription = {
    {0x540b947e, 0x8b40, 0x45bc, {0xa8, 0xa2, 0x6a, 0x0b, 0x89, 0x4c, 0xbd, 0xa2}}, 4};

std::wstring upper(std::wstring_view text) {
    std::wstring out(text);
    for (wchar_t& c : out) {
        c = static_cast<wchar_t>(std::towupper(c));
    }
    return out;
}

// The 4 hex digits after `key` ("VID_"), lower case as the Linux side writes them.
std::string hexAfter(const std::wstring& id, std::wstring_view key) {
    const std::size_t at = id.find(key);
    if (at == std::wstring::npos || at + key.size() + 4 > id.size()) {
        return {};
    }
    std::string out;
    for (std::size_t i = at + key.size(); i < at + key.size() + 4; ++i) {
        const wchar_t c = id[i];
        if (!std::iswxdigit(c)) {
            return {};
        }
        out += static_cast<char>(std::towlower(c));
    }
    return out;
}

std::wstring instanceId(DEVINST node) {
    wchar_t id[MAX_DEVICE_ID_LEN + 1] = {};
    if (::CM_Get_Device_IDW(node, id, MAX_DEVICE_ID_LEN, 0) != CR_SUCCESS) {
        return {};
    }
    return id;
}

std::string registryText(HDEVINFO set, SP_DEVINFO_DATA& data, DWORD property) {
    wchar_t text[512] = {};
    DWORD type = 0;
    if (!::SetupDiGetDeviceRegistryPropertyW(set, &data, property, &type,
                                             reinterpret_cast<BYTE*>(text),
                                             sizeof text - sizeof(wchar_t), nullptr) ||
        type != REG_SZ) {
        return {};
    }
    return win32::toUtf8(text);
}

// The maker as the driver names it, and the product name the adapter itself reports (Windows 7
// and later) or else the driver's name for it.
void describeNode(const std::wstring& id, DeviceIdentity& identity) {
    identity.manufacturer.clear();
    identity.product.clear();
    HDEVINFO set = ::SetupDiCreateDeviceInfoList(nullptr, nullptr);
    if (set == INVALID_HANDLE_VALUE) {
        return;
    }
    SP_DEVINFO_DATA data{};
    data.cbSize = sizeof data;
    if (::SetupDiOpenDeviceInfoW(set, id.c_str(), nullptr, 0, &data)) {
        identity.manufacturer = registryText(set, data, SPDRP_MFG);
        wchar_t text[512] = {};
        DEVPROPTYPE type = 0;
        if (::SetupDiGetDevicePropertyW(set, &data, &busReportedDescription, &type,
                                        reinterpret_cast<BYTE*>(text),
                                        sizeof text - sizeof(wchar_t), nullptr, 0) &&
            type == DEVPROP_TYPE_STRING) {
            identity.product = win32::toUtf8(text);
        } else {
            identity.product = registryText(set, data, SPDRP_DEVICEDESC);
        }
    }
    ::SetupDiDestroyDeviceInfoList(set);
}

bool portNameIs(HDEVINFO set, SP_DEVINFO_DATA& data, const std::wstring& name) {
    HKEY key = ::SetupDiOpenDevRegKey(set, &data, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_QUERY_VALUE);
    if (key == INVALID_HANDLE_VALUE) {
        return false;
    }
    wchar_t value[64] = {};
    DWORD size = sizeof value - sizeof(wchar_t);
    DWORD type = 0;
    const bool read = ::RegQueryValueExW(key, L"PortName", nullptr, &type,
                                         reinterpret_cast<BYTE*>(value), &size) == ERROR_SUCCESS &&
                      type == REG_SZ;
    ::RegCloseKey(key);
    return read && upper(value) == name;
}

// The port's node, or one above it (the FTDI bus's port under its USB device, a composite
// device's interface under the device), is the USB device that has the serial number.
DeviceIdentity describe(DEVINST port) {
    DeviceIdentity identity;
    identity.byIdPath = win32::toUtf8(instanceId(port));
    DEVINST node = port;
    for (int depth = 0; depth < 8; ++depth) {
        const std::wstring id = instanceId(node);
        DeviceIdentity ids;
        if (usbIdsFromInstanceId(id, ids)) {
            const bool device =
                upper(id).starts_with(L"USB\\") && upper(id).find(L"&MI_") == std::wstring::npos;
            if (device || !identity.known()) {
                identity.vendorId = ids.vendorId;
                identity.productId = ids.productId;
                identity.serial = ids.serial;
                describeNode(id, identity);
            }
            if (device) {
                break;
            }
        }
        DEVINST parent = 0;
        if (::CM_Get_Parent(&parent, node, 0) != CR_SUCCESS) {
            break;
        }
        node = parent;
    }
    return identity;
}

// The identity of the present port with this name; false when none is present.
bool findPort(const std::wstring& name, DeviceIdentity& identity) {
    struct Search {
        const GUID* guid;
        DWORD flags;
    };
    // Ports with the COM port interface first; some drivers register only in the Ports class.
    const Search searches[] = {{&comPortInterface, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE},
                               {&portsClass, DIGCF_PRESENT}};
    for (const Search& search : searches) {
        HDEVINFO set = ::SetupDiGetClassDevsW(search.guid, nullptr, nullptr, search.flags);
        if (set == INVALID_HANDLE_VALUE) {
            continue;
        }
        SP_DEVINFO_DATA data{};
        data.cbSize = sizeof data;
        bool found = false;
        for (DWORD i = 0; !found && ::SetupDiEnumDeviceInfo(set, i, &data); ++i) {
            if (portNameIs(set, data, name)) {
                // While the list lives: under Wine its device handles end with it.
                identity = describe(data.DevInst);
                found = true;
            }
        }
        ::SetupDiDestroyDeviceInfoList(set);
        if (found) {
            return true;
        }
    }
    return false;
}

}  // namespace

bool usbIdsFromInstanceId(std::wstring_view instanceId, DeviceIdentity& out) {
    const std::wstring id = upper(instanceId);
    out.vendorId = hexAfter(id, L"VID_");
    out.productId = hexAfter(id, L"PID_");
    out.serial.clear();
    if (!out.known()) {
        out.vendorId.clear();
        out.productId.clear();
        return false;
    }
    // USB\<ids>\<serial number>, for the device itself rather than one of its interfaces.
    const std::size_t first = id.find(L'\\');
    const std::size_t second = first == std::wstring::npos ? first : id.find(L'\\', first + 1);
    if (id.starts_with(L"USB\\") && second != std::wstring::npos) {
        const std::wstring_view ids = std::wstring_view(id).substr(first + 1, second - first - 1);
        const std::wstring_view serial = instanceId.substr(second + 1);
        if (ids.find(L"&MI_") == std::wstring_view::npos && !serial.empty() &&
            serial.find(L'&') == std::wstring_view::npos &&
            serial.find(L'\\') == std::wstring_view::npos) {
            out.serial = win32::toUtf8(serial);
        }
    }
    return true;
}

DeviceIdentity deviceIdentity(const std::string& devicePath) {
    std::wstring name = upper(win32::toUtf16(devicePath));
    if (name.starts_with(L"\\\\.\\")) {
        name.erase(0, 4);
    }
    DeviceIdentity identity;
    if (!name.empty()) {
        findPort(name, identity);
    }
    return identity;
}

}  // namespace plixa

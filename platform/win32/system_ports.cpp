#include <windows.h>

#include <algorithm>
#include <array>
#include <string_view>

#include "platform/serial/system_ports.h"
#include "platform/win32/utf16.h"

namespace plixa {

namespace {

// 1..50 for "COM1".."COM50", else 0.
int comNumber(std::wstring_view name) {
    if (name.size() < 4 || name.size() > 5 || name.substr(0, 3) != L"COM" || name[3] == L'0') {
        return 0;
    }
    int number = 0;
    for (wchar_t c : name.substr(3)) {
        if (c < L'0' || c > L'9') {
            return 0;
        }
        number = number * 10 + (c - L'0');
    }
    return number <= 50 ? number : 0;
}

// HKLM\HARDWARE\DEVICEMAP\SERIALCOMM: one value per port the drivers have, its data the name.
bool fromRegistry(std::array<bool, 51>& present) {
    HKEY key = nullptr;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ,
                        &key) != ERROR_SUCCESS) {
        return false;
    }
    bool any = false;
    for (DWORD index = 0;; ++index) {
        std::array<wchar_t, 256> valueName{};
        std::array<wchar_t, 64> data{};
        DWORD nameSize = static_cast<DWORD>(valueName.size());
        DWORD dataSize = static_cast<DWORD>(sizeof data - sizeof(wchar_t));
        DWORD type = 0;
        const LONG result = ::RegEnumValueW(key, index, valueName.data(), &nameSize, nullptr, &type,
                                            reinterpret_cast<BYTE*>(data.data()), &dataSize);
        if (result == ERROR_NO_MORE_ITEMS) {
            break;
        }
        if (result != ERROR_SUCCESS || type != REG_SZ) {
            continue;
        }
        std::wstring_view name(data.data(), dataSize / sizeof(wchar_t));
        while (!name.empty() && name.back() == L'\0') {
            name.remove_suffix(1);
        }
        if (const int number = comNumber(name)) {
            present[static_cast<std::size_t>(number)] = true;
            any = true;
        }
    }
    ::RegCloseKey(key);
    return any;
}

// Every DOS device name, NUL-separated; the COM ones among them.
void fromDosDevices(std::array<bool, 51>& present) {
    std::wstring names(65536, L'\0');
    DWORD n = ::QueryDosDeviceW(nullptr, names.data(), static_cast<DWORD>(names.size()));
    if (n == 0) {
        return;
    }
    names.resize(n);
    std::size_t at = 0;
    while (at < names.size()) {
        const std::size_t end = names.find(L'\0', at);
        const std::wstring_view name(names.data() + at,
                                     (end == std::wstring::npos ? names.size() : end) - at);
        if (const int number = comNumber(name)) {
            present[static_cast<std::size_t>(number)] = true;
        }
        if (end == std::wstring::npos) {
            break;
        }
        at = end + 1;
    }
}

}  // namespace

std::vector<std::string> systemSerialPorts() {
    std::array<bool, 51> present{};
    if (!fromRegistry(present)) {
        fromDosDevices(present);
    }
    std::vector<std::string> names;
    for (int number = 1; number <= 50; ++number) {
        if (present[static_cast<std::size_t>(number)]) {
            names.push_back("COM" + std::to_string(number));
        }
    }
    return names;
}

}  // namespace plixa

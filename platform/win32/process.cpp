#include "platform/process.h"

#include <windows.h>

#include <cstdlib>

#include "platform/win32/utf16.h"

namespace plixa {

void failWritesPastFileSizeLimit() {}

bool setEnvironmentVariable(const std::string& name, const std::string& value) {
    std::wstring wideName;
    std::wstring wideValue;
    if (!win32::toUtf16(name, wideName) || !win32::toUtf16(value, wideValue)) {
        return false;
    }
    // Both the system's copy (children) and the C runtime's (getenv in this process).
    return ::SetEnvironmentVariableW(wideName.c_str(), wideValue.c_str()) != FALSE &&
           ::_wputenv_s(wideName.c_str(), wideValue.c_str()) == 0;
}

}  // namespace plixa

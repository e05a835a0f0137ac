#include "platform/thread_name.h"

#include <windows.h>

#include "platform/win32/utf16.h"

namespace plixa {

void nameThisThread(const char* name) {
    // Windows 10 1607 and later; looked up so that the program still starts on older systems.
    using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
    static const auto setDescription = [] {
        const HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
        FARPROC found =
            kernel != nullptr ? ::GetProcAddress(kernel, "SetThreadDescription") : nullptr;
        return reinterpret_cast<SetDescription>(reinterpret_cast<void*>(found));
    }();
    if (setDescription != nullptr) {
        setDescription(::GetCurrentThread(), win32::toUtf16(name).c_str());
    }
}

}  // namespace plixa

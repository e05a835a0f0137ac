#include "platform/user_folder.h"

#include <windows.h>
// windows.h first: the shell's headers need its types.
#include <knownfolders.h>
#include <objbase.h>
#include <shlobj.h>

#include "platform/win32/utf16.h"

namespace plixa {

std::string userDataFolder(const std::string& name, std::string& reason) {
    // The known folder rather than %APPDATA%, which any parent process may have changed.
    PWSTR roaming = nullptr;
    const HRESULT result =
        ::SHGetKnownFolderPath(FOLDERID_RoamingAppData, KF_FLAG_DEFAULT, nullptr, &roaming);
    if (FAILED(result) || roaming == nullptr) {
        reason = win32::systemMessage(static_cast<DWORD>(HRESULT_CODE(result)));
        ::CoTaskMemFree(roaming);
        return {};
    }
    std::wstring folder = roaming;
    ::CoTaskMemFree(roaming);
    return win32::toUtf8(folder + L"\\PLIXA\\") + name;
}

}  // namespace plixa

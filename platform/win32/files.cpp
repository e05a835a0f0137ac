#include "platform/files.h"

#include <windows.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "platform/win32/utf16.h"

namespace plixa {

namespace {

// Built from UTF-16 so that libstdc++ never reads the name in the ANSI code page.
bool widePath(const std::string& utf8, std::filesystem::path& out) {
    std::wstring wide;
    if (utf8.empty() || !win32::toUtf16(utf8, wide)) {
        return false;
    }
    out = std::filesystem::path(wide);
    return true;
}

}  // namespace

bool makeFolders(const std::string& path, std::string& reason) {
    std::filesystem::path folder;
    if (!widePath(path, folder)) {
        reason = "the name is not UTF-8";
        return false;
    }
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) {
        reason = ec.message();
        return false;
    }
    return true;
}

bool changeFolder(const std::string& path, std::string& reason) {
    std::wstring wide;
    if (path.empty() || !win32::toUtf16(path, wide)) {
        reason =
            path.empty() ? win32::systemMessage(ERROR_PATH_NOT_FOUND) : "the name is not UTF-8";
        return false;
    }
    if (!::SetCurrentDirectoryW(wide.c_str())) {
        reason = win32::systemMessage(::GetLastError());
        return false;
    }
    return true;
}

std::string currentFolder() {
    const DWORD size = ::GetCurrentDirectoryW(0, nullptr);
    if (size == 0) {
        return {};
    }
    std::wstring folder(size, L'\0');
    const DWORD n = ::GetCurrentDirectoryW(size, folder.data());
    if (n == 0 || n >= size) {
        return {};
    }
    folder.resize(n);
    return win32::toUtf8(folder);
}

std::string makeTemporaryFolder(const std::string& prefix) {
    wchar_t base[MAX_PATH + 1];
    const DWORD n = ::GetTempPathW(MAX_PATH + 1, base);
    if (n == 0 || n > MAX_PATH) {
        return {};
    }
    // CreateDirectoryW fails on a name that exists, so a name is never shared.
    LARGE_INTEGER counter{};
    for (int attempt = 0; attempt < 100; ++attempt) {
        ::QueryPerformanceCounter(&counter);
        const std::wstring name =
            std::wstring(base) + win32::toUtf16(prefix) + std::to_wstring(::GetCurrentProcessId()) +
            L"-" + std::to_wstring(counter.QuadPart % 1000000) + std::to_wstring(attempt);
        if (::CreateDirectoryW(name.c_str(), nullptr)) {
            return win32::toUtf8(name);
        }
        if (::GetLastError() != ERROR_ALREADY_EXISTS) {
            return {};
        }
    }
    return {};
}

void removeTree(const std::string& path) {
    std::filesystem::path folder;
    if (widePath(path, folder)) {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
}

}  // namespace plixa

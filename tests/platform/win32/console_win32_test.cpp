// plixa.com's text and JSON are UTF-8: a console is switched to UTF-8 for them, a pipe gets the
// bytes untouched and its console's code page is left as it was.

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/win32/utf16.h"

namespace plixa {
namespace {

std::wstring probePath() {
    std::wstring path = win32::toUtf16(PLIXA_CONSOLE_PROBE);
    if (!path.empty() && path[0] == L'/')
        path = L"Z:" + path;
    for (wchar_t& c : path)
        if (c == L'/')
            c = L'\\';
    return path;
}

struct ProbeResult {
    DWORD codePage = 0;
    std::string out;  // what reached the pipe, when the output was one
};

// The probe on a console of its own, its output there or (piped) into this process.
ProbeResult runProbe(bool piped) {
    ProbeResult result;
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    if (piped) {
        if (!::CreatePipe(&readEnd, &writeEnd, &inherit, 0)) {
            ADD_FAILURE() << "CreatePipe: " << win32::systemMessage(::GetLastError());
            return result;
        }
        ::SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdOutput = writeEnd;
        startup.hStdError = writeEnd;
        startup.hStdInput = nullptr;
    }
    const std::wstring path = probePath();
    std::wstring line = L"\"" + path + L"\"";
    PROCESS_INFORMATION process{};
    const BOOL started =
        ::CreateProcessW(path.c_str(), line.data(), nullptr, nullptr, piped ? TRUE : FALSE,
                         CREATE_NEW_CONSOLE, nullptr, nullptr, &startup, &process);
    if (piped)
        ::CloseHandle(writeEnd);
    if (!started) {
        ADD_FAILURE() << "CreateProcessW: " << win32::systemMessage(::GetLastError());
        if (piped)
            ::CloseHandle(readEnd);
        return result;
    }
    if (piped) {
        char buffer[256];
        DWORD got = 0;
        while (::ReadFile(readEnd, buffer, sizeof buffer, &got, nullptr) && got > 0)
            result.out.append(buffer, got);
        ::CloseHandle(readEnd);
    }
    ::WaitForSingleObject(process.hProcess, INFINITE);
    ::GetExitCodeProcess(process.hProcess, &result.codePage);
    ::CloseHandle(process.hProcess);
    ::CloseHandle(process.hThread);
    return result;
}

TEST(ConsoleOutputTest, AConsoleShowsUtf8) {
    EXPECT_EQ(runProbe(false).codePage, static_cast<DWORD>(CP_UTF8));
}

TEST(ConsoleOutputTest, APipeGetsTheBytesAndTheConsoleKeepsItsCodePage) {
    const ProbeResult result = runProbe(true);
    EXPECT_EQ(result.out, "\xc3\x9c\n");
    EXPECT_EQ(result.codePage, 437u);
}

}  // namespace
}  // namespace plixa

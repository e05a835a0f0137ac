// The program's words on Windows come from the wide command line: argv's ANSI copy cannot hold
// a letter outside its code page, and a method file named with one would not be found.

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/win32/utf16.h"

namespace plixa {
namespace {

std::string hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (unsigned char c : bytes) {
        text += digits[c >> 4];
        text += digits[c & 15];
    }
    return text;
}

// The probe's path as Windows names it: under Wine the build folder is on drive Z:.
std::wstring probePath() {
    std::wstring path = win32::toUtf16(PLIXA_ARGUMENTS_PROBE);
    if (!path.empty() && path[0] == L'/') {
        path = L"Z:" + path;
    }
    for (wchar_t& c : path) {
        if (c == L'/') {
            c = L'\\';
        }
    }
    return path;
}

// The lines the probe prints when started with the given command line after its name.
std::vector<std::string> runProbe(const std::wstring& words) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    if (!::CreatePipe(&readEnd, &writeEnd, &inherit, 0)) {
        ADD_FAILURE() << "CreatePipe: " << win32::systemMessage(::GetLastError());
        return {};
    }
    ::SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = writeEnd;
    startup.hStdError = writeEnd;
    startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
    const std::wstring path = probePath();
    std::wstring line = L"\"" + path + L"\" " + words;
    PROCESS_INFORMATION process{};
    const BOOL started = ::CreateProcessW(path.c_str(), line.data(), nullptr, nullptr, TRUE, 0,
                                          nullptr, nullptr, &startup, &process);
    ::CloseHandle(writeEnd);
    std::string out;
    if (started) {
        char buffer[4096];
        DWORD got = 0;
        while (::ReadFile(readEnd, buffer, sizeof buffer, &got, nullptr) && got > 0) {
            out.append(buffer, got);
        }
        ::WaitForSingleObject(process.hProcess, INFINITE);
        ::CloseHandle(process.hProcess);
        ::CloseHandle(process.hThread);
    } else {
        ADD_FAILURE() << "CreateProcessW: " << win32::systemMessage(::GetLastError());
    }
    ::CloseHandle(readEnd);
    std::vector<std::string> lines;
    std::string current;
    for (char c : out) {
        if (c == '\n') {
            lines.push_back(current);
            current.clear();
        } else if (c != '\r') {
            current += c;
        }
    }
    return lines;
}

TEST(ArgumentsTest, WordsArriveAsUtf8WhateverTheCodePage) {
    // ü is in the Western code page, Ω and 日本 in none of the single-byte ones; the quoting is
    // the system's: a space inside quotes, \" for a quote, "" for an empty word.
    const std::vector<std::string> lines = runProbe(
        L"run \"Sp\u00fclung \u03a9.pmf\" --folder=\u65e5\u672c \"a\\\"b\" \"\" --log l.log");
    const std::vector<std::string> expected = {"run",
                                               "Sp\xc3\xbclung \xce\xa9.pmf",
                                               "--folder=\xe6\x97\xa5\xe6\x9c\xac",
                                               "a\"b",
                                               "",
                                               "--log",
                                               "l.log"};
    ASSERT_EQ(lines.size(), expected.size() + 1);  // the program's name first
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(lines[i + 1], hex(expected[i])) << "word " << i + 1;
    }
}

}  // namespace
}  // namespace plixa

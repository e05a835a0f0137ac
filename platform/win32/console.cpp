#include "platform/console.h"

#include <windows.h>
// windows.h first: the C runtime's descriptors map to its handles.
#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>

#include "platform/termination.h"
#include "platform/win32/utf16.h"

namespace plixa {

namespace {

std::atomic<int> pending{0};
std::atomic<int> count{0};

// Called on the system's console thread: atomics only.
void onRequest(TerminationRequest request) {
    pending.store(request == TerminationRequest::interrupt ? stopInterrupt : stopTerminate);
    count.fetch_add(1);
}

HANDLE handleOf(int fd) {
    const intptr_t handle = fd < 0 ? -1 : _get_osfhandle(fd);
    return handle == -1 ? INVALID_HANDLE_VALUE : reinterpret_cast<HANDLE>(handle);
}

bool isConsole(HANDLE handle) {
    DWORD mode = 0;
    return handle != INVALID_HANDLE_VALUE && ::GetFileType(handle) == FILE_TYPE_CHAR &&
           ::GetConsoleMode(handle, &mode) != 0;
}

// Takes the keys waiting in the console's input: Enter ends a line, Ctrl+Z ends the input (as
// it does for a program reading the console).
void takeKeys(HANDLE handle, std::string* into, bool& endOfInput) {
    INPUT_RECORD records[64];
    DWORD got = 0;
    if (!::ReadConsoleInputW(handle, records, 64, &got))
        return;
    for (DWORD i = 0; i < got; ++i) {
        const INPUT_RECORD& r = records[i];
        if (r.EventType != KEY_EVENT || !r.Event.KeyEvent.bKeyDown)
            continue;
        const wchar_t c = r.Event.KeyEvent.uChar.UnicodeChar;
        if (into == nullptr || c == 0)
            continue;
        if (c == L'\r')
            into->push_back('\n');
        else if (c == 0x1a)
            endOfInput = true;
        else
            into->push_back(c < 0x80 ? static_cast<char>(c) : '?');
    }
}

// Bytes waiting in a pipe, without blocking; false when the pipe has ended.
bool pipeWaiting(HANDLE handle, DWORD& waiting) {
    waiting = 0;
    return ::PeekNamedPipe(handle, nullptr, 0, nullptr, &waiting, nullptr) != 0;
}

}  // namespace

struct ConsoleStopScope::Saved {
    TerminationScope scope{onRequest};
};

ConsoleStopScope::ConsoleStopScope() {
    clearConsoleStopRequests();
    saved_ = std::make_unique<Saved>();
}

ConsoleStopScope::~ConsoleStopScope() = default;

// A failed write is already an error return on Windows.
struct FailedWritesScope::Saved {};

FailedWritesScope::FailedWritesScope() = default;

FailedWritesScope::~FailedWritesScope() = default;

int consoleStopRequest() {
    return pending.load();
}

int consoleStopCount() {
    return count.load();
}

void clearConsoleStopRequests() {
    pending.store(0);
    count.store(0);
}

std::string consoleStopText(int number) {
    // The texts the C library gives on Linux, so that a run's summary reads the same.
    if (number == stopInterrupt)
        return "Interrupt";
    if (number == stopTerminate)
        return "Terminated";
    return "Unknown signal " + std::to_string(number);
}

struct ConsoleStopsBlocked::Saved {};

ConsoleStopsBlocked::ConsoleStopsBlocked() = default;

ConsoleStopsBlocked::~ConsoleStopsBlocked() = default;

bool consoleIsTerminal(int fd) {
    return isConsole(handleOf(fd));
}

void discardConsoleInput(int fd) {
    const HANDLE handle = handleOf(fd);
    if (handle == INVALID_HANDLE_VALUE)
        return;
    if (isConsole(handle)) {
        ::FlushConsoleInputBuffer(handle);
        return;
    }
    char buffer[256];
    DWORD got = 0;
    switch (::GetFileType(handle)) {
        case FILE_TYPE_PIPE: {
            DWORD waiting = 0;
            while (pipeWaiting(handle, waiting) && waiting > 0 &&
                   ::ReadFile(handle, buffer, std::min<DWORD>(waiting, sizeof buffer), &got,
                              nullptr) &&
                   got > 0) {
            }
            return;
        }
        case FILE_TYPE_DISK:
            // A file is always ready, to its end, as poll says on POSIX.
            while (::ReadFile(handle, buffer, sizeof buffer, &got, nullptr) && got > 0) {
            }
            return;
        default:
            return;
    }
}

bool readConsoleLine(int fd, int timeoutMs, std::string& pendingText, bool& endOfInput) {
    endOfInput = false;
    const HANDLE handle = handleOf(fd);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    if (isConsole(handle)) {
        if (::WaitForSingleObject(handle, static_cast<DWORD>(std::max(timeoutMs, 0))) !=
            WAIT_OBJECT_0)
            return false;
        takeKeys(handle, &pendingText, endOfInput);
    } else {
        char buffer[256];
        DWORD got = 0;
        if (::GetFileType(handle) == FILE_TYPE_PIPE) {
            // A pipe cannot be waited on: it is looked at every few milliseconds until the time
            // is up.
            const ULONGLONG deadline = ::GetTickCount64() + static_cast<ULONGLONG>(timeoutMs);
            DWORD waiting = 0;
            for (;;) {
                if (!pipeWaiting(handle, waiting)) {
                    endOfInput = ::GetLastError() == ERROR_BROKEN_PIPE;
                    return false;
                }
                if (waiting > 0)
                    break;
                const ULONGLONG now = ::GetTickCount64();
                if (now >= deadline)
                    return false;
                ::Sleep(static_cast<DWORD>(std::min<ULONGLONG>(deadline - now, 5)));
            }
            if (!::ReadFile(handle, buffer, std::min<DWORD>(waiting, sizeof buffer), &got, nullptr))
                return false;
        } else {
            if (!::ReadFile(handle, buffer, sizeof buffer, &got, nullptr))
                return false;
            if (got == 0) {
                endOfInput = true;
                return false;
            }
        }
        pendingText.append(buffer, got);
    }
    const std::size_t newline = pendingText.find('\n');
    if (newline == std::string::npos)
        return false;
    pendingText.erase(0, newline + 1);
    return true;
}

bool consoleOutputBroken(std::FILE* out) {
    const HANDLE handle = handleOf(_fileno(out));
    if (handle == INVALID_HANDLE_VALUE || ::GetFileType(handle) != FILE_TYPE_PIPE)
        return false;
    DWORD waiting = 0;
    if (pipeWaiting(handle, waiting))
        return false;
    const DWORD error = ::GetLastError();
    return error == ERROR_BROKEN_PIPE || error == ERROR_NO_DATA;
}

void binaryStandardStreams() {
    for (const int fd : {0, 1, 2})
        _setmode(fd, _O_BINARY);
}

namespace {

UINT consoleCodePageBefore = 0;

void restoreConsoleCodePage() {
    ::SetConsoleOutputCP(consoleCodePageBefore);
}

}  // namespace

void utf8ConsoleOutput() {
    if (!isConsole(handleOf(1)) && !isConsole(handleOf(2)))
        return;
    const UINT before = ::GetConsoleOutputCP();
    if (before == CP_UTF8 || !::SetConsoleOutputCP(CP_UTF8))
        return;
    // The console is the shell's too: it gets its own code page back.
    consoleCodePageBefore = before;
    std::atexit(restoreConsoleCodePage);
}

void setEnvironmentVariable(const char* name, const char* value) {
    // An empty value removes the variable, as the C runtime has it.
    _wputenv_s(win32::toUtf16(name).c_str(),
               value != nullptr ? win32::toUtf16(value).c_str() : L"");
}

}  // namespace plixa

namespace plixa {

namespace {

// The command line after the program's name, quoted as it came.
const wchar_t* argumentsAfterName(const wchar_t* line) {
    bool quoted = false;
    for (; *line != 0; ++line) {
        if (*line == L'"')
            quoted = !quoted;
        else if (!quoted && (*line == L' ' || *line == L'\t'))
            break;
    }
    return line;
}

}  // namespace

bool startBesideProgram(const std::string& fileName, std::string& reason) {
    std::wstring self(MAX_PATH, L'\0');
    for (;;) {
        const DWORD got =
            ::GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()));
        if (got == 0) {
            reason = win32::systemMessage(::GetLastError());
            return false;
        }
        if (got < self.size()) {
            self.resize(got);
            break;
        }
        self.resize(self.size() * 2);
    }
    const std::size_t slash = self.find_last_of(L"\\/");
    const std::wstring program =
        (slash == std::wstring::npos ? std::wstring() : self.substr(0, slash + 1)) +
        win32::toUtf16(fileName);
    std::wstring line = L"\"" + program + L"\"" + argumentsAfterName(::GetCommandLineW());
    STARTUPINFOW start{};
    start.cb = sizeof start;
    PROCESS_INFORMATION process{};
    if (!::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                          nullptr, &start, &process)) {
        reason = win32::systemMessage(::GetLastError());
        return false;
    }
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
    return true;
}

}  // namespace plixa

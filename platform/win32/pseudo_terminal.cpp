// Windows has no pseudo-terminals: the simulated bench serves in-memory ports in the program's
// own process there, and no other process can reach it.

#include "platform/pseudo_terminal.h"

#include <windows.h>

#include "platform/files.h"

namespace plixa {

namespace {

const char* const noPseudoTerminals =
    "this system has no pseudo-terminals: the simulated bench serves this process only";

}  // namespace

bool pseudoTerminalsAvailable() {
    return false;
}

bool PseudoTerminal::attach(const std::string&, bool, std::string& error) {
    error = noPseudoTerminals;
    return false;
}

void PseudoTerminal::detach() {}

std::size_t PseudoTerminal::read(char*, std::size_t) {
    return 0;
}

std::size_t PseudoTerminal::write(const char*, std::size_t) {
    return 0;
}

bool linkClaimable(const std::string&, bool, bool& taken, std::string& error) {
    taken = false;
    error = noPseudoTerminals;
    return false;
}

// Such a folder holds the links of pseudo-terminals only.
bool preparePortFolder(std::string&, std::string& error) {
    error = noPseudoTerminals;
    return false;
}

// Nothing is linked there, so no folder of an ended run holds anything worth a clean-up.
std::string makePrivatePortFolder(const std::string& prefix) {
    return makeTemporaryFolder(prefix + "-");
}

LineWait::LineWait()
    : wake_(reinterpret_cast<std::intptr_t>(::CreateEventW(nullptr, FALSE, FALSE, nullptr))) {
    error_ = wake_ == 0 ? static_cast<int>(::GetLastError()) : 0;
}

LineWait::~LineWait() {
    if (wake_ != 0) {
        ::CloseHandle(reinterpret_cast<HANDLE>(wake_));
    }
}

bool LineWait::ok(std::string& error) const {
    if (wake_ == 0) {
        error = "CreateEvent failed (error " + std::to_string(error_) + ")";
    }
    return wake_ != 0;
}

void LineWait::wake() {
    ::SetEvent(reinterpret_cast<HANDLE>(wake_));
}

// No line has a handle to wait on here: only the time and wake() end a wait.
void LineWait::wait(std::int64_t waitUs, Line* lines, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        lines[i].ready = false;
    }
    const DWORD ms = waitUs < 0 ? INFINITE : static_cast<DWORD>((waitUs + 999) / 1000);
    ::WaitForSingleObject(reinterpret_cast<HANDLE>(wake_), ms);
}

std::size_t readReady(int, char*, std::size_t, bool& endOfInput) {
    endOfInput = true;
    return 0;
}

}  // namespace plixa

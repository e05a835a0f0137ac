#include "platform/instance_lock.h"

#include <windows.h>

#include "platform/win32/utf16.h"

namespace plixa {

InstanceLock::State InstanceLock::acquire(const std::string& path) {
    release();
    std::wstring wide;
    if (!win32::toUtf16(path, wide)) {
        reason_ = "the name is not UTF-8";
        return state_ = State::unavailable;
    }
    // Shared opening, so that a second copy reaches the lock and is told it is busy (rather than
    // failing to open the file); FILE_FLAG_OPEN_REPARSE_POINT: a link there is not followed.
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    HANDLE file =
        ::CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, share, nullptr, OPEN_ALWAYS,
                      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE && ::GetLastError() == ERROR_ACCESS_DENIED) {
        file = ::CreateFileW(wide.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    }
    if (file == INVALID_HANDLE_VALUE) {
        reason_ = win32::systemMessage(::GetLastError());
        return state_ = State::unavailable;
    }
    OVERLAPPED at{};
    if (!::LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
        const DWORD error = ::GetLastError();
        ::CloseHandle(file);
        reason_ = win32::systemMessage(error);
        return state_ = error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING
                            ? State::busy
                            : State::unavailable;
    }
    handle_ = reinterpret_cast<std::intptr_t>(file);
    reason_.clear();
    return state_ = State::held;
}

void InstanceLock::release() {
    if (handle_ != -1) {
        HANDLE file = reinterpret_cast<HANDLE>(handle_);
        OVERLAPPED at{};
        ::UnlockFileEx(file, 0, 1, 0, &at);
        ::CloseHandle(file);
        handle_ = -1;
    }
    state_ = State::unavailable;
}

}  // namespace plixa

// The operator's files on Windows: wide names, binary bytes, and a replacement that leaves
// either the old file or the new one, never a part of either.

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cwctype>
#include <string>

#include "platform/file_io.h"
#include "platform/win32/utf16.h"

namespace plixa {

namespace {

class Handle {
  public:
    explicit Handle(HANDLE handle) : handle_(handle) {}
    ~Handle() { close(); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HANDLE get() const { return handle_; }
    bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
    // Hands the handle over to a new owner.
    HANDLE release() {
        HANDLE handle = handle_;
        handle_ = INVALID_HANDLE_VALUE;
        return handle;
    }
    bool close() {
        if (!valid()) {
            return true;
        }
        const BOOL done = ::CloseHandle(handle_);
        handle_ = INVALID_HANDLE_VALUE;
        return done != FALSE;
    }

  private:
    HANDLE handle_;
};

// The errno value that the callers report, as on POSIX.
int errnoFor(DWORD error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_DRIVE:
        case ERROR_BAD_NETPATH:
            return ENOENT;
        case ERROR_ACCESS_DENIED:
        case ERROR_WRITE_PROTECT:
        case ERROR_PRIVILEGE_NOT_HELD:
            return EACCES;
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
            return EBUSY;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return ENOSPC;
        case ERROR_FILENAME_EXCED_RANGE:
            return ENAMETOOLONG;
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS:
            return EEXIST;
        case ERROR_INVALID_NAME:
        case ERROR_NO_UNICODE_TRANSLATION:
            return EINVAL;
        case ERROR_DIRECTORY:
            return EISDIR;
        default:
            return EIO;
    }
}

std::wstring::size_type lastSeparator(const std::wstring& path) {
    return path.find_last_of(L"\\/");
}

std::wstring folderOf(const std::wstring& path) {
    const auto at = lastSeparator(path);
    if (at == std::wstring::npos) {
        return L".";
    }
    return at == 0 ? path.substr(0, 1) : path.substr(0, at);
}

std::wstring nameOf(const std::wstring& path) {
    const auto at = lastSeparator(path);
    return at == std::wstring::npos ? path : path.substr(at + 1);
}

// A name beside the target that no other save of this process uses at the same time:
// NAME.<pid>-<n>.tmp.
std::wstring tempPathFor(const std::wstring& path) {
    static std::atomic<unsigned> counter{0};
    std::array<wchar_t, 48> suffix{};
    std::swprintf(suffix.data(), suffix.size(), L".%lu-%u.tmp",
                  static_cast<unsigned long>(::GetCurrentProcessId()), counter.fetch_add(1));
    return path + suffix.data();
}

bool takeNumber(std::wstring_view& text, unsigned long& value) {
    std::size_t n = 0;
    value = 0;
    while (n < text.size() && n < 10 && text[n] >= L'0' && text[n] <= L'9') {
        value = value * 10 + static_cast<unsigned long>(text[n] - L'0');
        ++n;
    }
    text.remove_prefix(n);
    return n > 0;
}

bool isTempOf(std::wstring_view entry, std::wstring_view name, unsigned long& pid) {
    if (entry.size() <= name.size() + 1 || entry.substr(0, name.size()) != name ||
        entry[name.size()] != L'.') {
        return false;
    }
    entry.remove_prefix(name.size() + 1);
    unsigned long counter = 0;
    if (!takeNumber(entry, pid) || entry.empty() || entry.front() != L'-') {
        return false;
    }
    entry.remove_prefix(1);
    return takeNumber(entry, counter) && entry == L".tmp" && pid > 0;
}

bool processRuns(unsigned long pid) {
    HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
    if (process == nullptr) {
        // Gone, or another user's (access denied): only the first is certain.
        return ::GetLastError() != ERROR_INVALID_PARAMETER;
    }
    const bool runs = ::WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    ::CloseHandle(process);
    return runs;
}

// A save that was interrupted leaves its temporary file; the next save of the same file removes
// those of processes that no longer run.
void removeStaleTemps(const std::wstring& folder, const std::wstring& name) {
    WIN32_FIND_DATAW found{};
    HANDLE search = ::FindFirstFileW((folder + L"\\" + name + L".*.tmp").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        return;
    }
    do {
        unsigned long pid = 0;
        if ((found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) ||
            !isTempOf(found.cFileName, name, pid) || processRuns(pid)) {
            continue;
        }
        ::DeleteFileW((folder + L"\\" + found.cFileName).c_str());
    } while (::FindNextFileW(search, &found));
    ::FindClose(search);
}

bool writeAll(HANDLE file, std::string_view bytes) {
    while (!bytes.empty()) {
        const DWORD chunk = bytes.size() > 1u << 20 ? 1u << 20 : static_cast<DWORD>(bytes.size());
        DWORD written = 0;
        if (!::WriteFile(file, bytes.data(), chunk, &written, nullptr) || written == 0) {
            return false;
        }
        bytes.remove_prefix(written);
    }
    return true;
}

bool isSeparator(wchar_t c) {
    return c == L'\\' || c == L'/';
}

// Names that Windows opens as a device in any folder and with any extension (COM1.pmf, nul.svg),
// and \\.\ paths (\\?\ ones too unless a drive or a share follows): never a file to write.
bool isDevicePath(const std::wstring& path) {
    if (path.size() >= 4 && isSeparator(path[0]) && isSeparator(path[1]) &&
        (path[2] == L'.' || path[2] == L'?') && isSeparator(path[3])) {
        if (path[2] == L'.') {
            return true;
        }
        const std::wstring rest = path.substr(4);
        const bool drive =
            rest.size() >= 3 && std::iswalpha(rest[0]) && rest[1] == L':' && isSeparator(rest[2]);
        const bool share =
            rest.size() >= 4 && ::_wcsnicmp(rest.c_str(), L"UNC", 3) == 0 && isSeparator(rest[3]);
        return !drive && !share;
    }
    std::size_t start = path.find_last_of(L"\\/:");
    start = start == std::wstring::npos ? 0 : start + 1;
    std::wstring base = path.substr(start, path.find_first_of(L".:", start) - start);
    while (!base.empty() && base.back() == L' ') {
        base.pop_back();
    }
    for (const wchar_t* name : {L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$"}) {
        if (::_wcsicmp(base.c_str(), name) == 0) {
            return true;
        }
    }
    if (base.size() != 4 ||
        (::_wcsnicmp(base.c_str(), L"COM", 3) != 0 && ::_wcsnicmp(base.c_str(), L"LPT", 3) != 0)) {
        return false;
    }
    const wchar_t digit = base[3];
    return (digit >= L'1' && digit <= L'9') || digit == L'\u00b9' || digit == L'\u00b2' ||
           digit == L'\u00b3';
}

// systemError stays ERROR_SUCCESS: the reason is the sentence, not a system message.
bool refuseNotRegular(int& error, std::string& reason, bool folder = false) {
    error = folder ? EISDIR : EINVAL;
    reason = notRegularFileReason;
    return false;
}

// What is at the name: missing (true, exists false), a file on a disk (true), or refused.
bool checkExisting(const std::wstring& path, bool& exists, int& error, std::string& reason) {
    exists = false;
    if (isDevicePath(path)) {
        return refuseNotRegular(error, reason);
    }
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        return true;
    }
    exists = true;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
        return refuseNotRegular(error, reason, true);
    }
    // Asks for no access: only what it is.
    Handle file(::CreateFileW(path.c_str(), 0,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file.valid() && ::GetFileType(file.get()) != FILE_TYPE_DISK) {
        return refuseNotRegular(error, reason);
    }
    return true;
}

// systemError is the Win32 code behind error, when the system gave one.
bool replaceResolved(const std::string& requested, std::string_view bytes, int& error,
                     DWORD& systemError, std::string& reason) {
    std::wstring path;
    if (requested.empty()) {
        error = ENOENT;
        return false;
    }
    if (!win32::toUtf16(requested, path)) {
        error = EINVAL;
        return false;
    }
    bool replacing = false;
    if (!checkExisting(path, replacing, error, reason)) {
        return false;
    }
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    // A rename would go past the read-only mark: refused here, as writing in place would be.
    if (replacing && (attributes & FILE_ATTRIBUTE_READONLY)) {
        error = EACCES;
        return false;
    }
    removeStaleTemps(folderOf(path), nameOf(path));

    std::wstring temp;
    HANDLE created = INVALID_HANDLE_VALUE;
    for (int attempt = 0; attempt < 100 && created == INVALID_HANDLE_VALUE; ++attempt) {
        temp = tempPathFor(path);
        created = ::CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
        if (created == INVALID_HANDLE_VALUE && ::GetLastError() != ERROR_FILE_EXISTS) {
            systemError = ::GetLastError();
            error = errnoFor(systemError);
            return false;
        }
    }
    if (created == INVALID_HANDLE_VALUE) {
        error = EEXIST;
        return false;
    }
    Handle file(created);
    DWORD failure = ERROR_SUCCESS;
    const auto step = [&failure](bool done) {
        if (!done && failure == ERROR_SUCCESS) {
            failure = ::GetLastError() != ERROR_SUCCESS ? ::GetLastError() : ERROR_GEN_FAILURE;
        }
        return done;
    };
    bool ok = step(writeAll(file.get(), bytes));
    ok = ok && step(::FlushFileBuffers(file.get()) != FALSE);
    ok = step(file.close()) && ok;
    if (ok && replacing) {
        // Keeps the old file's attributes and security; where ReplaceFileW cannot (some network
        // and FAT drives), the plain replacing rename still leaves one whole file.
        ok = ::ReplaceFileW(path.c_str(), temp.c_str(), nullptr,
                            REPLACEFILE_IGNORE_MERGE_ERRORS | REPLACEFILE_IGNORE_ACL_ERRORS,
                            nullptr, nullptr) != FALSE;
        if (!ok && ::GetFileAttributesW(temp.c_str()) != INVALID_FILE_ATTRIBUTES &&
            ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) {
            ok = step(::MoveFileExW(temp.c_str(), path.c_str(),
                                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != FALSE);
        } else {
            step(ok);
        }
    } else if (ok) {
        ok = step(::MoveFileExW(temp.c_str(), path.c_str(),
                                MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != FALSE);
    }
    if (!ok) {
        ::DeleteFileW(temp.c_str());
        systemError = failure;
        error = errnoFor(failure);
        return false;
    }
    return true;
}

}  // namespace

bool readRegularFile(const std::string& path,
                     const std::function<bool(std::string_view chunk)>& onChunk) {
    std::wstring wide;
    // Not even opened: opening COM1 already changes the port's lines.
    if (path.empty() || !win32::toUtf16(path, wide) || isDevicePath(wide)) {
        return false;
    }
    Handle file(::CreateFileW(wide.c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    // A pipe, a console or a device would never end.
    if (!file.valid() || ::GetFileType(file.get()) != FILE_TYPE_DISK) {
        return false;
    }
    std::array<char, 4096> chunk{};
    for (;;) {
        DWORD n = 0;
        if (!::ReadFile(file.get(), chunk.data(), static_cast<DWORD>(chunk.size()), &n, nullptr) ||
            n == 0 || !onChunk(std::string_view(chunk.data(), n))) {
            return true;
        }
    }
}

bool replaceFile(const std::string& path, std::string_view bytes, int* error, std::string* reason) {
    int failure = 0;
    DWORD systemError = ERROR_SUCCESS;
    std::string why;
    const bool ok = replaceResolved(path, bytes, failure, systemError, why);
    if (error != nullptr) {
        *error = ok ? 0 : failure;
    }
    if (reason != nullptr) {
        reason->clear();
        if (!ok) {
            *reason = !why.empty()                   ? why
                      : systemError != ERROR_SUCCESS ? win32::systemMessage(systemError)
                                                     : std::string(std::strerror(failure));
        }
    }
    if (!ok) {
        errno = failure;  // the method-save caller reads errno, as on POSIX
    }
    return ok;
}

bool openAppendFile(const std::string& path, AppendTarget target, AppendedFile& opened,
                    std::string& reason) {
    int error = 0;
    std::wstring wide;
    reason.clear();
    bool exists = false;
    if (path.empty() || !win32::toUtf16(path, wide)) {
        error = path.empty() ? ENOENT : EINVAL;
    } else if (checkExisting(wide, exists, error, reason)) {
        // Binary bytes, appended (the C runtime moves to the end before each write), not
        // inherited by child processes.
        HANDLE handle = ::CreateFileW(wide.c_str(), GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        Handle file(handle);
        DWORD mode = 0;
        const DWORD type = file.valid() ? ::GetFileType(handle) : FILE_TYPE_UNKNOWN;
        const bool terminal = type == FILE_TYPE_CHAR && target == AppendTarget::fileOrTerminal &&
                              ::GetConsoleMode(handle, &mode);
        LARGE_INTEGER size{};
        if (!file.valid()) {
            error = errnoFor(::GetLastError());
            reason = win32::systemMessage(::GetLastError());
        } else if (type != FILE_TYPE_DISK && !terminal) {
            refuseNotRegular(error, reason);
        } else if (const int fd =
                       ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_APPEND | _O_BINARY);
                   fd < 0) {
            error = EMFILE;
        } else {
            file.release();  // the descriptor closes it from here on
            std::FILE* stream = ::_fdopen(fd, "ab");
            if (stream == nullptr) {
                error = errno;
                ::_close(fd);
            } else {
                opened.file = stream;
                opened.path = path;
                opened.size = !terminal && ::GetFileSizeEx(handle, &size) ? size.QuadPart : -1;
                return true;
            }
        }
    }
    if (reason.empty()) {
        reason = std::strerror(error);
    }
    errno = error;
    return false;
}

bool rotateFile(const std::string& from, const std::string& to, std::string& reason) {
    std::wstring wideFrom;
    std::wstring wideTo;
    if (!win32::toUtf16(from, wideFrom) || !win32::toUtf16(to, wideTo)) {
        reason = to + ": the name is not UTF-8";
        return false;
    }
    int error = 0;
    bool exists = false;
    if (!checkExisting(wideFrom, exists, error, reason) || !exists) {
        reason = from + ": " + (exists ? reason : std::string(std::strerror(ENOENT)));
        return false;
    }
    if (!checkExisting(wideTo, exists, error, reason)) {
        reason = to + ": " + reason;
        return false;
    }
    if (!::MoveFileExW(wideFrom.c_str(), wideTo.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        reason = to + ": " + win32::systemMessage(::GetLastError());
        return false;
    }
    return true;
}

}  // namespace plixa

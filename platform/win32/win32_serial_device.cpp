#include "platform/win32/win32_serial_device.h"

#include <string_view>

#include "platform/serial/serial_open.h"
#include "platform/win32/utf16.h"

namespace plixa {

namespace {

bool meansGone(DWORD error) {
    switch (error) {
        case ERROR_ACCESS_DENIED:  // a USB adapter's driver after the unplug
        case ERROR_INVALID_HANDLE:
        case ERROR_NOT_READY:  // Wine, when the pty behind the port hung up
        case ERROR_BAD_COMMAND:
        case ERROR_GEN_FAILURE:
        case ERROR_FILE_NOT_FOUND:
        case ERROR_DEVICE_NOT_CONNECTED:
        case ERROR_DEVICE_REMOVED:
        case ERROR_BAD_UNIT:
            return true;
        default:
            return false;
    }
}

// "COM1".."COM50" only: the name goes into a device path.
bool isComName(std::string_view name) {
    if (name.size() < 4 || name.size() > 5 || name.substr(0, 3) != "COM") {
        return false;
    }
    int number = 0;
    for (char c : name.substr(3)) {
        if (c < '0' || c > '9') {
            return false;
        }
        number = number * 10 + (c - '0');
    }
    return number >= 1 && number <= 50 && name[3] != '0';
}

// Windows refuses a second open of a COM port by itself; Wine does not, so a named mutex per
// port keeps two PLIXA copies (and the Setup probe) off one port there too.
HANDLE claimPort(const std::string& name, std::string& reason) {
    const std::wstring mutexName = L"Local\\plixa-serial-" + win32::toUtf16(name);
    HANDLE claim = ::CreateMutexW(nullptr, FALSE, mutexName.c_str());
    if (claim == nullptr) {
        reason = name + ": " + win32::systemMessage(::GetLastError());
        return nullptr;
    }
    if (::GetLastError() == ERROR_ALREADY_EXISTS) {
        ::CloseHandle(claim);
        reason = name + ": held by another program";
        return nullptr;
    }
    return claim;
}

HANDLE openPort(const std::string& name, std::string& reason) {
    if (!isComName(name)) {
        reason = "no device for this port name";
        return INVALID_HANDLE_VALUE;
    }
    const std::wstring path = L"\\\\.\\" + win32::toUtf16(name);
    // No sharing: a port another program holds fails here with the system's reason.
    HANDLE port = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (port == INVALID_HANDLE_VALUE) {
        reason = openFailureText(name, ::GetLastError());
        return INVALID_HANDLE_VALUE;
    }
    // Wine opens a name whose mapped device is gone (a hung-up pty) as a handle on which every
    // call fails with "Incorrect function"; a real port always has a line state.
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!::GetCommState(port, &dcb)) {
        reason = name + ": no serial device behind the name (" +
                 win32::systemMessage(::GetLastError()) + ")";
        ::CloseHandle(port);
        return INVALID_HANDLE_VALUE;
    }
    return port;
}

// What the name leads to now, to tell a renewed mapping from the old one: Wine gives the Unix
// device the COM link resolves to; Windows at least the device object behind the name.
std::string mappedDevice(const std::string& name, HANDLE port) {
    wchar_t path[1024];
    const DWORD n = ::GetFinalPathNameByHandleW(port, path, 1024, FILE_NAME_NORMALIZED);
    if (n > 0 && n < 1024) {
        return win32::toUtf8(std::wstring_view(path, n));
    }
    const DWORD m = ::QueryDosDeviceW(win32::toUtf16(name).c_str(), path, 1024);
    if (m > 0) {
        return win32::toUtf8(path);  // the first of the NUL-separated targets
    }
    return {};
}

// The line settings; a device that refuses some of them still carries the bytes, as on POSIX.
void applyLineSettings(HANDLE port, std::int32_t baud) {
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (::GetCommState(port, &dcb)) {
        dcb.BaudRate = static_cast<DWORD>(baud);
        dcb.ByteSize = 8;
        dcb.Parity = NOPARITY;
        dcb.StopBits = TWOSTOPBITS;
        dcb.fBinary = TRUE;
        dcb.fParity = FALSE;
        dcb.fOutxCtsFlow = FALSE;
        dcb.fOutxDsrFlow = FALSE;
        dcb.fDtrControl = DTR_CONTROL_DISABLE;
        dcb.fRtsControl = RTS_CONTROL_DISABLE;
        dcb.fDsrSensitivity = FALSE;
        dcb.fTXContinueOnXoff = TRUE;
        dcb.fOutX = FALSE;
        dcb.fInX = FALSE;
        dcb.fErrorChar = FALSE;
        dcb.fNull = FALSE;  // NUL bytes are dropped by read(), as on POSIX
        dcb.fAbortOnError = FALSE;
        ::SetCommState(port, &dcb);
    }
    // Wine on a pseudo-terminal says "not supported", like ENOTTY on Linux: fine.
    ::EscapeCommFunction(port, CLRDTR);
    ::EscapeCommFunction(port, CLRRTS);
    // Reads return at once with what has arrived; a write gives up after writeTimeoutMs.
    COMMTIMEOUTS timeouts{};
    timeouts.ReadIntervalTimeout = MAXDWORD;
    timeouts.ReadTotalTimeoutMultiplier = 0;
    timeouts.ReadTotalTimeoutConstant = 0;
    timeouts.WriteTotalTimeoutMultiplier = 0;
    timeouts.WriteTotalTimeoutConstant = Win32SerialDevice::writeTimeoutMs;
    ::SetCommTimeouts(port, &timeouts);
    // Last, so that nothing received before or while the line was being set up is ever read.
    ::PurgeComm(port, PURGE_RXCLEAR | PURGE_RXABORT);
}

}  // namespace

std::unique_ptr<Win32SerialDevice> Win32SerialDevice::open(const std::string& portName,
                                                           std::int32_t baud, std::string& reason) {
    HANDLE claim = isComName(portName) ? claimPort(portName, reason) : nullptr;
    if (claim == nullptr) {
        if (!isComName(portName)) {
            reason = "no device for this port name";
        }
        return nullptr;
    }
    HANDLE port = openPort(portName, reason);
    if (port == INVALID_HANDLE_VALUE) {
        ::CloseHandle(claim);
        return nullptr;
    }
    applyLineSettings(port, baud);
    std::unique_ptr<Win32SerialDevice> device(new Win32SerialDevice(port, claim, portName, baud));
    device->identity_ = deviceIdentity(portName);
    device->mappedTo_ = mappedDevice(portName, port);
    return device;
}

bool Win32SerialDevice::canOpen(const std::string& portName) {
    std::string reason;
    HANDLE claim = isComName(portName) ? claimPort(portName, reason) : nullptr;
    if (claim == nullptr) {
        return false;
    }
    HANDLE port = openPort(portName, reason);
    ::CloseHandle(claim);
    if (port == INVALID_HANDLE_VALUE) {
        return false;
    }
    ::CloseHandle(port);
    return true;
}

Win32SerialDevice::~Win32SerialDevice() {
    release();
    if (claim_ != nullptr) {
        ::CloseHandle(claim_);
    }
}

void Win32SerialDevice::release() {
    if (port_ != INVALID_HANDLE_VALUE) {
        ::CloseHandle(port_);
        port_ = INVALID_HANDLE_VALUE;
    }
}

void Win32SerialDevice::noteFailure(DWORD error) {
    if (meansGone(error)) {
        hungUp_.store(true);
    }
}

void Win32SerialDevice::closeDead() {
    // The claim stays: the port is still this program's while it waits for the device.
    if (hungUp_.load()) {
        release();
    }
}

bool Win32SerialDevice::reopen(std::string& reason) {
    if (!hungUp_.load() && port_ != INVALID_HANDLE_VALUE) {
        return true;
    }
    release();
    if (otherDevice_) {
        reason = "came back as a different device";
        return false;
    }
    HANDLE port = openPort(name_, reason);
    if (port == INVALID_HANDLE_VALUE) {
        return false;
    }
    const std::string mapped = mappedDevice(name_, port);
    if (identity_.known()) {
        const DeviceIdentity now = deviceIdentity(name_);
        if (!now.known()) {
            // The system may describe a replugged adapter a little after its port opens.
            ::CloseHandle(port);
            reason = name_ + ": the system does not describe the device yet";
            return false;
        }
        if (!now.sameDevice(identity_)) {
            ::CloseHandle(port);
            otherDevice_ = true;
            reason = "came back as a different device";
            return false;
        }
    } else if (mapped.empty() || mapped == mappedTo_) {
        // Nothing tells this device from another one that took its place (another program's
        // pty under the freed number), except that whoever brings it back maps it anew.
        ::CloseHandle(port);
        otherDevice_ = true;
        reason = "came back as a different device";
        return false;
    }
    applyLineSettings(port, baud_);
    port_ = port;
    mappedTo_ = mapped;
    hungUp_.store(false);
    return true;
}

ReadResult Win32SerialDevice::readByte(std::uint8_t& out) {
    std::size_t count = 0;
    return read(&out, 1, count);
}

ReadResult Win32SerialDevice::read(std::uint8_t* buffer, std::size_t capacity, std::size_t& count) {
    count = 0;
    if (hungUp_.load() || port_ == INVALID_HANDLE_VALUE) {
        return ReadResult::hungUp;
    }
    while (capacity > 0) {
        // ReadFile on a port whose device is gone may just say "nothing" (Wine over a hung-up
        // pty does); ClearCommError fails then, and tells how much is waiting otherwise.
        DWORD errors = 0;
        COMSTAT status{};
        if (!::ClearCommError(port_, &errors, &status)) {
            const DWORD error = ::GetLastError();
            noteFailure(error);
            return hungUp_.load() ? ReadResult::hungUp : ReadResult::none;
        }
        if (status.cbInQue == 0) {
            return ReadResult::none;
        }
        const DWORD wanted =
            capacity < status.cbInQue ? static_cast<DWORD>(capacity) : status.cbInQue;
        DWORD got = 0;
        if (!::ReadFile(port_, buffer, wanted, &got, nullptr)) {
            noteFailure(::GetLastError());
            return hungUp_.load() ? ReadResult::hungUp : ReadResult::none;
        }
        if (got == 0) {
            return ReadResult::none;
        }
        std::size_t kept = 0;
        for (DWORD i = 0; i < got; ++i) {
            if (buffer[i] != 0) {
                buffer[kept++] = buffer[i];
            }
        }
        if (kept > 0) {
            count = kept;
            return ReadResult::byte;
        }
    }
    return ReadResult::none;
}

bool Win32SerialDevice::write(const std::uint8_t* data, std::size_t size) {
    if (hungUp_.load() || port_ == INVALID_HANDLE_VALUE) {
        return false;
    }
    while (size > 0) {
        const DWORD chunk = size > 4096 ? 4096 : static_cast<DWORD>(size);
        DWORD written = 0;
        if (!::WriteFile(port_, data, chunk, &written, nullptr)) {
            noteFailure(::GetLastError());
            return false;
        }
        if (written < chunk) {
            return false;  // the write time-out passed: the rest of the line is given up
        }
        data += written;
        size -= written;
    }
    return true;
}

std::string openFailureText(const std::string& portName, DWORD error) {
    if (error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION) {
        return portName + ": held by another program (" + win32::systemMessage(error) + ")";
    }
    return portName + ": " + win32::systemMessage(error);
}

std::unique_ptr<SerialDevice> openSerialDevice(std::string_view portName, std::int32_t baud) {
    std::string reason;
    return openSerialDevice(portName, baud, reason);
}

std::unique_ptr<SerialDevice> openSerialDevice(std::string_view portName, std::int32_t baud,
                                               std::string& reason) {
    return Win32SerialDevice::open(std::string(portName), baud, reason);
}

bool serialDeviceAvailable(std::string_view portName) {
    return Win32SerialDevice::canOpen(std::string(portName));
}

}  // namespace plixa

#pragma once
// A serial device on Windows: "\\.\COMn", opened exclusively.

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/serial/serial_device.h"
#include "platform/win32/device_identity_win32.h"

namespace plixa {

class Win32SerialDevice final : public SerialDevice {
  public:
    // As on POSIX: a write gives up after about one worker cycle.
    static constexpr DWORD writeTimeoutMs = 50;

    // portName is "COM1".."COM50"; null with the system's reason ("COM42: The system cannot
    // find the file specified", "COM3: held by another program (Access is denied)") when it
    // cannot be opened. A name that leads to no serial device (Wine: a mapping whose device is
    // gone still opens, as something that is not a port) is refused too.
    //
    // A reopen takes only the same device: an adapter with the identity the system gave at the
    // open, or, for a device without one (a pseudo-terminal under Wine, a virtual port), one
    // that the name now leads to by a mapping that changed since: under Wine the COM link or
    // the link it names re-pointed at a new pseudo-terminal.
    static std::unique_ptr<Win32SerialDevice> open(const std::string& portName, std::int32_t baud,
                                                   std::string& reason);
    static bool canOpen(const std::string& portName);

    ~Win32SerialDevice() override;
    Win32SerialDevice(const Win32SerialDevice&) = delete;
    Win32SerialDevice& operator=(const Win32SerialDevice&) = delete;

    ReadResult readByte(std::uint8_t& out) override;
    ReadResult read(std::uint8_t* buffer, std::size_t capacity, std::size_t& count) override;
    // False when not every byte went out within writeTimeoutMs per 4 KiB, or the device failed.
    bool write(const std::uint8_t* data, std::size_t size) override;
    void closeDead() override;
    bool reopen(std::string& reason) override;
    // After a failed reopen: the name now leads to another device, which is never taken.
    bool cameBackAsOtherDevice() const override { return otherDevice_; }

    const DeviceIdentity& identity() const { return identity_; }
    // What the name led to at the last open: the device path Wine resolves the mapping to
    // ("\\?\Z:\dev\pts\3"), else the system's device object ("\Device\VCP0").
    const std::string& mappedTo() const { return mappedTo_; }

  private:
    Win32SerialDevice(HANDLE port, HANDLE claim, std::string name, std::int32_t baud)
        : port_(port), claim_(claim), name_(std::move(name)), baud_(baud) {}

    void release();
    // A failure that means the device is gone (an adapter pulled out, Wine's pty hung up).
    void noteFailure(DWORD error);

    HANDLE port_;   // INVALID_HANDLE_VALUE once a dead device was let go
    HANDLE claim_;  // the port's named mutex, see open()
    std::string name_;
    std::int32_t baud_;
    std::atomic<bool> hungUp_{false};
    DeviceIdentity identity_;
    std::string mappedTo_;
    bool otherDevice_ = false;
};

// Why a port could not be opened, from CreateFileW's error: "COM3: held by another program
// (Access is denied)" for a port in use, "COM42: <the system's text>" otherwise.
std::string openFailureText(const std::string& portName, DWORD error);

}  // namespace plixa

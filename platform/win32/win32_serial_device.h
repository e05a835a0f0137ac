#pragma once
// A serial device on Windows: "\\.\COMn", opened exclusively.

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/serial/serial_device.h"

namespace plixa {

class Win32SerialDevice final : public SerialDevice {
  public:
    // As on POSIX: a write gives up after about one worker cycle.
    static constexpr DWORD writeTimeoutMs = 50;

    // portName is "COM1".."COM50"; null with the system's reason ("COM3: Access is denied" for a
    // port another program holds) when it cannot be opened.
    static std::unique_ptr<Win32SerialDevice> open(const std::string& portName, std::int32_t baud,
                                                   std::string& reason);
    static bool canOpen(const std::string& portName);

    ~Win32SerialDevice() override;
    Win32SerialDevice(const Win32SerialDevice&) = delete;
    Win32SerialDevice& operator=(const Win32SerialDevice&) = delete;

    ReadResult readByte(std::uint8_t& out) override;
    ReadResult read(std::uint8_t* buffer, std::size_t capacity, std::size_t& count) override;
    bool write(const std::uint8_t* data, std::size_t size) override;
    void closeDead() override;
    bool reopen(std::string& reason) override;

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
};

}  // namespace plixa

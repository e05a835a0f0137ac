#pragma once
// A serial device on a POSIX terminal (a real port or a pseudo-terminal).

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/serial/serial_device.h"

namespace plixa {

class PosixSerialDevice final : public SerialDevice {
  public:
    // Total time a write may take before the rest of it is given up. A working line takes a
    // whole command into the driver's buffer at once; the worker holds the port lock during the
    // write, and closing the port must never wait for more than about one worker cycle.
    static constexpr int writeTimeoutMs = 50;

    // Opens the device exclusively and makes the line settings; null when it cannot be opened
    // or another program holds it. Settings the device refuses are not fatal: a terminal that
    // cannot do 2 stop bits still carries the bytes.
    static std::unique_ptr<PosixSerialDevice> open(const std::string& path, std::int32_t baud);
    // Opens and closes the device the way open() would, without changing any setting.
    static bool canOpen(const std::string& path);

    ~PosixSerialDevice() override;
    PosixSerialDevice(const PosixSerialDevice&) = delete;
    PosixSerialDevice& operator=(const PosixSerialDevice&) = delete;

    ReadResult readByte(std::uint8_t& out) override;
    bool write(const std::uint8_t* data, std::size_t size) override;

  private:
    explicit PosixSerialDevice(int fd) : fd_(fd) {}

    int fd_;
    std::atomic<bool> hungUp_{false};
};

}  // namespace plixa

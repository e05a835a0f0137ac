#pragma once
// A serial device on a POSIX terminal (a real port or a pseudo-terminal).

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include <sys/types.h>
#include <time.h>

#include "platform/serial/device_identity.h"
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
    // The same, saying why it failed ("PATH: Device or resource busy", ...). A reopen opens the
    // same path, and only the same device: an adapter with the identity it had at the open, or,
    // for a device without one (a pseudo-terminal, a built-in UART), whatever a port-map link
    // that was made anew since leads to (the simulator re-attached). A link that is gone is
    // never replaced by the built-in table's device.
    static std::unique_ptr<PosixSerialDevice> open(const std::string& path, std::int32_t baud,
                                                   std::string& reason);
    // Opens and closes the device the way open() would, without changing any setting.
    static bool canOpen(const std::string& path);

    ~PosixSerialDevice() override;
    PosixSerialDevice(const PosixSerialDevice&) = delete;
    PosixSerialDevice& operator=(const PosixSerialDevice&) = delete;

    ReadResult readByte(std::uint8_t& out) override;
    ReadResult read(std::uint8_t* buffer, std::size_t capacity, std::size_t& count) override;
    bool mayHaveInput() override;
    bool write(const std::uint8_t* data, std::size_t size) override;
    void closeDead() override;
    bool reopen(std::string& reason) override;
    bool cameBackAsOtherDevice() const override { return otherDevice_; }

    const DeviceIdentity& identity() const { return identity_; }

  private:
    // Which link a path is, so that a link made anew is told from the one that was opened.
    struct LinkStamp {
        bool isLink = false;
        dev_t device = 0;
        ino_t inode = 0;
        timespec changed{};
        bool operator==(const LinkStamp& other) const {
            return isLink == other.isLink && device == other.device && inode == other.inode &&
                   changed.tv_sec == other.changed.tv_sec &&
                   changed.tv_nsec == other.changed.tv_nsec;
        }
    };
    static bool stampOf(const std::string& path, LinkStamp& stamp);

    PosixSerialDevice(int fd, std::string path, std::int32_t baud)
        : fd_(fd), path_(std::move(path)), baud_(baud) {}
    void remember(int fd);

    void markHungUp() { hungUp_.store(true); }
    void release();

    int fd_;  // -1 once a dead device was let go
    // An epoll set watching fd_: asking it touches none of the terminal's own state, which an
    // idle line's read or poll() does every cycle. -1 when it could not be made.
    int readiness_ = -1;
    std::string path_;
    std::int32_t baud_;
    std::atomic<bool> hungUp_{false};
    DeviceIdentity identity_;
    LinkStamp link_;
    bool otherDevice_ = false;
};

}  // namespace plixa

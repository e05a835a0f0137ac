#pragma once
// An opened serial device with a watch on what it delivers, so that a run that ends on a
// silent instrument can say what was seen.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/serial/serial_device.h"

namespace plixa::runcli {

// Wall-clock milliseconds, and as "hh:mm:ss.mmm" in local time.
std::int64_t wallMs(std::chrono::system_clock::time_point when);
std::string clockTimeMs(std::int64_t ms);

// What came from one instrument as the worker read it. Wall-clock milliseconds; 0 for never.
struct PortWatch {
    std::atomic<std::int64_t> lastByteMs{0};
    std::atomic<std::int64_t> hungUpMs{0};
    std::atomic<std::int64_t> backMs{0};  // reopened after the last hang-up
    std::atomic<std::uint64_t> startMarkers{0};
    std::atomic<std::uint64_t> endMarkers{0};
    // A line (up to CR or LF) is clean when every byte is printable ASCII, garbled otherwise.
    std::atomic<std::int64_t> lastCleanMs{0};     // the end of the last clean line
    std::atomic<std::int64_t> garbledSinceMs{0};  // first garbled byte after it; 0 for none
};

// "garbled bytes on the pump line since ...; last clean reply at ...", or "" while the line
// has been clean since its last garbled byte.
std::string garbledLineText(const PortWatch& watch, const char* which);

// Takes the device over; everything but the watch is passed through.
class WatchedDevice final : public SerialDevice {
  public:
    WatchedDevice(SerialDevice* device, PortWatch& watch) : device_(device), watch_(watch) {}

    ReadResult readByte(std::uint8_t& out) override;
    ReadResult read(std::uint8_t* buffer, std::size_t capacity, std::size_t& count) override;
    bool write(const std::uint8_t* data, std::size_t size) override {
        return device_->write(data, size);
    }
    void closeDead() override { device_->closeDead(); }
    bool reopen(std::string& reason) override;
    bool cameBackAsOtherDevice() const override { return device_->cameBackAsOtherDevice(); }
    bool mayHaveInput() override { return device_->mayHaveInput(); }

  private:
    // Worker thread, under the slot's lock.
    void seen(ReadResult result, const std::uint8_t* bytes, std::size_t count);
    // Judges the received bytes line by line for the watch's clean and garbled times.
    void judgeLines(const std::uint8_t* bytes, std::size_t count, std::int64_t now);

    std::unique_ptr<SerialDevice> device_;
    PortWatch& watch_;
    bool down_ = false;
    bool lineStarted_ = false;
    bool lineGarbled_ = false;
};

}  // namespace plixa::runcli

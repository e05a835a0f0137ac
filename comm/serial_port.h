#pragma once
// Port operations on the instruments' serial ports, addressed by an index into portNames.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/serial/serial_device.h"

namespace plixa {

// Null means no port is open.
using PortHandle = SerialDevice*;

constexpr int portCount = 50;
constexpr int baudRateCount = 15;
extern const std::array<std::array<char, 16>, portCount> portNames;  // "COM1".."COM50"
extern const std::array<std::int32_t, baudRateCount> baudRates;

// Opens "COMn" for portIndex n-1 with the instruments' line settings; null on any failure.
PortHandle openPort(int portIndex, int baudIndex);
// The same; on failure `reason` says why ("/dev/ttyUSB0: Device or resource busy", "...: No such
// file or directory", "...: Permission denied", ...).
PortHandle openPort(int portIndex, int baudIndex, std::string& reason);
// 1 when the port is usable by this program (held by it, or free to open), else 0.
int probePort(int portIndex);
// Null when closed (or when given null); the handle itself when closing failed. Takes the
// handle out of the pump or valve slot first and then destroys the device.
PortHandle closePort(PortHandle handle);
// Sends one byte, outcome ignored; nothing happens without a port.
void writePortByte(PortHandle handle, std::uint8_t byte);
// The worker's one-byte read: a byte, no byte (also for null), or the device hung up. The
// caller holds the slot's io lock when the handle sits in a slot.
ReadResult readPortByte(PortHandle handle, std::uint8_t& out);

// Where the shared state keeps an instrument's open port. The worker uses the port only while it
// holds `io`, re-reading `handle` under it; closing clears `handle` while holding `io`, so a
// port is never closed while the worker is inside a read or write on it. `io` is only ever held
// for one non-blocking I/O step.
struct PortSlot {
    std::atomic<PortHandle> handle{nullptr};
    std::mutex io;

    PortHandle get() const { return handle.load(); }
    bool isOpen() const { return handle.load() != nullptr; }
};

// A port that would not open, as the console and the traffic log tell it: the failure, then on
// a line of its own the reason and what to do as the windows say it, with the system's own
// words when the advice does not repeat them.
std::string openFailureText(std::string_view failure, std::string_view reason);
// The same as a note of the slot's instrument in the traffic log, on one line.
void recordOpenFailure(const PortSlot& slot, std::string_view failure, std::string_view reason);

// Stands in for the system's serial devices while installed: a simulated bench that lives in this
// process. It answers for every port name, so that nothing reaches a real instrument meanwhile.
// Called from any thread, one call at a time.
class SerialDeviceProvider {
  public:
    virtual ~SerialDeviceProvider() = default;
    // Null with `reason` when the name leads nowhere.
    virtual std::unique_ptr<SerialDevice> open(std::string_view portName, std::string& reason) = 0;
    virtual bool available(std::string_view portName) = 0;
};

// Null puts the system's devices back; returns once no call into the previous one is running.
// Devices already opened stay as they are.
void installSerialDeviceProvider(SerialDeviceProvider* provider);

}  // namespace plixa

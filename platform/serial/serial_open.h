#pragma once
// The platform's way to reach a serial device by port name. The POSIX layer resolves the name
// through the port map; a Win32 layer would open "\\.\COMn".

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/serial/serial_device.h"

namespace plixa {

// Opens the port exclusively with the instruments' line settings (the given baud rate, 8 data
// bits, no parity, 2 stop bits, no flow control, DTR and RTS off) and discards input that
// arrived before the open. Null when the device is missing, taken or refused.
std::unique_ptr<SerialDevice> openSerialDevice(std::string_view portName, std::int32_t baud);
// The same; on failure `reason` says what the system gave (busy, permission, missing device).
std::unique_ptr<SerialDevice> openSerialDevice(std::string_view portName, std::int32_t baud,
                                               std::string& reason);

// Whether the port could be opened exclusively right now; nothing is left open or changed.
bool serialDeviceAvailable(std::string_view portName);

}  // namespace plixa

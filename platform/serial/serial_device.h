#pragma once
// The device layer under the port operations: one open serial device. The POSIX layer lives
// beside this file; a Win32 layer can stand beside it later; tests use an in-memory double.

#include <cstddef>
#include <cstdint>

namespace plixa {

enum class ReadResult {
    byte,    // one byte was delivered
    none,    // nothing has arrived; never blocks
    hungUp,  // the far end is gone; later reads say the same
};

class SerialDevice {
  public:
    virtual ~SerialDevice() = default;  // closes the device

    // Delivers at most one received byte. NUL bytes are never delivered.
    virtual ReadResult readByte(std::uint8_t& out) = 0;

    // Writes all bytes or gives up after a bounded time; false when not all were written.
    virtual bool write(const std::uint8_t* data, std::size_t size) = 0;
};

}  // namespace plixa

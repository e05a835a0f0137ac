#pragma once
// The device layer under the port operations: one open serial device. The POSIX layer lives
// beside this file; a Win32 layer can stand beside it later; tests use an in-memory double.

#include <cstddef>
#include <cstdint>
#include <string>

namespace plixa {

enum class ReadResult {
    byte,    // one byte was delivered (for a block read: at least one)
    none,    // nothing has arrived; never blocks
    hungUp,  // the far end is gone; later reads say the same until a reopen
};

class SerialDevice {
  public:
    virtual ~SerialDevice() = default;  // closes the device

    // Delivers at most one received byte. NUL bytes are never delivered.
    virtual ReadResult readByte(std::uint8_t& out) = 0;

    // Delivers what has arrived, at most `capacity` bytes, into `buffer`; `count` says how
    // many. NUL bytes are never delivered. `byte` when count > 0 (a hang-up behind those bytes
    // is reported by the next read), otherwise `none` or `hungUp`. Never blocks.
    virtual ReadResult read(std::uint8_t* buffer, std::size_t capacity, std::size_t& count) {
        count = 0;
        while (count < capacity) {
            const ReadResult result = readByte(buffer[count]);
            if (result != ReadResult::byte) {
                return count > 0 ? ReadResult::byte : result;
            }
            ++count;
        }
        return count > 0 ? ReadResult::byte : ReadResult::none;
    }

    // False only when a read now would certainly deliver nothing (no bytes, no hang-up), told
    // without reading: the worker asks before each read, so an idle line costs less where the
    // system can answer cheaply. Never blocks. A device that cannot tell says true.
    virtual bool mayHaveInput() { return true; }

    // Writes all bytes or gives up after a bounded time; false when not all were written.
    virtual bool write(const std::uint8_t* data, std::size_t size) = 0;

    // After a hang-up: lets go of the dead device at once (a pulled USB adapter can then come
    // back under its name), keeping what is needed to open it again. Repeating it is harmless;
    // a device that works is left alone.
    virtual void closeDead() {}
    // Opens the same device again with the same line settings and lock; true when it is usable
    // again. False (with the system's reason when there is one) while it stays away, and always
    // for a device that cannot be reopened.
    virtual bool reopen(std::string& reason) {
        reason = "cannot be reopened";
        return false;
    }
    // After a reopen failed: true when the port's name now leads to another device than the
    // one opened at first (another adapter, or a terminal whose link was not made anew), which
    // is then never opened in its place.
    virtual bool cameBackAsOtherDevice() const { return false; }
};

}  // namespace plixa

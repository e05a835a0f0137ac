#pragma once
// An in-memory serial device: the test feeds what the instrument "sends", reads what the program
// wrote, and can make the device hang up or refuse writes.

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "comm/line_queue.h"
#include "comm/serial_port.h"
#include "platform/serial/serial_device.h"

namespace plixa::testing {

class TestPort final : public SerialDevice {
  public:
    ReadResult readByte(std::uint8_t& out) override;
    bool write(const std::uint8_t* data, std::size_t size) override;

    // Bytes the next reads deliver (NUL bytes are dropped, as a real device does).
    void feed(std::string_view bytes);
    // Everything written so far, and the same split at CR into lines (CR removed).
    std::string written() const;
    std::vector<std::string> writtenLines() const;
    void clearWritten();

    void hangUp();
    void failWrites(bool fail);
    std::size_t pendingInput() const;

    // After a hang-up the device is let go and reopened; a reopen succeeds only once the test
    // has plugged the device back in.
    void closeDead() override;
    bool reopen(std::string& reason) override;
    void plugBack();
    // The name now leads to another device: every reopen fails and says so.
    void comeBackAsOther();
    bool cameBackAsOtherDevice() const override;
    bool closedDead() const;
    int reopenAttempts() const;

  private:
    mutable std::mutex lock_;
    std::deque<std::uint8_t> input_;
    std::string output_;
    bool hungUp_ = false;
    bool failWrites_ = false;
    bool closedDead_ = false;
    bool pluggedBack_ = false;
    bool other_ = false;
    int reopenAttempts_ = 0;
};

// Puts test ports into the shared pump and valve slots for the life of the object (either may
// be absent), and takes them out again.
class AttachedPorts {
  public:
    explicit AttachedPorts(TestPort* pump, TestPort* valve = nullptr);
    ~AttachedPorts();
    AttachedPorts(const AttachedPorts&) = delete;
    AttachedPorts& operator=(const AttachedPorts&) = delete;
};

// The lines waiting in a queue in the order they would leave (a waiting stop first, without the
// lines it drops), without taking them out.
std::vector<std::string> queuedLines(LineQueue& queue);
// Empties a queue, its stop lane too, as a fresh process has it.
void emptyQueue(LineQueue& queue);

}  // namespace plixa::testing

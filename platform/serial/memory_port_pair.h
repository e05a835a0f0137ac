#pragma once
// Two ends of an in-memory serial line: the program's end is a SerialDevice like any port; the
// far end is read and written by an instrument that lives in the same process (the simulator
// where a system has no pseudo-terminals, and the dry run). Safe to use from two threads.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/serial/serial_device.h"

namespace plixa {

class MemoryPortPair {
  public:
    MemoryPortPair();

    // The program's end. It may outlive the pair (a closed port destroys its device), and
    // more than one may be opened: they all share the one line.
    std::unique_ptr<SerialDevice> openProgramEnd();

    // Far end: what the program wrote and the far end has not taken yet, at most `capacity`
    // bytes, oldest first.
    std::size_t takeFromProgram(char* buffer, std::size_t capacity);
    // Far end: bytes for the program's next reads.
    void sendToProgram(std::string_view bytes);
    bool programHasWritten() const;

    // Called (on the writing thread, with nothing locked) after each write by the program, so
    // a far end that sleeps can wake up.
    void setWriteWatcher(std::function<void()> watcher);

    // The far end goes away: the program's reads say hungUp and its writes fail until
    // reattach(); bytes in flight are lost, as on a pulled cable.
    void hangUp();
    void reattach();

  private:
    struct Line;
    class ProgramEnd;
    std::shared_ptr<Line> line_;
};

}  // namespace plixa

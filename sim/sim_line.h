#pragma once
// The simulated bench's lines to the program and its wait for something to do on them: either
// pseudo-terminals that another process opens through links (sim_pty_lines.cpp, where the system
// has them), or in-memory port pairs that this process opens through the serial device provider
// (sim_memory_lines.cpp). Lines are attached, detached, read and written on the bench's service
// thread only.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace plixa {

struct SimOptions;

class SimLine {
  public:
    virtual ~SimLine() = default;
    // At first (replace as the options say) and again after a hang-up (replace never).
    virtual bool attach(bool replace, std::string& error) = 0;
    // The program sees a hang-up.
    virtual void detach() = 0;
    virtual bool attached() const = 0;
    // Non-blocking; the bytes read, 0 when none.
    virtual std::size_t read(char* buffer, std::size_t capacity) = 0;
    // Non-blocking; the bytes written (fewer when the far end does not read).
    virtual std::size_t write(const char* data, std::size_t size) = 0;
    // What the program opens ("COM1" here, "/dev/pts/7" for another process).
    virtual std::string linkPath() const = 0;
    virtual std::string devicePath() const = 0;
    // A descriptor that polls readable on input, -1 for none.
    virtual int pollFd() const { return -1; }
};

class SimWait {
  public:
    virtual ~SimWait() = default;
    // Ends the current or the next wait; from any thread.
    virtual void wake() = 0;
    // Until input arrives, a line whose output is pending can take more, wake() is called, or
    // waitUs has passed (-1: no limit).
    virtual void wait(std::int64_t waitUs, const SimLine* const lines[2],
                      const bool outputPending[2]) = 0;
};

struct SimLines {
    std::unique_ptr<SimLine> pump;  // null: no pump
    std::unique_ptr<SimLine> valve;
    std::unique_ptr<SimWait> wait;
};

// Pseudo-terminals published as links in options.portDir (the program's own port-map folder
// when empty, settled here); every name is judged before any line is opened. Nothing is
// attached yet. False with error.
bool makePtyLines(SimOptions& options, SimLines& lines, std::string& error);

// In-memory port pairs, installed as the program's serial devices under the options' port names
// until the wait is destroyed. Nothing is attached yet.
bool makeMemoryLines(const SimOptions& options, SimLines& lines, std::string& error);

}  // namespace plixa

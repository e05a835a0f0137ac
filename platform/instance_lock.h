#pragma once
// The single-instance lock: a lock on a file beside the settings, held for the life of the
// program, so that a second copy in the same folder cannot save over the first one's settings.
// The system lets go of it when the process ends, however it ends.

#include <cstdint>
#include <string>

namespace plixa {

class InstanceLock {
  public:
    enum class State { held, busy, unavailable };

    InstanceLock() = default;
    ~InstanceLock() { release(); }
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // Creates the file when missing (a link there is not followed) and takes the lock without
    // waiting: busy when another holder has it, unavailable (with the system's reason) when the
    // file cannot be made or opened.
    State acquire(const std::string& path);
    void release();

    State state() const { return state_; }
    const std::string& reason() const { return reason_; }

  private:
    std::intptr_t handle_ = -1;
    State state_ = State::unavailable;
    std::string reason_;
};

}  // namespace plixa

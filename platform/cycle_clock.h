#pragma once
// The worker's fixed schedule: sleeps to an absolute deadline on the steady clock, so that the
// time the cycle's own work took never stretches the period.

#include <chrono>

namespace plixa {

class CycleClock {
  public:
    using Clock = std::chrono::steady_clock;

    // Made in the thread that sleeps: on Linux it narrows that thread's timer slack.
    CycleClock();
    ~CycleClock();
    CycleClock(const CycleClock&) = delete;
    CycleClock& operator=(const CycleClock&) = delete;

    // Returns at the deadline or soon after it; at once for one that has passed.
    void sleepUntil(Clock::time_point deadline);

    // Whether the wake-ups are precise to well under a millisecond (always on Linux; on Windows
    // where the high-resolution waitable timer exists).
    bool highResolution() const { return highResolution_; }

  private:
    void* timer_ = nullptr;  // the waitable timer on Windows
    bool highResolution_ = true;
};

}  // namespace plixa

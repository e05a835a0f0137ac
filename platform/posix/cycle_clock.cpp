#include "platform/cycle_clock.h"

#include <sys/prctl.h>
#include <time.h>

#include <cerrno>

namespace plixa {

namespace {

// Small beside a 50 ms period: the cycles stay on their grid within 0.2 ms, and the kernel may
// still fold the wake-up into another timer's, so that an idle program costs less.
constexpr unsigned long timerSlackNs = 200'000;

}  // namespace

CycleClock::CycleClock() {
    prctl(PR_SET_TIMERSLACK, timerSlackNs, 0, 0, 0);
}

CycleClock::~CycleClock() = default;

void CycleClock::sleepUntil(Clock::time_point deadline) {
    // steady_clock is CLOCK_MONOTONIC: one absolute wait, with no reading of the clock first and
    // nothing lost to a conversion to a relative time.
    const auto ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(deadline.time_since_epoch()).count();
    if (ns <= 0) {
        return;
    }
    timespec at{};
    at.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
    at.tv_nsec = static_cast<long>(ns % 1'000'000'000);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
    }
}

}  // namespace plixa

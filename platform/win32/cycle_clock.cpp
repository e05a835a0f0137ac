#include "platform/cycle_clock.h"

#include <windows.h>
// After windows.h:
#include <timeapi.h>

namespace plixa {

namespace {

#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

// Windows 10 1803 and later; an older system (or Wine) refuses the flag and gets an ordinary
// timer, whose wake-ups the system's timer resolution then decides.
HANDLE makeTimer(bool& highResolution) {
    HANDLE timer = ::CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION,
                                            TIMER_ALL_ACCESS);
    highResolution = timer != nullptr;
    if (timer == nullptr) {
        timer = ::CreateWaitableTimerExW(nullptr, nullptr, 0, TIMER_ALL_ACCESS);
    }
    return timer;
}

}  // namespace

CycleClock::CycleClock() {
    timer_ = makeTimer(highResolution_);
    if (!highResolution_) {
        // 1 ms system timer resolution while the worker runs, so the 50 ms grid holds.
        ::timeBeginPeriod(1);
    }
}

CycleClock::~CycleClock() {
    if (!highResolution_) {
        ::timeEndPeriod(1);
    }
    if (timer_ != nullptr) {
        ::CloseHandle(static_cast<HANDLE>(timer_));
    }
}

void CycleClock::sleepUntil(Clock::time_point deadline) {
    // Waitable timers take a relative time in 100 ns units (negative); a wake-up that comes a
    // little early waits again for the rest.
    for (;;) {
        const auto left = deadline - Clock::now();
        if (left <= Clock::duration::zero()) {
            return;
        }
        const auto ticks = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count() / 100;
        LARGE_INTEGER due{};
        due.QuadPart = -(ticks > 0 ? ticks : 1);
        if (timer_ == nullptr ||
            !::SetWaitableTimer(static_cast<HANDLE>(timer_), &due, 0, nullptr, nullptr, FALSE)) {
            ::Sleep(static_cast<DWORD>(ticks / 10'000 + 1));
            continue;
        }
        ::WaitForSingleObject(static_cast<HANDLE>(timer_), INFINITE);
    }
}

}  // namespace plixa

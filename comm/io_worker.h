#pragma once
// The program's one background thread: polls both ports, paces the queued lines, turns the
// pump's markers into the busy state, detects reply time-outs, and steps the initialization and
// the method runner.

#include <atomic>
#include <cstdint>
#include <thread>

namespace plixa {

class IoWorker {
public:
    // One full cycle without the pause; `nowMs` is the millisecond tick (wraps at 2^32).
    void cycle(std::uint32_t nowMs);

    // Starts the thread that loops over cycle() with the pause.
    void start();
    // For tests and benchmarks: asks the thread to end and joins it. The program never calls
    // this from the UI thread while the worker may wait for the UI.
    void stop();

    ~IoWorker();

private:
    // Worker-private receive state and countdowns live in the implementation.
    std::thread thread_;
    std::atomic<bool> stopRequested_{false};
};

// Milliseconds since an arbitrary start, wrapping at 2^32.
std::uint32_t tickCountMs();

}  // namespace plixa

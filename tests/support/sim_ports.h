#pragma once
// The simulated bench attached as the program attaches real instruments.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/instrument_state.h"
#include "comm/serial_port.h"
#include "pump/calibration.h"
#include "sim/sim_bench.h"

namespace plixa::testing {

// Starts the bench (pump on COM1, valve on COM2, 20 times real speed) on the given lines, opens
// both ports at 9600 baud into the shared slots and calibrates for the default pump. Check
// HasFatalFailure() after it.
inline void attachSimBench(SimOptions options, std::unique_ptr<SimBench>& bench) {
    constexpr int baud9600 = 6;
    options.speedFactor = 20;
    bench = std::make_unique<SimBench>(options);
    std::string error;
    ASSERT_TRUE(bench->start(error)) << error;
    instrumentState.pumpPort.handle.store(openPort(0, baud9600));
    instrumentState.valvePort.handle.store(openPort(1, baud9600));
    ASSERT_TRUE(instrumentState.pumpPort.isOpen());
    ASSERT_TRUE(instrumentState.valvePort.isOpen());
    calibrate(0);
}

// On pseudo-terminals linked in `portDir`.
inline void attachSimBench(const std::string& portDir, std::unique_ptr<SimBench>& bench) {
    SimOptions options;
    options.portDir = portDir;
    attachSimBench(options, bench);
}

// On in-memory ports in this process (every system).
inline void attachSimBench(std::unique_ptr<SimBench>& bench) {
    SimOptions options;
    options.inProcess = true;
    attachSimBench(options, bench);
}

}  // namespace plixa::testing

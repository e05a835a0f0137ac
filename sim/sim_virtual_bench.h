#pragma once
// The simulated pump and valve on in-memory ports, on a clock that the caller moves: nothing
// runs until advanceTo() or takeInput() is called, so a caller can run the bench as fast as
// it can compute (the dry run) or pace it on real time. Not thread-safe: one caller drives it.

#include <cstdint>
#include <memory>

#include "platform/serial/memory_port_pair.h"
#include "sim/sim_pump.h"
#include "sim/sim_valve.h"

namespace plixa {

struct SimVirtualOptions {
    SimValveKind valveKind = SimValveKind::multiPosition;
    int valvePositions = 16;
    std::int64_t valveStepMs = SimValve::defaultStepMs;
};

class SimVirtualBench {
  public:
    explicit SimVirtualBench(const SimVirtualOptions& options = {});

    // The program's ends of the two lines, to be opened like any port.
    std::unique_ptr<SerialDevice> openPumpPort() { return pumpLine_.openProgramEnd(); }
    std::unique_ptr<SerialDevice> openValvePort() { return valveLine_.openProgramEnd(); }

    // Runs both instruments on to simulated millisecond toMs (never back); what they say
    // meanwhile waits for the program's next read.
    void advanceTo(std::int64_t toMs);
    // The instruments take in what the program has written, as arriving now.
    void takeInput();

    std::int64_t nowMs() const { return nowMs_; }
    SimPumpState pumpState() const { return pump_.state(nowMs_); }
    SimValveState valveState();
    const SimVirtualOptions& options() const { return options_; }

  private:
    void deliver(MemoryPortPair& line, SimOutput& out);

    SimVirtualOptions options_;
    MemoryPortPair pumpLine_;
    MemoryPortPair valveLine_;
    SimPump pump_;
    SimValve valve_;
    std::int64_t nowMs_ = 0;
};

}  // namespace plixa

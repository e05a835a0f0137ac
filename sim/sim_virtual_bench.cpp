/*
 * Drives the two simulated instruments from one clock that moves when the caller says so. Bytes
 * the program wrote go from a port pair into an instrument, and what it says is gathered in a
 * SimOutput that deliver() sends back.
 */
#include "sim/sim_virtual_bench.h"

#include <algorithm>

namespace plixa {

SimVirtualBench::SimVirtualBench(const SimVirtualOptions& options)
    : options_(options), valve_(options.valveKind, options.valvePositions, options.valveStepMs) {}

void SimVirtualBench::deliver(MemoryPortPair& line, SimOutput& out) {
    for (const SimChunk& chunk : out) {
        line.sendToProgram(chunk.bytes);
    }
    // Emptied so that the next round of the same call does not send these chunks again.
    out.clear();
}

void SimVirtualBench::advanceTo(std::int64_t toMs) {
    // A toMs of 500 after 800 leaves the clock at 800.
    nowMs_ = std::max(nowMs_, toMs);
    SimOutput out;
    // The budget only bounds one call's work; a long stretch is simply taken in parts.
    while (!pump_.advance(nowMs_, out)) {
        deliver(pumpLine_, out);
    }
    deliver(pumpLine_, out);
    valve_.tick(nowMs_);
}

void SimVirtualBench::takeInput() {
    char buffer[512];
    SimOutput out;
    for (std::size_t got; (got = pumpLine_.takeFromProgram(buffer, sizeof buffer)) > 0;) {
        for (std::size_t i = 0; i < got; ++i) {
            pump_.receive(buffer[i], nowMs_, out);
        }
    }
    // The pump's answers have to leave out first, or they would go down the valve's line.
    deliver(pumpLine_, out);
    for (std::size_t got; (got = valveLine_.takeFromProgram(buffer, sizeof buffer)) > 0;) {
        for (std::size_t i = 0; i < got; ++i) {
            valve_.receive(buffer[i], nowMs_, out);
        }
    }
    deliver(valveLine_, out);
}

SimValveState SimVirtualBench::valveState() {
    valve_.tick(nowMs_);
    return valve_.state();
}

}  // namespace plixa

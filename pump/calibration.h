#pragma once
// Microliters to motor counts, and the flow range each pump model allows.

namespace plixa {

inline constexpr float countsPerMotorRev = 51200.0f;

struct FlowLimits {
    double maxFlowUlPerSec;
    double minFlowUlPerSec;
};

// By pump model; model 2 ("628") by gearbox as well.
FlowLimits flowLimitTable(int pumpModel, int gearbox, bool& known);

// Recomputes countsPerUl and the flow limits from the configuration.
void calibrate(int useMeasured);

// Tells the operator the maximum (flow above it) or else the minimum; waits for OK.
void showFlowLimitMessage(double flowUlPerSec);

}  // namespace plixa

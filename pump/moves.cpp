/*
 * Converts volumes and flows to motor counts and sends the pump either a slew at a velocity or a
 * move over a distance. Both requests scale by countsPerUl, which calibrate must have stored
 * before; they silently drop less than one count and refuse with a message what a signed 32-bit
 * integer cannot hold. A request that passes marks the pump busy, is sent, and then records its
 * direction, which the next moveVolume compares with its own to decide on backlash.
 */
#include "pump/moves.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "app/instrument_state.h"
#include "pump/pump_commands.h"

namespace plixa {

namespace {

// The pump takes velocities and distances as signed 32-bit integers.
constexpr double countLimit = 2147483648.0;
constexpr double largestCount = 2147483647.0;

double volumeExponent(VolumeUnit unit) {
    switch (unit) {
        case VolumeUnit::nanoliter:
            return -3.0;
        case VolumeUnit::milliliter:
            return 3.0;
        case VolumeUnit::microliter:
        default:
            return 0.0;
    }
}

double timeDivisor(TimeUnit unit) {
    switch (unit) {
        case TimeUnit::minute:
            return 60.0;
        case TimeUnit::hour:
            return 3600.0;
        case TimeUnit::second:
        default:
            return 1.0;
    }
}

// Less than one count (NaN included) is dropped without a word.
bool belowOneCount(double counts) {
    // The negated form catches NaN, for which counts < 1.0 would be false and let it through.
    return !(counts >= 1.0);
}

// Rounded down so that the figure shown, typed back in, really fits.
double largestFitting(double counts, double countsPerUl) {
    // At 512 counts per microliter, 2147483647 / 512 = 4194303.99804... is cut to 4194303.9980.
    return std::floor(counts / countsPerUl * 1e4) / 1e4;
}

void tellTooLarge(const char* format, double largest) {
    char text[128];
    std::snprintf(text, sizeof text, format, largest);
    ui().messageBox(windowRegistry.mainWindow.load(), text, "fyi", MessageButtons::ok);
}

void tellFlowTooLarge(double countsPerUl) {
    tellTooLarge("Flow too large: the largest flow this pump can run at is %.4f ul./sec.",
                 largestFitting(largestCount, countsPerUl));
}

// Sets the direction memory the lamps and the backlash rule read.
void noteDirection(PumpDirection direction) {
    auto& state = instrumentState;
    // Aspirating leaves pumpWashing as it was; any other direction counts as forward, and all of
    // those but dispense set the washing flag.
    if (direction == PumpDirection::aspirate) {
        state.pumpForward.store(0);
        return;
    }
    state.pumpForward.store(1);
    state.pumpWashing.store(direction == PumpDirection::dispense ? 0 : 1);
}

}  // namespace

double toMicroliters(double value, VolumeUnit unit) {
    return value * std::pow(10.0, volumeExponent(unit));
}

double toMicrolitersPerSecond(double value, VolumeUnit volumeUnit, TimeUnit timeUnit) {
    // 6 ml per minute becomes 6 * 1000 / 60 = 100 ul/s.
    return (value * std::pow(10.0, volumeExponent(volumeUnit))) / timeDivisor(timeUnit);
}

void slewAtFlow(double flowUlPerSec, PumpDirection direction) {
    auto& state = instrumentState;
    const double countsPerUl = state.countsPerUl.load();
    const double velocity = countsPerUl * flowUlPerSec;
    if (belowOneCount(velocity)) {
        return;
    }
    if (velocity >= countLimit) {
        tellFlowTooLarge(countsPerUl);
        return;
    }
    state.pumpBusy.store(1);
    sendPumpAssignment(pumpSlew, velocity, direction == PumpDirection::aspirate);
    noteDirection(direction);
}

void moveVolume(double flowUlPerSec, double volumeUl, PumpDirection direction) {
    auto& state = instrumentState;
    const double countsPerUl = state.countsPerUl.load();
    const double velocity = countsPerUl * flowUlPerSec;
    double distance = countsPerUl * volumeUl;
    // Tested before backlash is added, so that the extra distance cannot lift a volume below one
    // count into a real move.
    if (belowOneCount(velocity) || belowOneCount(distance)) {
        return;
    }
    const int requestedForward = direction == PumpDirection::aspirate ? 0 : 1;
    double backlashUl = 0.0;
    // Backlash is added only when the direction flips: at 512 counts per microliter, 10 ul with 2
    // ul of backlash grows from 5120 to 6144 counts. A dispense after a wash adds nothing, since
    // both are forward.
    if (requestedForward != state.pumpForward.load() && state.config.backlashEnabled.load() != 0) {
        backlashUl = state.config.backlashUl.load();
        distance += backlashUl * countsPerUl;
    }
    if (velocity >= countLimit) {
        tellFlowTooLarge(countsPerUl);
        return;
    }
    // Negated so that a distance turned NaN by the backlash figure is refused as well.
    if (!(distance < countLimit)) {
        // Backlash uses up part of the range, so the volume offered is what remains, or 0 when
        // backlash alone exceeds it.
        tellTooLarge(
            "Volume too large: the largest volume this pump can move in one step is %.4f ul.",
            std::max(0.0, largestFitting(largestCount - backlashUl * countsPerUl, countsPerUl)));
        return;
    }
    state.pumpBusy.store(1);
    // The velocity goes first so that it is set when the move starts; the direction is passed with
    // the distance alone.
    sendPumpAssignment(pumpVelocity, velocity, false);
    sendPumpAssignment(pumpMove, distance, direction == PumpDirection::aspirate);
    noteDirection(direction);
}

}  // namespace plixa

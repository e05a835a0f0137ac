/*
 * Turns the configured pump model and gearbox into the conversion factor and flow limits kept in
 * instrumentState, from which the operator's message is later built. The factor is the motor
 * counts of one pump revolution divided by the microliters it delivers; the limits come from a
 * fixed table. The two are looked up separately, and a failed lookup leaves the values stored
 * before.
 */
#include "pump/calibration.h"

#include <cstdio>

#include "app/instrument_state.h"

namespace plixa {

namespace {

bool validIndex(int index, int count) {
    return index >= 0 && index < count;
}

}  // namespace

FlowLimits flowLimitTable(int pumpModel, int gearbox, bool& known) {
    known = true;
    switch (pumpModel) {
        case 0:
            return {6.667, 0.000003};
        case 1:
            return {166.667, 0.00008333};
        case 2:
            // Only this model's maximum depends on the gearbox, so only here does a bad gearbox
            // index make the limits unknown.
            if (!validIndex(gearbox, gearboxCount)) {
                break;
            }
            return {gearbox == 1 ? 583.334 : 833.334, 0.0004166};
        case 3:
            return {833.334, 0.00004166};
        default:
            break;
    }
    known = false;
    return {0.0, 0.0};
}

void calibrate(int useMeasured) {
    auto& state = instrumentState;
    const int model = state.config.pumpModel.load();
    const int gearbox = state.config.gearbox.load();

    // A hand-edited settings file can name a model or gearbox we have no figures for; the last
    // good calibration is then kept rather than reading outside the tables.
    if (validIndex(model, pumpModelCount) && validIndex(gearbox, gearboxCount)) {
        const auto m = static_cast<std::size_t>(model);
        const double ulPerRev = useMeasured != 0
                                    ? static_cast<double>(state.config.measuredUlPerRev[m].load())
                                    : static_cast<double>(nominalUlPerRev[m]);
        // The single-precision figures enter as they are stored; their product is exact in double.
        const double countsPerPumpRev =
            static_cast<double>(countsPerMotorRev) *
            static_cast<double>(gearboxRatio[static_cast<std::size_t>(gearbox)]);
        // With a gearbox ratio of 1 and 100 ul per revolution, 51200 / 100 stores 512 counts per
        // microliter.
        state.countsPerUl.store(countsPerPumpRev / ulPerRev);
    }

    bool known = false;
    const FlowLimits limits = flowLimitTable(model, gearbox, known);
    if (known) {
        state.maxFlowUlPerSec.store(limits.maxFlowUlPerSec);
        state.minFlowUlPerSec.store(limits.minFlowUlPerSec);
    }
    // Derived from the stored limit even after a failed lookup, so both units agree: 6.667 ul/s
    // gives 400.02 ul/min.
    state.maxFlowUlPerMin.store(state.maxFlowUlPerSec.load() * 60.0);
}

void showFlowLimitMessage(double flowUlPerSec) {
    const double maxFlow = instrumentState.maxFlowUlPerSec.load();
    char text[64];
    // A flow inside the range would also get the minimum text, so callers must already know that
    // the flow is out of range.
    if (flowUlPerSec > maxFlow) {
        std::snprintf(text, sizeof text, "Maximum flow rate is %3.6f ul./sec.", maxFlow);
    } else {
        std::snprintf(text, sizeof text, "Minimum flow rate is %1.6f ul./sec.",
                      instrumentState.minFlowUlPerSec.load());
    }
    ui().messageBox(windowRegistry.mainWindow.load(), text, "fyi", MessageButtons::ok);
}

}  // namespace plixa

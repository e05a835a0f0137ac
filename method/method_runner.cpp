#include <atomic>

#include "app/instrument_state.h"
#include "method/method_step.h"
#include "method/method_table.h"
#include "pump/moves.h"
#include "pump/pump_commands.h"
#include "valve/valve_commands.h"

namespace plixa {

namespace {

// Set from the worker in the same cycle as the error, so that the runner, which comes later in
// that cycle, cannot start the next step before anyone has seen the report.
std::atomic<bool> runHeld{false};

void resetRunState() {
    InstrumentState& s = instrumentState;
    runHeld.store(false);
    s.currentStep.store(-1);
    s.eventSignalled.store(0);
    s.pumpBusy.store(0);
    s.valveBusy.store(0);
    s.waitCountdownMs.store(0);
    sendPumpCommand(pumpStop);
}

}  // namespace

void holdMethodRun() {
    runHeld.store(true);
}

void setMethodMode(MethodMode mode) {
    InstrumentState& s = instrumentState;
    s.methodMode.store(mode);
    if (mode == MethodMode::idle) {
        resetRunState();
    }
    WindowHandle window = windowRegistry.methodWindow.load();
    if (window != noWindow) {
        ui().postUser(window, methodModeChangedCode, 0);
    }
}

namespace {

// The window publishes its Repeat box whenever it may have changed, so reading it here costs
// the UI thread nothing.
bool repeatChecked() {
    return instrumentState.methodRepeatChecked.load() != 0;
}

void startDecodedStep() {
    const MethodStep& step = instrumentState.methodStep;
    switch (step.stepAction) {
        case StepAction::aspirate:
            moveVolume(step.stepFlowPerSec, step.stepVolume, PumpDirection::aspirate);
            break;
        case StepAction::dispense:
            moveVolume(step.stepFlowPerSec, step.stepVolume, PumpDirection::dispense);
            break;
        case StepAction::wash:
            moveVolume(step.stepFlowPerSec, step.stepVolume, PumpDirection::wash);
            break;
        case StepAction::multiValve:
            moveValve(step.stepValvePosition, step.stepValveDirection,
                      static_cast<std::int32_t>(ValveKind::multiPosition));
            break;
        case StepAction::twoPosValve:
            moveValve(step.stepValvePosition, step.stepValveDirection,
                      static_cast<std::int32_t>(ValveKind::twoPosition));
            break;
        default:
            break;
    }
    instrumentState.waitCountdownMs.store(step.stepWaitMs);
}

}  // namespace

void methodTick() {
    InstrumentState& s = instrumentState;
    WindowHandle window = windowRegistry.methodWindow.load();
    if (window == noWindow) {
        return;
    }
    // A press counts for this cycle only, whether or not a step is waiting for it.
    bool eventPressed = s.eventSignalled.exchange(0) != 0;

    int rowCount = s.methodRowCount.load();
    int step = s.currentStep.load();
    if (s.methodMode.load() == MethodMode::active && !runHeld.load() && s.pumpBusy.load() == 0 &&
        s.valveBusy.load() == 0 && step < rowCount && s.waitCountdownMs.load() == 0) {
        bool onLastStep = step == rowCount - 1;
        if (rowCount <= 0) {
            // No rows: whatever row 0 still holds is no step of this method.
            if (repeatChecked()) {
                s.currentStep.store(0);
            }
        } else {
            decodeRow(onLastStep ? 0 : step + 1);
            bool held = s.methodStep.stepWaitsForEvent != 0 && !eventPressed;
            if (!held && (!onLastStep || repeatChecked())) {
                s.currentStep.store(onLastStep ? 0 : step + 1);
                startDecodedStep();
                // A Reset that came while this step was being started (the UI thread runs
                // beside this one) must still leave the pump stopped and the run reset.
                if (s.methodMode.load() == MethodMode::idle) {
                    resetRunState();
                }
            }
        }
    }

    // The window publishes its list selection too; the UI thread is asked only for a change.
    if (s.methodMode.load() != MethodMode::editing) {
        int shown = s.currentStep.load();
        if (s.methodListSelection.load() != shown) {
            ui().sendControl(window, methodStepListId, ControlRequest::setSelection, shown);
            s.methodListSelection.store(shown);
        }
    }
}

}  // namespace plixa

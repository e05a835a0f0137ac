#pragma once
// A method row decoded into numbers, the method's mode, and the runner that steps it.

#include <cstdint>
#include <limits>

namespace plixa {

enum class StepAction : std::int32_t {
    none = 0,
    aspirate = 1,
    dispense = 2,
    wash = 5,
    multiValve = 6,
    twoPosValve = 7,
};

enum class MethodMode : std::int32_t { none = 0, idle = 1, active = 2, editing = 3 };

struct MethodStep {
    StepAction stepAction = StepAction::none;
    double stepVolume = 0.0;      // microliters
    double stepFlowPerSec = 0.0;  // microliters per second
    std::int32_t stepWaitMs = 0;
    std::int32_t stepWaitsForEvent = 0;
    std::int32_t stepValvePosition = 0;
    std::int32_t stepValveDirection = 0;
};

// The longest wait a step can hold: its milliseconds must fit stepWaitMs. A file asking for
// more is refused and the editor's wait box holds at this.
constexpr std::int32_t maxStepWaitSeconds = 2147483;
static_assert(std::int64_t{maxStepWaitSeconds} * 1000 <= std::numeric_limits<std::int32_t>::max() &&
              std::int64_t{maxStepWaitSeconds + 1} * 1000 >
                  std::numeric_limits<std::int32_t>::max());

// Control ids of the Method window that the runner asks about.
constexpr int methodRepeatCheckId = 4010;
constexpr int methodStepListId = 4200;
// WM_USER code the Method window gets when the mode changes.
constexpr int methodModeChangedCode = 1002;

void decodeRow(int row);
void encodeRow(int row);
void setMethodMode(MethodMode mode);
// One runner step; called by the worker once per cycle.
void methodTick();
// After a communication error (a reply time-out, a refused step) the runner starts no further
// step until the run-state reset (Reset, or any change to idle). Any thread.
void holdMethodRun();

}  // namespace plixa

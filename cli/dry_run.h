#pragma once
// A method's timeline before it runs: the settings, the worker's cycle, the runner and the
// simulated pump and valve of a rehearsal, on a clock that moves 50 ms a cycle without
// waiting. The prediction is the program itself running faster than real time.
//
// Owns the process-wide state while it runs, as `plixa run` does; not reentrant.

#include <cstdint>
#include <string>
#include <vector>

#include "cli/timeline.h"
#include "method/method_step.h"

namespace plixa {

struct DryRunOptions {
    std::string method;
    std::string folder;        // where setup.txt is read; empty: the current folder
    int repeat = 1;            // passes through the method
    double eventDelayS = 0.0;  // how long an operator takes to press Event
    // A hang guard, in bench time: a method that has not ended by then is cut off.
    double limitS = 31.0 * 24 * 3600;
};

struct DryRunStep {
    int pass = 1;
    int row = 0;  // 0-based
    StepAction action = StepAction::none;
    std::string actionText;
    std::string line;  // the Method window's list line, blanks on the right cut off
    double startS = 0.0;
    double motionEndS = 0.0;  // the pump reported the end of its move (the start when none)
    double endS = 0.0;        // motion and wait over: the runner may go on
    double volumeUl = 0.0;    // moved by the pump; 0 for a step that moved nothing
    bool waitedForEvent = false;
};

struct DryRunEvent {
    int pass = 1;
    int row = 0;  // 0-based
    double reachedS = 0.0;
    double releasedS = 0.0;
};

struct DryRunResult {
    int exitCode = 0;                   // the statuses of `plixa run`
    std::vector<std::string> messages;  // what `plixa run` would print on its error stream

    std::string method;
    int rows = 0;
    int repeat = 1;
    std::string pumpModel;
    std::string gearbox;
    double ulPerRev = 0.0;
    double countsPerUl = 0.0;

    std::vector<DryRunStep> steps;
    std::vector<DryRunEvent> events;
    int passes = 0;
    double durationS = 0.0;  // from the first step's start until pump and valve are at rest
    double aspiratedUl = 0.0;
    double dispensedUl = 0.0;
    double washedUl = 0.0;
    int valveMoves = 0;
    std::int64_t pumpCounts = 0;
    double pumpUl = 0.0;
    std::string valvePosition;
    // Every line the simulated instruments received, the start-up CR and resident program
    // included, and the cycles the prediction took.
    std::vector<std::string> pumpLines;
    std::vector<std::string> valveLines;
    std::uint64_t cycles = 0;

    Timeline timeline;
};

DryRunResult dryRun(const DryRunOptions& options);

// Clock time from the method's start: "2:03.450", "1:02:03.450" from an hour on.
std::string formatElapsed(double seconds);

// The prediction as text: one line a step, then the totals.
std::string dryRunText(const DryRunResult& result, bool steps = true);
// The same as JSON objects, one a line: a "dry_run" header, a "step" per step, a "summary".
std::string dryRunJson(const DryRunResult& result, bool steps = true);

}  // namespace plixa

#pragma once
// `plixa run METHOD.pmf`: runs a method from the command line, or rehearses it on a simulated
// bench, with the same settings, reader, worker and runner as the Method window and no window
// toolkit at all.

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace plixa {

namespace runExit {
constexpr int ok = 0;
constexpr int failed = 1;         // the run could not be set up (simulator, folder)
constexpr int refused = 2;        // bad options, a refused file, a missing port, event rows
constexpr int communication = 3;  // an instrument stopped answering
constexpr int hungUp = 129;       // SIGHUP
constexpr int interrupted = 130;  // SIGINT
constexpr int quit = 131;         // SIGQUIT
// The output could not be written (its reader went away, a full disk, a file-size limit): the
// run is stopped as on SIGINT, with the status a pipeline expects of a writer whose pipe broke.
constexpr int outputClosed = 141;
constexpr int terminated = 143;  // SIGTERM
}  // namespace runExit

struct RunStreams {
    std::FILE* out = stdout;  // progress and summary
    std::FILE* err = stderr;  // messages, errors and the event prompt
    int in = 0;               // where the operator presses Enter; -1 for none
    bool terminal = false;    // `in` is a terminal, so event rows may be asked for
    // How long past twice its expected time a move may go unreported before the pump counts
    // as silent; a hang guard that tests shorten.
    double moveMarginS = 20.0;
};

// What a run did, for callers that want figures rather than text.
struct RunReport {
    bool started = false;  // the method was set running
    int steps = 0;
    int passes = 0;
    int valveMoves = 0;
    double aspiratedUl = 0.0;
    double dispensedUl = 0.0;
    double washedUl = 0.0;
    double elapsedS = 0.0;
    // Rehearsals only: the simulator's final state and every line it received.
    bool simulated = false;
    std::int64_t pumpCounts = 0;
    double pumpUl = 0.0;
    int valvePosition = 0;
    std::vector<std::string> pumpLines;
    std::vector<std::string> valveLines;
};

// `args` are the words after "run". Installs its own handlers for SIGINT, SIGTERM, SIGHUP and
// SIGQUIT and ignores SIGPIPE and SIGXFSZ for the duration, and restores the earlier ones. Not
// reentrant: it owns the process-wide state while it runs.
int runCommand(const std::vector<std::string>& args, const RunStreams& streams,
               RunReport* report = nullptr);
// For the program entry: the words after "run" (UTF-8, as platform/arguments.h gives them), with
// the standard streams and the standard input as the operator's.
int runCommand(const std::vector<std::string>& args);

}  // namespace plixa

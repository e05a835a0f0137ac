#pragma once
// One `plixa run`: the settings and the method file, the simulator or the ports, the worker,
// the initialization, the method followed step by step until it ends or is stopped, and the
// summary.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/console_bridge.h"
#include "cli/options.h"
#include "cli/run_command.h"
#include "cli/run_report.h"
#include "cli/run_signals.h"
#include "cli/timeline.h"
#include "cli/watched_device.h"
#include "comm/io_worker.h"
#include "sim/sim_bench.h"

namespace plixa::runcli {

// Why a method with pump steps cannot run on the pump setup.txt names; empty when it can.
std::string unknownPumpRefusal(bool hasPumpRows);

class RunSession {
  public:
    RunSession(const RunOptions& options, const RunStreams& streams, RunReport* report)
        : options_(options), streams_(streams), report_(report), out_(options, streams) {}
    ~RunSession() { cleanUp(); }
    RunSession(const RunSession&) = delete;
    RunSession& operator=(const RunSession&) = delete;

    int run();

  private:
    int runSteps();
    enum class Outcome { done, signal, timeout, silentMove, endOfInput, refused, outputClosed };

    int setUp();
    bool startSimulator();
    void openPorts();
    int initialize();
    Outcome runMethod();
    void handleNotices();
    void drain(std::chrono::steady_clock::duration limit);
    void settle();
    void summary(int exitCode);
    // The timeline as the run saw it: steps as they started, pump moves until the pump was idle
    // again, valve positions, event waits.
    double sinceRunStart() const;
    void watchTimeline();
    int writePlot(int exitCode);
    void cleanUp();
    bool readEnter(int timeoutMs, bool& endOfInput);
    void discardTypedAhead();
    std::string errorText() const;
    std::string silentMoveText() const;
    std::string silenceText(const PortWatch& watch, const char* which) const;
    bool refuseUnknownPump();

    const RunOptions& options_;
    const RunStreams& streams_;
    RunReport* report_;
    Reporter out_;

    std::filesystem::path startFolder_;
    bool changedFolder_ = false;
    std::string portFolder_;
    std::unique_ptr<EnvironmentScope> portDir_;
    std::unique_ptr<SimBench> bench_;
    UiBridge* previousBridge_ = nullptr;
    std::unique_ptr<ConsoleBridge> bridge_;
    IoWorker worker_;
    bool cleaned_ = false;
    bool logOpened_ = false;

    int rowCount_ = 0;
    std::vector<bool> eventRows_;
    bool hasPumpRows_ = false;
    bool hasValveRows_ = false;
    bool hasTwoPositionRows_ = false;
    bool hasMultiPositionRows_ = false;

    Totals totals_;
    std::chrono::steady_clock::time_point runStart_{};
    bool runStarted_ = false;
    std::optional<StepStarted> lastStep_;
    int stoppedBy_ = 0;
    std::string pendingLine_;
    bool initialized_ = false;  // the resident program was downloaded in this run
    bool summaryWritten_ = false;
    Timeline timeline_;
    bool moveOpen_ = false;  // the last pump move has not been seen to end
    int lastHoldId_ = -1;
    PortWatch pumpWatch_;
    PortWatch valveWatch_;
};

}  // namespace plixa::runcli

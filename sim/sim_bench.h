#pragma once
// The simulated bench: a pump controller and a valve actuator, served by one background thread,
// each on a line that a program opens exactly like a real port: a pseudo-terminal published as a
// COMn link, or (in-process, the only kind where the system has no pseudo-terminals) an in-memory
// port that this process's openPort() gets under the COMn name while the bench runs.
//
// Simulated time runs at the speed factor times real time and drives motion, valve steps and
// the stored program (one statement per simulated millisecond). Fault delays and re-attach
// times are real milliseconds: they are aimed at the program's own time-outs.
//
// The thread sleeps until input arrives (an in-memory line wakes it on each write) or something is
// due (a stored statement that is not part of a loop waiting on an unchanged value, delayed output,
// a re-attach); motion and valve steps are worked out from the clock when they are looked at, so an
// idle bench costs nothing.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "sim/sim_line.h"
#include "sim/sim_pump.h"
#include "sim/sim_valve.h"

namespace plixa {

enum class SimInstrument { pump, valve };

enum class SimFaultMode {
    none,
    silent,     // answers nothing
    dropEvery,  // drops every k-th answer
    delay,      // holds all output back for a while
    garbage,    // a burst of garbage bytes before each answer
    overlong,   // an over-long line before each answer
    hangUp,     // closes the line and removes the link; re-attaches later
};

struct SimFault {
    SimFaultMode mode = SimFaultMode::none;
    int every = 2;          // dropEvery: the k
    int delayMs = 500;      // delay
    int garbageBytes = 64;  // garbage
    int lineLength = 300;   // overlong: characters before its CR LF
    int reattachMs = 0;     // hangUp: real ms until a new line is attached; 0 waits for a change
};

// "none", "silent", "drop:K", "delay:MS", "garbage:N", "overlong:LEN", "hangup[:MS]".
bool parseSimFault(std::string_view text, SimFault& fault);
std::string describeSimFault(const SimFault& fault);

struct SimOptions {
    std::string portDir;             // empty: the program's portMapFolder()
    std::string pumpPort = "COM1";   // empty: no pump
    std::string valvePort = "COM2";  // empty: no valve
    SimValveKind valveKind = SimValveKind::multiPosition;
    int valvePositions = 16;  // 2..16, multi-position only
    std::int64_t valveStepMs = SimValve::defaultStepMs;
    double speedFactor = 1.0;  // divides every simulated duration; 0.01..100000
    SimFault pumpFault;
    SimFault valveFault;
    bool replace = false;  // take over COMn links even when they are live or lead elsewhere
    // In-memory lines for this process alone instead of pseudo-terminals (portDir and replace
    // then do not matter). Always so where the system has no pseudo-terminals.
    bool inProcess = false;
};

// The checks start() makes on the options alone; false with error when one is bad.
bool validSimOptions(const SimOptions& options, std::string& error);

class SimBench {
  public:
    explicit SimBench(SimOptions options);
    ~SimBench();
    SimBench(const SimBench&) = delete;
    SimBench& operator=(const SimBench&) = delete;

    // Attaches the instruments and starts the service thread; false with error when an option
    // is bad or a line cannot be attached (nothing is then left attached).
    bool start(std::string& error);
    // Stops the thread and removes the links. Safe to call twice.
    void stop();
    bool running() const;

    SimPumpState pumpState() const;
    SimValveState valveState() const;
    std::int64_t simulatedMs() const;

    // Takes effect before it returns (a hang-up has closed the line and removed the link).
    void setFault(SimInstrument which, const SimFault& fault);
    SimFault fault(SimInstrument which) const;

    bool present(SimInstrument which) const;
    bool attached(SimInstrument which) const;
    int attachCount(SimInstrument which) const;
    std::string linkPath(SimInstrument which) const;
    std::string devicePath(SimInstrument which) const;
    const SimOptions& options() const { return options_; }
    // Service passes so far: how often the thread woke up.
    std::uint64_t passes() const;

    // Called on the service thread (with the bench locked: do not call back into it) whenever a
    // line is attached or hung up. Set before start().
    void setAttachWatcher(std::function<void()> watcher) { watcher_ = std::move(watcher); }

  private:
    struct Link;

    void serve();
    // One pass with lock_ held; the real time of the next thing due, or -1 for none.
    std::int64_t serviceOnce();
    // Moves simMs_ on to the clock (never back).
    void catchUp() const;
    std::int64_t simAt(std::int64_t realUs) const;
    std::int64_t realUsAt(std::int64_t simMs) const;
    void wake() const;
    void applyFault(Link& link, const SimFault& fault);
    void emit(Link& link, SimOutput& out);
    void flush(Link& link);
    Link& link(SimInstrument which) const;

    SimOptions options_;
    mutable std::mutex lock_;
    std::condition_variable applied_;
    std::unique_ptr<Link> pumpLink_;
    std::unique_ptr<Link> valveLink_;
    SimPump pump_;
    mutable SimValve valve_;  // a look at its state first steps it on to the clock
    mutable std::int64_t simMs_ = 0;
    std::int64_t startUs_ = 0;
    std::uint64_t passes_ = 0;
    // After the links: it may refer to their lines.
    std::unique_ptr<SimWait> wait_;
    std::function<void()> watcher_;
    bool running_ = false;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace plixa

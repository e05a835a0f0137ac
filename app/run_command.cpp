#include "app/run_command.h"

#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "app/instrument_state.h"
#include "app/settings.h"
#include "app/window_messages.h"
#include "cli/options.h"
#include "comm/error_window.h"
#include "comm/io_worker.h"
#include "comm/serial_port.h"
#include "comm/traffic_log.h"
#include "method/method_file.h"
#include "method/method_line.h"
#include "method/method_step.h"
#include "method/method_table.h"
#include "pump/calibration.h"
#include "pump/pump_commands.h"
#include "sim/sim_bench.h"

namespace plixa {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int baud9600 = 6;
constexpr int simulatedPumpPort = 0;   // COM1
constexpr int simulatedValvePort = 1;  // COM2

// Handles the runner and the worker address; nothing is drawn behind them.
constexpr WindowHandle consoleMainWindow = 1;
constexpr WindowHandle consoleMethodWindow = 2;
constexpr WindowHandle consoleInitWindow = 3;

// Hang guards only: every one is far beyond what a working bench needs.
constexpr auto initLimit = std::chrono::seconds(120);
constexpr auto drainLimit = std::chrono::seconds(5);
constexpr auto settleLimit = std::chrono::seconds(30);
constexpr double moveMarginMs = 20000.0;

// JSON strings: the 8-bit texts of method files are taken as Latin-1, so the output is always
// valid UTF-8 whatever bytes a file holds.
std::string jsonString(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (byte < 0x20 || byte >= 0x7f) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
            out += escaped;
        } else {
            out += c;
        }
    }
    out += '"';
    return out;
}

std::string jsonNumber(double value) {
    if (!std::isfinite(value))
        return "null";
    char text[64];
    std::snprintf(text, sizeof text, "%.4f", value);
    return text;
}

std::string portName(int index) {
    if (index < 0 || index >= portCount)
        return {};
    return std::string(textView(portNames[static_cast<std::size_t>(index)]));
}

std::string rightTrimmed(std::string_view text) {
    const std::size_t end = text.find_last_not_of(' ');
    return std::string(end == std::string_view::npos ? std::string_view{}
                                                     : text.substr(0, end + 1));
}

std::string clockTime(std::chrono::system_clock::time_point when, bool utc) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count() %
        1000;
    std::tm parts{};
    if (utc)
        gmtime_r(&seconds, &parts);
    else
        localtime_r(&seconds, &parts);
    char text[48];
    if (utc)
        std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ",
                      parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday, parts.tm_hour,
                      parts.tm_min, parts.tm_sec, static_cast<int>(ms));
    else
        std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", parts.tm_hour, parts.tm_min,
                      parts.tm_sec, static_cast<int>(ms));
    return text;
}

std::atomic<int> pendingSignal{0};
std::atomic<int> signalCount{0};

void onTerminationSignal(int number) {
    pendingSignal.store(number);
    signalCount.fetch_add(1);
}

// Threads started inside leave the termination signals to the command's own thread.
class SignalsBlocked {
  public:
    SignalsBlocked() {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGINT);
        sigaddset(&set, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &set, &old_);
    }
    ~SignalsBlocked() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
    SignalsBlocked(const SignalsBlocked&) = delete;
    SignalsBlocked& operator=(const SignalsBlocked&) = delete;

  private:
    sigset_t old_;
};

class SignalScope {
  public:
    SignalScope() {
        pendingSignal.store(0);
        signalCount.store(0);
        struct sigaction action {};
        action.sa_handler = onTerminationSignal;
        sigemptyset(&action.sa_mask);
        sigaction(SIGINT, &action, &oldInt_);
        sigaction(SIGTERM, &action, &oldTerm_);
    }
    ~SignalScope() {
        sigaction(SIGINT, &oldInt_, nullptr);
        sigaction(SIGTERM, &oldTerm_, nullptr);
    }
    SignalScope(const SignalScope&) = delete;
    SignalScope& operator=(const SignalScope&) = delete;

  private:
    struct sigaction oldInt_ {};
    struct sigaction oldTerm_ {};
};

// What the worker's side tells the command's loop.
struct StepStarted {
    int pass = 0;
    int row = 0;
    StepAction action = StepAction::none;
    bool moved = false;     // a pump move was queued
    double volumeUl = 0.0;  // as the runner decoded it
    double expectedMoveMs = 0.0;
    std::chrono::system_clock::time_point wall;
    Clock::time_point at;
};

struct Notice {
    enum class Kind { step, message } kind = Kind::step;
    StepStarted step;
    std::string text;
};

// Stands in for every window the core reaches, and follows the runner from the worker's
// refresh message, which comes after the runner's step in every cycle. The runner's decision
// is re-derived from the state it acted on (the lamp code is computed from exactly that state
// just before it runs), so the count of steps and passes does not depend on how the runner
// learns the Repeat box.
class ConsoleBridge final : public UiBridge {
  public:
    ConsoleBridge(int repeat, double speed, std::vector<bool> eventRows)
        : repeat_(repeat), speed_(speed), eventRows_(std::move(eventRows)) {}

    void postUser(WindowHandle window, int code, std::intptr_t arg) override {
        if (window == consoleMainWindow && code == mainCode::replyTimeout)
            replyTimeout(arg);
        else if (window == consoleMethodWindow && code == displayCode::refresh)
            afterRunnerStep();
    }
    void postCommand(WindowHandle window, int id) override {
        // The Init window closes itself on cancel.
        if (window == consoleInitWindow && id == idCancel)
            windowRegistry.initWindow.store(noWindow);
    }
    std::intptr_t sendUser(WindowHandle window, int code, std::intptr_t) override {
        if (window == consoleInitWindow && code == initCode::progressStep)
            initSteps_.fetch_add(1);
        return 1;
    }
    int sendControl(WindowHandle window, int controlId, ControlRequest request,
                    int value) override {
        if (window != consoleMethodWindow)
            return 0;
        if (controlId == methodRepeatCheckId && request == ControlRequest::getCheck)
            return repeatWanted_.load() ? 1 : 0;
        if (controlId == methodStepListId) {
            if (request == ControlRequest::getSelection)
                return selection_.load();
            if (request == ControlRequest::setSelection)
                selection_.store(value);
        }
        return 0;
    }
    MessageAnswer messageBox(WindowHandle, std::string_view text, std::string_view caption,
                             MessageButtons buttons) override {
        Notice notice;
        notice.kind = Notice::Kind::message;
        notice.text =
            caption.empty() ? std::string(text) : std::string(caption) + ": " + std::string(text);
        push(std::move(notice));
        return buttons == MessageButtons::ok ? MessageAnswer::ok : MessageAnswer::cancel;
    }
    FileDialogResult fileDialog(const FileDialogRequest&) override { return {}; }

    // Command thread, after the run-state reset and before Run: from here on the runner is
    // followed.
    void follow() { following_.store(true); }

    // The Event button: refused while the pump or the valve is busy.
    bool pressEvent() {
        std::lock_guard<std::mutex> guard(eventLock_);
        if (instrumentState.pumpBusy.load() != 0 || instrumentState.valveBusy.load() != 0)
            return false;
        instrumentState.eventSignalled.store(1);
        ++pressesMade_;
        return true;
    }

    std::deque<Notice> takeNotices() {
        std::lock_guard<std::mutex> guard(noticeLock_);
        std::deque<Notice> out;
        out.swap(notices_);
        return out;
    }

    int initSteps() const { return initSteps_.load(); }
    bool finished() const { return finished_.load(); }
    // The row (0-based) held for an operator event, -1 for none, and which hold it is (the
    // number of steps started before it); read together, so a hold is never paired with the
    // next one's number.
    void waiting(int& row, int& id) const {
        const std::uint64_t both = waiting_.load();
        row = static_cast<int>(both & 0xffffffffu) - 1;
        id = static_cast<int>(both >> 32);
    }
    // Error window text index of the first reply time-out, -1 for none.
    int errorIndex() const { return errorIndex_.load(); }

  private:
    void push(Notice notice) {
        std::lock_guard<std::mutex> guard(noticeLock_);
        notices_.push_back(std::move(notice));
    }

    // As the main window handles the report; the Error window becomes the command's error.
    void replyTimeout(std::intptr_t instrument) {
        const WindowHandle init = windowRegistry.initWindow.load();
        if (init != noWindow)
            postCommand(init, idCancel);
        instrumentState.initializing.store(0);
        instrumentState.initLine.store(0);
        instrumentState.pumpQueue.clear();
        const int index = instrument == 1 ? 2 : instrument == 2 ? 3 : 0;
        int none = -1;
        if (errorIndex_.compare_exchange_strong(none, index))
            instrumentState.errorMessageIndex.store(static_cast<std::int8_t>(index));
    }

    // The Repeat box as the runner sees it: checked while passes remain. It must be set before
    // the runner next looks, which is a later cycle than the step that changed it.
    void publishRepeat(bool checked) {
        repeatWanted_.store(checked);
        // The runner reads the box as the Method window publishes it.
        instrumentState.methodRepeatChecked.store(checked ? 1 : 0);
    }

    void publishWaiting(int row) {
        waiting_.store(static_cast<std::uint64_t>(stepsStarted_) << 32 |
                       static_cast<std::uint32_t>(row + 1));
    }

    bool takeEventPress() {
        std::lock_guard<std::mutex> guard(eventLock_);
        if (pressesMade_ == pressesTaken_ || instrumentState.eventSignalled.load() != 0)
            return false;
        pressesTaken_ = pressesMade_;
        return true;
    }

    // Worker thread, once per cycle, right after the runner.
    void afterRunnerStep() {
        InstrumentState& s = instrumentState;
        const bool pressed = takeEventPress();
        if (!following_.load() || s.methodMode.load() != MethodMode::active)
            return;
        const int rows = s.methodRowCount.load();
        const int now = s.currentStep.load();
        bool predicted = false;
        int heldRow = -1;
        // Ready means pump and valve idle and no wait pending when the runner looked.
        if (rows > 0 && lastStep_ < rows && s.indicator.load() == indicatorReady) {
            const bool onLast = lastStep_ == rows - 1;
            const int next = onLast ? 0 : lastStep_ + 1;
            const bool held = eventRows_[static_cast<std::size_t>(next)] && !pressed;
            if (onLast && !repeatWanted_.load())
                finished_.store(true);
            else if (held)
                heldRow = next;
            else
                predicted = true;
        }
        // Consecutive steps differ in row except in a one-row method, which repeats its row.
        const bool started = now >= 0 && (now != lastStep_ || (predicted && rows == 1));
        lastStep_ = now;
        if (!started) {
            publishWaiting(heldRow);
            return;
        }
        ++stepsStarted_;
        publishWaiting(-1);
        if (now == 0)
            ++passesStarted_;
        publishRepeat(passesStarted_ < repeat_);

        const MethodStep& step = s.methodStep;
        StepStarted out;
        out.pass = passesStarted_;
        out.row = now;
        out.action = step.stepAction;
        const bool pumpStep = step.stepAction == StepAction::aspirate ||
                              step.stepAction == StepAction::dispense ||
                              step.stepAction == StepAction::wash;
        out.moved = pumpStep && s.pumpBusy.load() != 0;
        out.volumeUl = step.stepVolume;
        if (out.moved && step.stepFlowPerSec > 0.0)
            out.expectedMoveMs = step.stepVolume / step.stepFlowPerSec * 1000.0 / speed_;
        // A rehearsal runs the waits at the simulator's speed too.
        if (speed_ != 1.0 && step.stepWaitMs > 0) {
            std::int32_t loaded = step.stepWaitMs;
            const auto scaled = static_cast<std::int32_t>(
                std::max(1.0, std::round(static_cast<double>(step.stepWaitMs) / speed_)));
            s.waitCountdownMs.compare_exchange_strong(loaded, scaled);
        }
        out.wall = std::chrono::system_clock::now();
        out.at = Clock::now();
        Notice notice;
        notice.step = out;
        push(std::move(notice));
    }

    const int repeat_;
    const double speed_;
    const std::vector<bool> eventRows_;

    std::atomic<bool> following_{false};
    std::atomic<bool> repeatWanted_{true};
    std::atomic<int> selection_{-1};
    std::atomic<bool> finished_{false};
    std::atomic<std::uint64_t> waiting_{0};
    std::atomic<int> initSteps_{0};
    std::atomic<int> errorIndex_{-1};
    // Worker thread only.
    int lastStep_ = -1;
    int stepsStarted_ = 0;
    int passesStarted_ = 0;

    std::mutex eventLock_;
    std::uint64_t pressesMade_ = 0;
    std::uint64_t pressesTaken_ = 0;

    std::mutex noticeLock_;
    std::deque<Notice> notices_;
};

// Text or JSON lines on the output, messages on the error stream.
class Reporter {
  public:
    Reporter(const RunOptions& options, const RunStreams& streams)
        : options_(options), streams_(streams) {}

    void json(const std::string& body) {
        std::fprintf(streams_.out, "{%s}\n", body.c_str());
        std::fflush(streams_.out);
    }
    void text(const std::string& line) {
        std::fprintf(streams_.out, "%s\n", line.c_str());
        std::fflush(streams_.out);
    }
    void error(const std::string& message) {
        std::fprintf(streams_.err, "%s\n", message.c_str());
        std::fflush(streams_.err);
        if (options_.json)
            json("\"event\":\"message\",\"text\":" + jsonString(message));
    }
    bool progress() const { return !options_.quiet; }
    bool asJson() const { return options_.json; }
    std::FILE* err() const { return streams_.err; }

  private:
    const RunOptions& options_;
    const RunStreams& streams_;
};

struct Totals {
    int steps = 0;
    int passes = 0;
    int valveMoves = 0;
    double aspiratedUl = 0.0;
    double dispensedUl = 0.0;
    double washedUl = 0.0;
};

class RunSession {
  public:
    RunSession(const RunOptions& options, const RunStreams& streams, RunReport* report)
        : options_(options), streams_(streams), report_(report), out_(options, streams) {}
    ~RunSession() { cleanUp(); }
    RunSession(const RunSession&) = delete;
    RunSession& operator=(const RunSession&) = delete;

    int run();

  private:
    enum class Outcome { done, signal, timeout, silentMove, endOfInput };

    int setUp();
    bool startSimulator();
    void openPorts();
    int initialize();
    Outcome runMethod();
    void handleNotices();
    void stopBench();
    void drain(Clock::duration limit);
    void settle();
    void summary(int exitCode);
    void cleanUp();
    bool readEnter(int timeoutMs, bool& endOfInput);
    void discardTypedAhead();
    std::string errorText() const;

    const RunOptions& options_;
    const RunStreams& streams_;
    RunReport* report_;
    Reporter out_;

    std::filesystem::path startFolder_;
    bool changedFolder_ = false;
    std::string portFolder_;
    std::optional<std::string> previousPortDir_;
    bool portDirSet_ = false;
    std::unique_ptr<SimBench> bench_;
    UiBridge* previousBridge_ = nullptr;
    std::unique_ptr<ConsoleBridge> bridge_;
    IoWorker worker_;
    bool workerStarted_ = false;
    bool cleaned_ = false;
    bool logOpened_ = false;

    int rowCount_ = 0;
    std::vector<bool> eventRows_;
    bool hasPumpRows_ = false;
    bool hasValveRows_ = false;

    Totals totals_;
    Clock::time_point runStart_{};
    bool runStarted_ = false;
    std::optional<StepStarted> lastStep_;
    int stoppedBy_ = 0;
    std::string pendingLine_;
};

std::string RunSession::errorText() const {
    const int index = bridge_ ? bridge_->errorIndex() : -1;
    const std::size_t slot =
        index >= 0 && index < errorMessageCount ? static_cast<std::size_t>(index) : 0;
    return std::string(textView(errorMessages[slot]));
}

int RunSession::setUp() {
    std::error_code ec;
    startFolder_ = std::filesystem::current_path(ec);
    std::filesystem::path method(options_.method);
    if (method.is_relative() && !ec)
        method = startFolder_ / method;
    if (!options_.folder.empty()) {
        if (chdir(options_.folder.c_str()) != 0) {
            out_.error("plixa run: cannot use the folder " + options_.folder + ": " +
                       std::strerror(errno));
            return runExit::refused;
        }
        changedFolder_ = true;
    }
    loadSettings();
    calibrate(instrumentState.config.useMeasuredUlPerRev.load());

    rowCount_ = loadMethodFile(method.string());
    if (rowCount_ <= 0) {
        out_.error("There was a problem with this file");
        return runExit::refused;
    }
    // The decoder is the one the runner uses, so the rows mean here what they will mean there.
    std::vector<int> eventRowNumbers;
    for (int row = 0; row < rowCount_; ++row) {
        decodeRow(row);
        const MethodStep& step = instrumentState.methodStep;
        const bool event = step.stepWaitsForEvent != 0;
        eventRows_.push_back(event);
        if (event)
            eventRowNumbers.push_back(row + 1);
        hasPumpRows_ = hasPumpRows_ || step.stepAction == StepAction::aspirate ||
                       step.stepAction == StepAction::dispense ||
                       step.stepAction == StepAction::wash;
        hasValveRows_ = hasValveRows_ || step.stepAction == StepAction::multiValve ||
                        step.stepAction == StepAction::twoPosValve;
    }
    instrumentState.methodStep = MethodStep{};
    if (!eventRowNumbers.empty() && !options_.eventsAuto && !streams_.terminal) {
        std::string rows;
        for (const int n : eventRowNumbers)
            rows += (rows.empty() ? "" : ", ") + std::to_string(n);
        out_.error("plixa run: row" + std::string(eventRowNumbers.size() > 1 ? "s " : " ") + rows +
                   " wait" + (eventRowNumbers.size() > 1 ? "" : "s") +
                   " for an operator event and there is no terminal to ask; use --events auto "
                   "to release them at once");
        return runExit::refused;
    }
    if (!options_.log.empty()) {
        // A relative name is in the folder the command was given in, as for the program.
        std::filesystem::path log(options_.log);
        if (log.is_relative())
            log = startFolder_ / log;
        std::string why;
        if (!trafficLog().open(log.string(), why)) {
            out_.error("plixa run: cannot open the traffic log: " + why);
            return runExit::failed;
        }
        logOpened_ = true;
    }
    return runExit::ok;
}

bool RunSession::startSimulator() {
    portFolder_ = makePrivatePortFolder("plixa-run-sim");
    if (portFolder_.empty()) {
        out_.error("plixa run: cannot make a folder for the simulated ports");
        return false;
    }
    if (const char* previous = std::getenv("PLIXA_PORT_DIR"))
        previousPortDir_ = previous;
    setenv("PLIXA_PORT_DIR", portFolder_.c_str(), 1);
    portDirSet_ = true;

    // The simulated instruments sit on the ports setup.txt names, as on a real bench; ports
    // it leaves out are lent for the run only (nothing is saved).
    InstrumentConfig& config = instrumentState.config;
    if (config.pumpPortIndex.load() == -1)
        config.pumpPortIndex.store(simulatedPumpPort);
    if (config.valvePortIndex.load() == -1)
        config.valvePortIndex.store(simulatedValvePort);
    SimOptions sim;
    sim.portDir = portFolder_;
    sim.pumpPort = portName(config.pumpPortIndex.load());
    sim.valvePort = portName(config.valvePortIndex.load());
    if (sim.valvePort == sim.pumpPort)
        sim.valvePort.clear();
    sim.speedFactor = options_.speed;
    bench_ = std::make_unique<SimBench>(sim);
    std::string why;
    if (!bench_->start(why)) {
        out_.error("plixa run: the simulated bench did not start: " + why);
        bench_.reset();
        return false;
    }
    return true;
}

void RunSession::openPorts() {
    InstrumentConfig& config = instrumentState.config;
    struct Port {
        std::atomic<std::int32_t>& index;
        PortSlot& slot;
        const char* failure;
    };
    for (Port port :
         {Port{config.pumpPortIndex, instrumentState.pumpPort, "Cannot open pump serial port."},
          Port{config.valvePortIndex, instrumentState.valvePort,
               "Cannot open valve serial port."}}) {
        if (port.index.load() == -1)
            continue;
        std::string reason;
        PortHandle handle = openPort(port.index.load(), baud9600, reason);
        port.slot.handle.store(handle);
        if (handle == nullptr) {
            port.index.store(-1);
            out_.error(std::string(port.failure) + " (" + reason + ")");
            trafficLog().record(&port.slot == &instrumentState.pumpPort ? TrafficInstrument::pump
                                                                        : TrafficInstrument::valve,
                                TrafficDirection::note,
                                std::string(port.failure) + " (" + reason + ")");
        }
    }
}

// As Utility, Initialize Pump: the worker streams the resident program, one line per reply.
int RunSession::initialize() {
    if (!instrumentState.pumpPort.isOpen()) {
        out_.error("Please select a serial port first");
        return runExit::refused;
    }
    windowRegistry.initWindow.store(consoleInitWindow);
    instrumentState.initLine.store(0);
    instrumentState.initializing.store(1);
    const auto deadline = Clock::now() + initLimit;
    while (instrumentState.initializing.load() != 0) {
        if (pendingSignal.load() != 0) {
            instrumentState.initializing.store(0);
            stoppedBy_ = pendingSignal.load();
            return 128 + stoppedBy_;
        }
        if (bridge_->errorIndex() >= 0)
            break;
        if (Clock::now() > deadline) {
            instrumentState.initializing.store(0);
            out_.error("plixa run: the pump initialization did not finish");
            return runExit::communication;
        }
        handleNotices();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    handleNotices();
    if (bridge_->errorIndex() >= 0) {
        out_.error("plixa run: the pump did not answer; the initialization was stopped");
        out_.error(errorText());
        return runExit::communication;
    }
    // The resident program prints the pump's idle state once it runs; that marker must be in
    // before the first move sets the pump busy.
    if (bench_) {
        const auto ready = Clock::now() + settleLimit;
        while (!bench_->pumpState().programRunning && Clock::now() < ready)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(4 * workerPeriodMs));
    if (out_.progress()) {
        if (out_.asJson())
            out_.json("\"event\":\"initialized\",\"lines\":" +
                      std::to_string(bridge_->initSteps() - 1));
        else
            out_.text("pump initialized");
    }
    return runExit::ok;
}

void RunSession::handleNotices() {
    for (Notice& notice : bridge_->takeNotices()) {
        if (notice.kind == Notice::Kind::message) {
            out_.error("plixa run: " + notice.text);
            continue;
        }
        const StepStarted& step = notice.step;
        ++totals_.steps;
        totals_.passes = std::max(totals_.passes, step.pass);
        lastStep_ = step;
        const MethodRow& row = methodTable[static_cast<std::size_t>(step.row)];
        const double volume = step.volumeUl;
        if (step.moved) {
            if (step.action == StepAction::aspirate)
                totals_.aspiratedUl += volume;
            else if (step.action == StepAction::dispense)
                totals_.dispensedUl += volume;
            else
                totals_.washedUl += volume;
        }
        if (step.action == StepAction::multiValve || step.action == StepAction::twoPosValve)
            ++totals_.valveMoves;
        if (!out_.progress())
            continue;
        const std::string line = rightTrimmed(textView(formatMethodLine(step.row)));
        const double elapsed = std::chrono::duration<double>(step.at - runStart_).count();
        if (out_.asJson()) {
            out_.json("\"event\":\"step\",\"pass\":" + std::to_string(step.pass) +
                      ",\"row\":" + std::to_string(step.row + 1) + ",\"action\":" +
                      jsonString(textView(row.actionText)) + ",\"line\":" + jsonString(line) +
                      ",\"time\":" + jsonString(clockTime(step.wall, true)) +
                      ",\"elapsed_s\":" + jsonNumber(elapsed));
        } else {
            std::string prefix = clockTime(step.wall, false) + "  ";
            if (options_.repeat > 1)
                prefix += "pass " + std::to_string(step.pass) + "/" +
                          std::to_string(options_.repeat) + "  ";
            out_.text(prefix + line);
        }
    }
}

// Enter pressed before a row waits counts for nothing, as the Event button refuses a press
// while the step before is still moving.
void RunSession::discardTypedAhead() {
    pendingLine_.clear();
    if (streams_.in < 0)
        return;
    for (;;) {
        pollfd fd{streams_.in, POLLIN, 0};
        char buffer[256];
        if (poll(&fd, 1, 0) <= 0 || (fd.revents & POLLIN) == 0 ||
            read(streams_.in, buffer, sizeof buffer) <= 0)
            return;
    }
}

// Reads what the operator typed; true once a whole line (Enter) is in.
bool RunSession::readEnter(int timeoutMs, bool& endOfInput) {
    endOfInput = false;
    if (streams_.in < 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs));
        return false;
    }
    pollfd fd{streams_.in, POLLIN, 0};
    if (poll(&fd, 1, timeoutMs) <= 0)
        return false;
    char buffer[256];
    const ssize_t got = read(streams_.in, buffer, sizeof buffer);
    if (got == 0) {
        endOfInput = true;
        return false;
    }
    if (got < 0)
        return false;
    pendingLine_.append(buffer, static_cast<std::size_t>(got));
    const std::size_t newline = pendingLine_.find('\n');
    if (newline == std::string::npos)
        return false;
    pendingLine_.erase(0, newline + 1);
    return true;
}

RunSession::Outcome RunSession::runMethod() {
    InstrumentState& s = instrumentState;
    // As Method, Open (which resets the run state before reading the file) and the Method
    // window's first refresh, then Run.
    setMethodMode(MethodMode::idle);
    s.methodRowCount.store(rowCount_);
    windowRegistry.methodWindow.store(consoleMethodWindow);
    setMethodMode(MethodMode::idle);
    bridge_->follow();
    runStart_ = Clock::now();
    runStarted_ = true;
    if (out_.progress() && out_.asJson())
        out_.json("\"event\":\"run\",\"method\":" + jsonString(options_.method) + ",\"rows\":" +
                  std::to_string(rowCount_) + ",\"repeat\":" + std::to_string(options_.repeat) +
                  ",\"simulate\":" + (options_.simulate ? "true" : "false"));
    setMethodMode(MethodMode::active);

    int answeredId = -1;
    int promptedId = -1;
    for (;;) {
        handleNotices();
        if (pendingSignal.load() != 0) {
            stoppedBy_ = pendingSignal.load();
            return Outcome::signal;
        }
        if (bridge_->errorIndex() >= 0)
            return Outcome::timeout;
        if (bridge_->finished())
            return Outcome::done;
        if (lastStep_ && lastStep_->moved && s.pumpBusy.load() != 0 &&
            Clock::now() - lastStep_->at > std::chrono::duration<double, std::milli>(
                                               lastStep_->expectedMoveMs * 2.0 + moveMarginMs))
            return Outcome::silentMove;

        int waiting = -1;
        int id = 0;
        bridge_->waiting(waiting, id);
        if (waiting >= 0 && id != answeredId) {
            if (options_.eventsAuto) {
                if (bridge_->pressEvent())
                    answeredId = id;
            } else {
                if (promptedId != id) {
                    promptedId = id;
                    discardTypedAhead();
                    if (out_.asJson())
                        out_.json("\"event\":\"waiting\",\"row\":" + std::to_string(waiting + 1));
                    std::fprintf(out_.err(), "row %d waits for an event: press Enter to continue\n",
                                 waiting + 1);
                    std::fflush(out_.err());
                }
                bool endOfInput = false;
                if (readEnter(10, endOfInput) && bridge_->pressEvent())
                    answeredId = id;
                if (endOfInput)
                    return Outcome::endOfInput;
                continue;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// Every queued line has gone out and the pump has answered the last one; a second signal or
// the limit cuts the wait short.
void RunSession::drain(Clock::duration limit) {
    const int signalsBefore = signalCount.load();
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline && signalCount.load() == signalsBefore) {
        const bool empty = instrumentState.pumpQueue.empty() && instrumentState.valveQueue.empty();
        // A stop the pump's port refused waits for the port to come back.
        if (empty && instrumentState.pumpReady.load() != 0 && !pumpStopWaiting())
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// A rehearsal reports where the simulator came to rest.
void RunSession::settle() {
    if (!bench_)
        return;
    // An empty queue means the last valve line was written, not that the simulator has read it:
    // wait for the start-up CR and one line a valve step too.
    const std::uint64_t valveLines = (instrumentState.valvePort.isOpen() ? 1u : 0u) +
                                     static_cast<std::uint64_t>(totals_.valveMoves);
    const auto deadline = Clock::now() + settleLimit;
    while (Clock::now() < deadline && signalCount.load() == 0 &&
           (bench_->pumpState().moving || bench_->valveState().moving ||
            bench_->valveState().linesTotal < valveLines))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

void RunSession::summary(int exitCode) {
    handleNotices();
    const double elapsed =
        runStarted_ ? std::chrono::duration<double>(Clock::now() - runStart_).count() : 0.0;
    std::optional<SimPumpState> pump;
    std::optional<SimValveState> valve;
    if (bench_) {
        pump = bench_->pumpState();
        valve = bench_->valveState();
    }
    const double countsPerUl = instrumentState.countsPerUl.load();
    const double pumpUl =
        pump && countsPerUl > 0.0 ? static_cast<double>(pump->positionCounts) / countsPerUl : 0.0;
    const bool twoPosition = bench_ && bench_->options().valveKind == SimValveKind::twoPosition;
    std::string valveText;
    if (valve)
        valveText =
            twoPosition ? (valve->position == 1 ? "A" : "B") : std::to_string(valve->position);

    if (report_) {
        report_->started = runStarted_;
        report_->steps = totals_.steps;
        report_->passes = totals_.passes;
        report_->valveMoves = totals_.valveMoves;
        report_->aspiratedUl = totals_.aspiratedUl;
        report_->dispensedUl = totals_.dispensedUl;
        report_->washedUl = totals_.washedUl;
        report_->elapsedS = elapsed;
        report_->simulated = pump.has_value();
        if (pump) {
            report_->pumpCounts = pump->positionCounts;
            report_->pumpUl = pumpUl;
            report_->pumpLines = pump->lines;
        }
        if (valve) {
            report_->valvePosition = valve->position;
            report_->valveLines = valve->lines;
        }
    }

    char figure[64];
    const auto ul = [&figure](double value) {
        std::snprintf(figure, sizeof figure, "%.4f", value);
        return std::string(figure);
    };
    if (out_.asJson()) {
        std::string body = "\"event\":\"summary\",\"exit\":" + std::to_string(exitCode) +
                           ",\"steps\":" + std::to_string(totals_.steps) +
                           ",\"passes\":" + std::to_string(totals_.passes) +
                           ",\"aspirated_ul\":" + jsonNumber(totals_.aspiratedUl) +
                           ",\"dispensed_ul\":" + jsonNumber(totals_.dispensedUl) +
                           ",\"washed_ul\":" + jsonNumber(totals_.washedUl) +
                           ",\"valve_moves\":" + std::to_string(totals_.valveMoves) +
                           ",\"elapsed_s\":" + jsonNumber(elapsed);
        if (exitCode != runExit::ok && lastStep_)
            body += ",\"stopped_on_row\":" + std::to_string(lastStep_->row + 1);
        if (pump)
            body += ",\"pump_counts\":" + std::to_string(pump->positionCounts) +
                    ",\"pump_ul\":" + jsonNumber(pumpUl);
        if (valve)
            body += ",\"valve_position\":" + jsonString(valveText);
        out_.json(body);
        return;
    }
    out_.text("steps run:      " + std::to_string(totals_.steps) + " (" +
              std::to_string(totals_.passes) + (totals_.passes == 1 ? " pass)" : " passes)"));
    out_.text("aspirated:      " + ul(totals_.aspiratedUl) + " uL");
    out_.text("dispensed:      " + ul(totals_.dispensedUl) + " uL");
    if (totals_.washedUl != 0.0)
        out_.text("washed:         " + ul(totals_.washedUl) + " uL");
    out_.text("valve moves:    " + std::to_string(totals_.valveMoves));
    std::snprintf(figure, sizeof figure, "%.2f s", elapsed);
    out_.text("elapsed:        " + std::string(figure));
    if (exitCode != runExit::ok && lastStep_)
        out_.text("stopped:        on row " + std::to_string(lastStep_->row + 1) +
                  " (the figures count that step in full)");
    if (pump)
        out_.text("pump position:  " + std::to_string(pump->positionCounts) + " counts (" +
                  ul(pumpUl) + " uL)");
    if (valve)
        out_.text("valve position: " + valveText);
}

void RunSession::cleanUp() {
    if (cleaned_)
        return;
    cleaned_ = true;
    stopPumpBeforeClosing(std::chrono::seconds(1), streams_.err);
    // Nothing the worker waits for can hold it: the console bridge answers at once.
    worker_.stop();
    if (logOpened_)
        trafficLog().close();
    for (PortSlot* slot : {&instrumentState.pumpPort, &instrumentState.valvePort}) {
        PortHandle port = slot->get();
        if (port == nullptr)
            continue;
        slot->handle.store(nullptr);
        closePort(port);
    }
    windowRegistry.methodWindow.store(noWindow);
    windowRegistry.initWindow.store(noWindow);
    windowRegistry.mainWindow.store(noWindow);
    if (runStarted_)
        instrumentState.methodMode.store(MethodMode::none);
    if (bench_) {
        bench_->stop();
        bench_.reset();
    }
    if (portDirSet_) {
        if (previousPortDir_)
            setenv("PLIXA_PORT_DIR", previousPortDir_->c_str(), 1);
        else
            unsetenv("PLIXA_PORT_DIR");
    }
    if (!portFolder_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(portFolder_, ignored);
    }
    if (bridge_)
        installUiBridge(previousBridge_);
    if (changedFolder_) {
        std::error_code ignored;
        std::filesystem::current_path(startFolder_, ignored);
    }
}

int RunSession::run() {
    if (const int refused = setUp(); refused != runExit::ok)
        return refused;

    previousBridge_ = &ui();
    bridge_ = std::make_unique<ConsoleBridge>(options_.repeat,
                                              options_.simulate ? options_.speed : 1.0, eventRows_);
    installUiBridge(bridge_.get());
    windowRegistry.mainWindow.store(consoleMainWindow);

    if (options_.simulate) {
        SignalsBlocked blocked;
        if (!startSimulator())
            return runExit::failed;
    }
    // A port that setup.txt does not name at all is told apart from one that failed to open.
    const bool pumpChosen = instrumentState.config.pumpPortIndex.load() != -1;
    const bool valveChosen = instrumentState.config.valvePortIndex.load() != -1;
    openPorts();
    const auto notChosen = [](const char* which) {
        std::error_code ec;
        const std::string folder = std::filesystem::current_path(ec).string();
        return "; setup.txt in " + (ec ? std::string("this folder") : folder) + " chooses no " +
               which + " port";
    };
    if (hasPumpRows_ && !instrumentState.pumpPort.isOpen()) {
        out_.error("plixa run: the method has pump steps and no pump port is open" +
                   (pumpChosen ? std::string() : notChosen("pump")));
        return runExit::refused;
    }
    if (hasValveRows_ && !instrumentState.valvePort.isOpen()) {
        out_.error("plixa run: the method has valve steps and no valve port is open" +
                   (valveChosen ? std::string() : notChosen("valve")));
        return runExit::refused;
    }

    {
        SignalsBlocked blocked;
        worker_.start();
    }
    writePortByte(instrumentState.pumpPort.get(), 13);
    writePortByte(instrumentState.valvePort.get(), 13);

    if (options_.init || options_.simulate) {
        if (const int failed = initialize(); failed != runExit::ok) {
            if (stoppedBy_ != 0) {
                sendPumpCommand(pumpStop);
                drain(drainLimit);
            }
            return failed;
        }
    }

    const Outcome outcome = runMethod();
    int exitCode = runExit::ok;
    switch (outcome) {
        case Outcome::done:
            drain(drainLimit);
            settle();
            break;
        case Outcome::signal:
            exitCode = 128 + stoppedBy_;
            break;
        case Outcome::timeout:
            out_.error(errorText());
            exitCode = runExit::communication;
            break;
        case Outcome::silentMove:
            out_.error("plixa run: the pump did not report the end of its move on row " +
                       std::to_string(lastStep_->row + 1) +
                       "; initialize it first (plixa run --init)");
            exitCode = runExit::communication;
            break;
        case Outcome::endOfInput:
            out_.error("plixa run: the input ended while a row waited for an event");
            exitCode = runExit::failed;
            break;
    }
    if (outcome != Outcome::done) {
        // As Reset in the Method window: the runner stops and the pump's stop line is queued,
        // then sent before the ports close.
        setMethodMode(MethodMode::idle);
        drain(drainLimit);
        if (pumpStopWaiting())
            out_.error("plixa run: the pump's stop line could not be written within " +
                       std::to_string(drainLimit.count()) + " s: the pump may still be moving");
        settle();
    }
    summary(exitCode);
    return exitCode;
}

}  // namespace

int runCommand(const std::vector<std::string>& args, const RunStreams& streams, RunReport* report) {
    RunOptions options;
    if (const int code = finishParse(runCommandSpec(), parseRunOptions(args, options), streams.out,
                                     streams.err, runExit::refused);
        code >= 0)
        return code;
    SignalScope signals;
    RunSession session(options, streams, report);
    return session.run();
}

int runCommand(int argc, char** argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i)
        args.emplace_back(argv[i]);
    RunStreams streams;
    streams.in = 0;
    streams.terminal = isatty(0) != 0;
    return runCommand(args, streams);
}

}  // namespace plixa

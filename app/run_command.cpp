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

#include <nlohmann/json.hpp>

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

using Json = nlohmann::ordered_json;

// Figures as the text output shows them, to 4 decimals; null for what is no number.
Json jsonFigure(double value) {
    if (!std::isfinite(value))
        return nullptr;
    return std::round(value * 1e4) / 1e4;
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

// Each stops the run as Reset does; the exit status is 128 + its number.
constexpr int stopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
// A write to a closed pipe or past a file-size limit fails instead, and the failure is handled
// where the write is.
constexpr int ignoredSignals[] = {SIGPIPE, SIGXFSZ};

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
        for (const int number : stopSignals)
            sigaddset(&set, number);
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
        std::size_t i = 0;
        for (const int number : stopSignals)
            sigaction(number, &action, &old_[i++]);
        action.sa_handler = SIG_IGN;
        for (const int number : ignoredSignals)
            sigaction(number, &action, &old_[i++]);
    }
    ~SignalScope() {
        std::size_t i = 0;
        for (const int number : stopSignals)
            sigaction(number, &old_[i++], nullptr);
        for (const int number : ignoredSignals)
            sigaction(number, &old_[i++], nullptr);
    }
    SignalScope(const SignalScope&) = delete;
    SignalScope& operator=(const SignalScope&) = delete;

  private:
    struct sigaction old_[std::size(stopSignals) + std::size(ignoredSignals)]{};
};

std::int64_t wallMs(std::chrono::system_clock::time_point when) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
}

std::string clockTimeMs(std::int64_t ms) {
    return clockTime(std::chrono::system_clock::time_point(std::chrono::milliseconds(ms)), false);
}

// What came from one instrument as the worker read it, so that a run that ends on a silent
// instrument can say what was seen. Wall-clock milliseconds; 0 for never.
struct PortWatch {
    std::atomic<std::int64_t> lastByteMs{0};
    std::atomic<std::int64_t> hungUpMs{0};
    std::atomic<std::int64_t> backMs{0};  // reopened after the last hang-up
    std::atomic<std::uint64_t> startMarkers{0};
    std::atomic<std::uint64_t> endMarkers{0};
};

// The opened device with a watch on what it delivers; everything else is passed through.
class WatchedDevice final : public SerialDevice {
  public:
    WatchedDevice(SerialDevice* device, PortWatch& watch) : device_(device), watch_(watch) {}

    ReadResult readByte(std::uint8_t& out) override {
        const ReadResult result = device_->readByte(out);
        seen(result, &out, result == ReadResult::byte ? 1 : 0);
        return result;
    }
    ReadResult read(std::uint8_t* buffer, std::size_t capacity, std::size_t& count) override {
        const ReadResult result = device_->read(buffer, capacity, count);
        seen(result, buffer, count);
        return result;
    }
    bool write(const std::uint8_t* data, std::size_t size) override {
        return device_->write(data, size);
    }
    void closeDead() override { device_->closeDead(); }
    bool reopen(std::string& reason) override {
        const bool back = device_->reopen(reason);
        if (back) {
            down_ = false;
            watch_.backMs.store(wallMs(std::chrono::system_clock::now()));
        }
        return back;
    }
    bool cameBackAsOtherDevice() const override { return device_->cameBackAsOtherDevice(); }

  private:
    // Worker thread, under the slot's lock.
    void seen(ReadResult result, const std::uint8_t* bytes, std::size_t count) {
        const std::int64_t now = wallMs(std::chrono::system_clock::now());
        if (count > 0)
            watch_.lastByteMs.store(now);
        for (std::size_t i = 0; i < count; ++i) {
            if (bytes[i] == '~')
                watch_.startMarkers.fetch_add(1);
            else if (bytes[i] == '|')
                watch_.endMarkers.fetch_add(1);
        }
        if (result == ReadResult::hungUp && !down_) {
            down_ = true;
            watch_.hungUpMs.store(now);
        }
    }

    std::unique_ptr<SerialDevice> device_;
    PortWatch& watch_;
    bool down_ = false;
};

// What the worker's side tells the command's loop.
struct StepStarted {
    int pass = 0;
    int row = 0;
    StepAction action = StepAction::none;
    bool moved = false;     // a pump move was queued
    double volumeUl = 0.0;  // as the runner decoded it, as the rest
    double flowUlPerSec = 0.0;
    std::int32_t waitMs = 0;
    bool waitsForEvent = false;
    std::int32_t valvePosition = 0;
    std::int32_t valveDirection = 0;
    double expectedMoveMs = 0.0;
    // The pump's motion markers so far, as the move was queued.
    std::uint64_t startMarkers = 0;
    std::uint64_t endMarkers = 0;
    std::chrono::system_clock::time_point wall;
    Clock::time_point at;
};

struct Refusal {
    int row = -1;
    std::string text;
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
    ConsoleBridge(int repeat, double speed, std::vector<bool> eventRows, const PortWatch& pumpWatch)
        : repeat_(repeat), speed_(speed), eventRows_(std::move(eventRows)), pumpWatch_(pumpWatch) {}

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
        // A box while the method runs refuses the step being started: the run goes no further.
        if (following_.load() && instrumentState.methodMode.load() == MethodMode::active) {
            holdMethodRun();
            std::lock_guard<std::mutex> guard(noticeLock_);
            if (!refusal_) {
                refusal_ =
                    Refusal{instrumentState.currentStep.load(),
                            caption.empty() ? std::string(text)
                                            : std::string(caption) + ": " + std::string(text)};
            }
            return buttons == MessageButtons::ok ? MessageAnswer::ok : MessageAnswer::cancel;
        }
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

    std::optional<Refusal> refusal() {
        std::lock_guard<std::mutex> guard(noticeLock_);
        return refusal_;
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
        out.flowUlPerSec = step.stepFlowPerSec;
        out.waitMs = step.stepWaitMs;
        out.waitsForEvent = step.stepWaitsForEvent != 0;
        out.valvePosition = step.stepValvePosition;
        out.valveDirection = step.stepValveDirection;
        // The move's lines go out in a later cycle, so no marker of this move is in yet.
        out.startMarkers = pumpWatch_.startMarkers.load();
        out.endMarkers = pumpWatch_.endMarkers.load();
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
    const PortWatch& pumpWatch_;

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

    std::mutex noticeLock_;  // guards the two below
    std::deque<Notice> notices_;
    std::optional<Refusal> refusal_;
};

// Text or JSON lines on the output, messages on the error stream.
class Reporter {
  public:
    Reporter(const RunOptions& options, const RunStreams& streams)
        : options_(options), streams_(streams) {}

    // Valid UTF-8 whatever bytes a method file holds: what is not UTF-8 becomes U+FFFD.
    void json(const Json& object) {
        write(object.dump(-1, ' ', false, Json::error_handler_t::replace));
    }
    void text(const std::string& line) { write(line); }
    void error(const std::string& message) {
        std::fprintf(streams_.err, "%s\n", message.c_str());
        std::fflush(streams_.err);
        if (options_.json && outputError_ == 0)
            json(Json{{"event", "message"}, {"text", message}});
    }
    // The message that says why the run failed, for the summary; the first one counts.
    void failure(const std::string& message) {
        error(message);
        if (failure_.empty())
            failure_ = message;
    }
    const std::string& failureText() const { return failure_; }
    // The errno of the first write to the output that failed; 0 while it works.
    int outputError() const { return outputError_; }
    // A pipe whose reader has gone is found without waiting for the next line to fail.
    void checkOutput() {
        const int fd = outputError_ == 0 ? fileno(streams_.out) : -1;
        pollfd out{fd, 0, 0};
        if (fd >= 0 && poll(&out, 1, 0) > 0 && (out.revents & POLLERR) != 0)
            outputError_ = EPIPE;
    }
    bool progress() const { return !options_.quiet; }
    bool asJson() const { return options_.json; }
    std::FILE* err() const { return streams_.err; }

  private:
    // Once the output fails, what remains (the summary) goes to the error stream.
    void write(const std::string& line) {
        if (outputError_ == 0) {
            errno = 0;
            if (std::fprintf(streams_.out, "%s\n", line.c_str()) >= 0 &&
                std::fflush(streams_.out) == 0)
                return;
            outputError_ = errno != 0 ? errno : EIO;
        }
        std::fprintf(streams_.err, "%s\n", line.c_str());
        std::fflush(streams_.err);
    }

    const RunOptions& options_;
    const RunStreams& streams_;
    int outputError_ = 0;
    std::string failure_;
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
    int runSteps();
    enum class Outcome { done, signal, timeout, silentMove, endOfInput, refused, outputClosed };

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
    bool initialized_ = false;  // the resident program was downloaded in this run
    bool summaryWritten_ = false;
    PortWatch pumpWatch_;
    PortWatch valveWatch_;
};

std::string RunSession::errorText() const {
    const int index = bridge_ ? bridge_->errorIndex() : -1;
    const std::size_t slot =
        index >= 0 && index < errorMessageCount ? static_cast<std::size_t>(index) : 0;
    return std::string(textView(errorMessages[slot]));
}

// Without the model's figures every pump step would come to no motor counts and be dropped
// without a word: a run that moves nothing is refused instead.
bool RunSession::refuseUnknownPump() {
    const InstrumentConfig& config = instrumentState.config;
    const int model = config.pumpModel.load();
    const int gearbox = config.gearbox.load();
    if (!hasPumpRows_ || (instrumentState.countsPerUl.load() > 0.0 && model >= 0 &&
                          model < pumpModelCount && gearbox >= 0 && gearbox < gearboxCount))
        return false;
    const bool modelKnown = model >= 0 && model < pumpModelCount;
    out_.failure("plixa run: setup.txt names " +
                 (modelKnown ? "gearbox " + std::to_string(gearbox) + " (the gearboxes are 0 to " +
                                   std::to_string(gearboxCount - 1) + ")"
                             : "pump model " + std::to_string(model) + " (the models are 0 to " +
                                   std::to_string(pumpModelCount - 1) + ")") +
                 ", so the method's pump steps cannot be turned into motor counts; choose the "
                 "pump in Utility, Setup");
    return true;
}

// What came from an instrument that fell silent, "" when nothing tells more than the box.
std::string RunSession::silenceText(const PortWatch& watch, const char* which) const {
    const std::int64_t hungUp = watch.hungUpMs.load();
    const std::int64_t back = watch.backMs.load();
    if (hungUp != 0 && back < hungUp)
        return std::string("the ") + which + " port hung up at " + clockTimeMs(hungUp) +
               " and has not come back";
    const std::int64_t last = watch.lastByteMs.load();
    if (last == 0)
        return std::string("nothing came from the ") + which + " since its port was opened";
    return std::string("no reply from the ") + which + " since " + clockTimeMs(last);
}

// Says what was seen of a move whose end never came, and suggests the initialization only when
// it may be what is missing.
std::string RunSession::silentMoveText() const {
    const StepStarted& step = *lastStep_;
    const double waitedS = std::chrono::duration<double>(Clock::now() - step.at).count();
    char head[160];
    std::snprintf(
        head, sizeof head,
        "plixa run: the pump did not report the end of its move on row %d within %.1f s: ",
        step.row + 1, waitedS);
    const std::int64_t startedMs = wallMs(step.wall);
    const std::int64_t hungUp = pumpWatch_.hungUpMs.load();
    const std::int64_t back = pumpWatch_.backMs.load();
    if (hungUp >= startedMs) {
        return head + std::string("its port hung up at ") + clockTimeMs(hungUp) +
               (back >= hungUp ? " and came back at " + clockTimeMs(back)
                               : std::string(" and has not come back"));
    }
    const std::int64_t last = pumpWatch_.lastByteMs.load();
    if (last < startedMs)
        return head + (last == 0 ? std::string("nothing ever came from it")
                                 : "no reply from it since " + clockTimeMs(last));
    const bool started = pumpWatch_.startMarkers.load() > step.startMarkers;
    if (started)
        return head +
               std::string(
                   "its start-of-move marker came, no end-of-move marker; "
                   "nothing came from it since ") +
               clockTimeMs(last);
    if (initialized_)
        return head + std::string(
                          "no start- or end-of-move marker came; a very short move can "
                          "end between the resident program's polls");
    return head + std::string(
                      "no end-of-move marker came; initialize the pump first "
                      "(plixa run --init)");
}

int RunSession::setUp() {
    std::error_code ec;
    startFolder_ = std::filesystem::current_path(ec);
    std::filesystem::path method(options_.method);
    if (method.is_relative() && !ec)
        method = startFolder_ / method;
    if (!options_.folder.empty()) {
        if (chdir(options_.folder.c_str()) != 0) {
            out_.failure("plixa run: cannot use the folder " + options_.folder + ": " +
                         std::strerror(errno));
            return runExit::refused;
        }
        changedFolder_ = true;
    }
    loadSettings();
    calibrate(instrumentState.config.useMeasuredUlPerRev.load());

    MethodFileProblem problem;
    rowCount_ = loadMethodFile(method.string(), &problem);
    if (rowCount_ <= 0) {
        // The window's box text, then what the box cannot say.
        out_.error("There was a problem with this file");
        out_.failure("plixa run: " + options_.method + ": " + describeMethodFileProblem(problem));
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
    if (refuseUnknownPump())
        return runExit::refused;
    if (!eventRowNumbers.empty() && !options_.eventsAuto && !streams_.terminal) {
        std::string rows;
        for (const int n : eventRowNumbers)
            rows += (rows.empty() ? "" : ", ") + std::to_string(n);
        out_.failure("plixa run: row" + std::string(eventRowNumbers.size() > 1 ? "s " : " ") +
                     rows + " wait" + (eventRowNumbers.size() > 1 ? "" : "s") +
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
            out_.failure("plixa run: cannot open the traffic log: " + why);
            return runExit::failed;
        }
        logOpened_ = true;
    }
    return runExit::ok;
}

bool RunSession::startSimulator() {
    portFolder_ = makePrivatePortFolder("plixa-run-sim");
    if (portFolder_.empty()) {
        out_.failure("plixa run: cannot make a folder for the simulated ports");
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
        out_.failure("plixa run: the simulated bench did not start: " + why);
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
        if (handle != nullptr)
            handle = new WatchedDevice(
                handle, &port.slot == &instrumentState.pumpPort ? pumpWatch_ : valveWatch_);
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
        out_.failure("Please select a serial port first");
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
            out_.failure("plixa run: the pump initialization did not finish");
            return runExit::communication;
        }
        handleNotices();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    handleNotices();
    if (bridge_->errorIndex() >= 0) {
        out_.failure("plixa run: the pump did not answer; the initialization was stopped");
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
    initialized_ = true;
    if (out_.progress()) {
        if (out_.asJson())
            out_.json(Json{{"event", "initialized"}, {"lines", bridge_->initSteps() - 1}});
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
            // The step as the runner decoded it, beside the list line and the row's own text.
            Json object{{"event", "step"},
                        {"pass", step.pass},
                        {"row", step.row + 1},
                        {"action", static_cast<int>(step.action)},
                        {"action_text", std::string(textView(row.actionText))},
                        {"volume_ul", jsonFigure(step.volumeUl)},
                        {"rate_ul_min", jsonFigure(step.flowUlPerSec * 60.0)},
                        {"wait_s", step.waitMs / 1000},
                        {"waits_for_event", step.waitsForEvent}};
            if (step.action == StepAction::multiValve || step.action == StepAction::twoPosValve) {
                object["valve_position"] = step.valvePosition;
                object["valve_direction"] = step.valveDirection;
            }
            object["line"] = line;
            object["time"] = clockTime(step.wall, true);
            object["elapsed_s"] = jsonFigure(elapsed);
            out_.json(object);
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
        out_.json(Json{{"event", "run"},
                       {"method", options_.method},
                       {"rows", rowCount_},
                       {"repeat", options_.repeat},
                       {"simulate", options_.simulate}});
    if (out_.outputError() != 0)
        return Outcome::outputClosed;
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
        if (bridge_->refusal())
            return Outcome::refused;
        out_.checkOutput();
        if (out_.outputError() != 0)
            return Outcome::outputClosed;
        if (bridge_->finished())
            return Outcome::done;
        if (lastStep_ && lastStep_->moved && s.pumpBusy.load() != 0 &&
            Clock::now() - lastStep_->at >
                std::chrono::duration<double, std::milli>(lastStep_->expectedMoveMs * 2.0 +
                                                          streams_.moveMarginS * 1000.0))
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
                        out_.json(Json{{"event", "waiting"}, {"row", waiting + 1}});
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
    summaryWritten_ = true;
    if (bridge_)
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
        Json object{{"event", "summary"}, {"exit", exitCode}};
        if (exitCode != runExit::ok) {
            std::string error = out_.failureText();
            if (error.empty())
                error = exitCode > 128
                            ? std::string("stopped by a signal: ") + strsignal(exitCode - 128)
                            : "the run failed";
            object["error"] = error;
        }
        object["steps"] = totals_.steps;
        object["passes"] = totals_.passes;
        object["aspirated_ul"] = jsonFigure(totals_.aspiratedUl);
        object["dispensed_ul"] = jsonFigure(totals_.dispensedUl);
        object["washed_ul"] = jsonFigure(totals_.washedUl);
        object["valve_moves"] = totals_.valveMoves;
        object["elapsed_s"] = jsonFigure(elapsed);
        if (exitCode != runExit::ok && lastStep_)
            object["stopped_on_row"] = lastStep_->row + 1;
        if (pump) {
            object["pump_counts"] = pump->positionCounts;
            object["pump_ul"] = jsonFigure(pumpUl);
        }
        if (valve)
            object["valve_position"] = valveText;
        out_.json(object);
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
    const int exitCode = runSteps();
    // A script reads the last line: it is the summary, whatever ended the run.
    if (out_.asJson() && !summaryWritten_)
        summary(exitCode);
    return exitCode;
}

int RunSession::runSteps() {
    if (const int refused = setUp(); refused != runExit::ok)
        return refused;

    previousBridge_ = &ui();
    bridge_ = std::make_unique<ConsoleBridge>(
        options_.repeat, options_.simulate ? options_.speed : 1.0, eventRows_, pumpWatch_);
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
        out_.failure("plixa run: the method has pump steps and no pump port is open" +
                     (pumpChosen ? std::string() : notChosen("pump")));
        return runExit::refused;
    }
    if (hasValveRows_ && !instrumentState.valvePort.isOpen()) {
        out_.failure("plixa run: the method has valve steps and no valve port is open" +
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
        case Outcome::timeout: {
            out_.failure(errorText());
            const bool pump = bridge_->errorIndex() != 3;
            const std::string seen =
                silenceText(pump ? pumpWatch_ : valveWatch_, pump ? "pump" : "valve");
            if (!seen.empty())
                out_.error("plixa run: " + seen);
            exitCode = runExit::communication;
            break;
        }
        case Outcome::silentMove:
            out_.failure(silentMoveText());
            exitCode = runExit::communication;
            break;
        case Outcome::refused: {
            const Refusal refusal = bridge_->refusal().value_or(Refusal{});
            out_.failure("plixa run: row " + std::to_string(refusal.row + 1) +
                         " was refused: " + refusal.text);
            exitCode = runExit::refused;
            break;
        }
        case Outcome::outputClosed:
            out_.failure(std::string("plixa run: the output cannot be written (") +
                         std::strerror(out_.outputError()) + "); the method was stopped");
            exitCode = runExit::outputClosed;
            break;
        case Outcome::endOfInput:
            out_.failure("plixa run: the input ended while a row waited for an event");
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
    const ParseResult parsed = parseRunOptions(args, options);
    if (parsed.outcome == ParseOutcome::refused &&
        std::find(args.begin(), args.end(), "--json") != args.end())
        std::fprintf(streams.out, "%s\n",
                     Json{{"event", "summary"},
                          {"exit", runExit::refused},
                          {"error", "plixa run: " + parsed.error}}
                         .dump(-1, ' ', false, Json::error_handler_t::replace)
                         .c_str());
    if (const int code =
            finishParse(runCommandSpec(), parsed, streams.out, streams.err, runExit::refused);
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

#include "cli/run_session.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <thread>

#include "app/instrument_state.h"
#include "app/settings.h"
#include "cli/timeline_svg.h"
#include "cli/utf8_path.h"
#include "comm/error_window.h"
#include "comm/serial_port.h"
#include "comm/traffic_log.h"
#include "method/method_file.h"
#include "method/method_step.h"
#include "method/method_table.h"
#include "platform/pseudo_terminal.h"
#include "pump/calibration.h"
#include "pump/pump_commands.h"

namespace plixa::runcli {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int baud9600 = 6;
constexpr int simulatedPumpPort = 0;   // COM1
constexpr int simulatedValvePort = 1;  // COM2

// Hang guards only: every one is far beyond what a working bench needs.
constexpr auto initLimit = std::chrono::seconds(120);
constexpr auto drainLimit = std::chrono::seconds(5);
constexpr auto settleLimit = std::chrono::seconds(30);

std::string portName(int index) {
    if (index < 0 || index >= portCount)
        return {};
    return std::string(textView(portNames[static_cast<std::size_t>(index)]));
}

}  // namespace

std::string RunSession::errorText() const {
    const int index = bridge_ ? bridge_->errorIndex() : -1;
    const std::size_t slot =
        index >= 0 && index < errorMessageCount ? static_cast<std::size_t>(index) : 0;
    return std::string(textView(errorMessages[slot]));
}

// Without the model's figures every pump step would come to no motor counts and be dropped
// without a word: a run that moves nothing is refused instead.
std::string unknownPumpRefusal(bool hasPumpRows) {
    const InstrumentConfig& config = instrumentState.config;
    const int model = config.pumpModel.load();
    const int gearbox = config.gearbox.load();
    if (!hasPumpRows || (instrumentState.countsPerUl.load() > 0.0 && model >= 0 &&
                         model < pumpModelCount && gearbox >= 0 && gearbox < gearboxCount))
        return {};
    const bool modelKnown = model >= 0 && model < pumpModelCount;
    return "plixa run: setup.txt names " +
           (modelKnown ? "gearbox " + std::to_string(gearbox) + " (the gearboxes are 0 to " +
                             std::to_string(gearboxCount - 1) + ")"
                       : "pump model " + std::to_string(model) + " (the models are 0 to " +
                             std::to_string(pumpModelCount - 1) + ")") +
           ", so the method's pump steps cannot be turned into motor counts; choose the pump in "
           "Utility, Setup";
}

bool RunSession::refuseUnknownPump() {
    const std::string refusal = unknownPumpRefusal(hasPumpRows_);
    if (refusal.empty())
        return false;
    out_.failure(refusal);
    return true;
}

// What came from an instrument that fell silent, "" when nothing tells more than the box.
std::string RunSession::silenceText(const PortWatch& watch, const char* which) const {
    const std::int64_t hungUp = watch.hungUpMs.load();
    const std::int64_t back = watch.backMs.load();
    if (hungUp != 0 && back < hungUp)
        return std::string("the ") + which + " port hung up at " + clockTimeMs(hungUp) +
               " and has not come back";
    // Noise is no reply: its bytes would pass for the instrument's last word.
    if (std::string noise = garbledLineText(watch, which); !noise.empty())
        return noise;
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
    if (const std::string noise = garbledLineText(pumpWatch_, "pump"); !noise.empty())
        return head + noise;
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
    std::filesystem::path method = utf8Path(options_.method);
    if (method.is_relative() && !ec)
        method = startFolder_ / method;
    if (!options_.folder.empty()) {
        std::string why;
        if (!enterFolder(options_.folder, why)) {
            out_.failure("plixa run: cannot use the folder " + options_.folder + ": " + why);
            return runExit::refused;
        }
        changedFolder_ = true;
    }
    loadSettings();
    calibrate(instrumentState.config.useMeasuredUlPerRev.load());

    MethodFileProblem problem;
    rowCount_ = loadMethodFile(utf8Name(method), &problem);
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
        hasTwoPositionRows_ = hasTwoPositionRows_ || step.stepAction == StepAction::twoPosValve;
        hasMultiPositionRows_ = hasMultiPositionRows_ || step.stepAction == StepAction::multiValve;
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
        std::filesystem::path log = utf8Path(options_.log);
        if (log.is_relative() && options_.log != "-")
            log = startFolder_ / log;
        std::string why;
        if (!trafficLog().open(utf8Name(log), why, options_.logLimitMb * TrafficLog::megabyte)) {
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
    // The simulator's links are found through the port map; an in-process bench (where there
    // are no pseudo-terminals) is found without one.
    if (pseudoTerminalsAvailable())
        portDir_ = std::make_unique<EnvironmentScope>("PLIXA_PORT_DIR", portFolder_);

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
    // The valve the method's rows drive: a two-position row sent to a multi-position valve is
    // refused by it, and the rehearsal would prove nothing.
    if (hasTwoPositionRows_ && !hasMultiPositionRows_)
        sim.valveKind = SimValveKind::twoPosition;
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
            out_.error(openFailureText(port.failure, reason));
            recordOpenFailure(port.slot, port.failure, reason);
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
        if (pendingSignal() != 0) {
            instrumentState.initializing.store(0);
            stoppedBy_ = pendingSignal();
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
        const double startS = std::chrono::duration<double>(step.at - runStart_).count();
        if (!timeline_.steps.empty())
            timeline_.steps.back().endS = startS;
        timeline_.steps.push_back(TimelineStep{step.pass, step.row + 1, startS, startS});
        if (moveOpen_)
            timeline_.pumpMoves.back().endS = startS;
        moveOpen_ = step.moved;
        if (step.moved)
            timeline_.pumpMoves.push_back(
                TimelinePumpMove{step.action == StepAction::aspirate   ? TimelineMotion::aspirate
                                 : step.action == StepAction::dispense ? TimelineMotion::dispense
                                                                       : TimelineMotion::wash,
                                 step.row + 1, startS, startS, step.volumeUl});
        if (step.action == StepAction::multiValve || step.action == StepAction::twoPosValve) {
            timeline_.twoPositionValve =
                timeline_.twoPositionValve || step.action == StepAction::twoPosValve;
            timeline_.valvePoints.push_back(
                TimelineValvePoint{startS, std::max<int>(1, step.valvePosition)});
        }
        for (TimelineEventWait& wait : timeline_.eventWaits)
            if (wait.releasedS < 0 && wait.row == step.row + 1)
                wait.releasedS = startS;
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
        if (out_.progress())
            out_.step(step, std::chrono::duration<double>(step.at - runStart_).count());
    }
}

// Enter pressed before a row waits counts for nothing, as the Event button refuses a press
// while the step before is still moving.
void RunSession::discardTypedAhead() {
    pendingLine_.clear();
    discardInput(streams_.in);
}

// Reads what the operator typed; true once a whole line (Enter) is in.
bool RunSession::readEnter(int timeoutMs, bool& endOfInput) {
    endOfInput = false;
    if (streams_.in < 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs));
        return false;
    }
    return readLine(streams_.in, timeoutMs, pendingLine_, endOfInput);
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
    if (bench_)
        timeline_.valvePoints.push_back(TimelineValvePoint{0.0, bench_->valveState().position});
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
        if (pendingSignal() != 0) {
            stoppedBy_ = pendingSignal();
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
        watchTimeline();
        if (waiting >= 0 && id != lastHoldId_) {
            lastHoldId_ = id;
            timeline_.eventWaits.push_back(TimelineEventWait{
                totals_.passes + (waiting == 0 ? 1 : 0), waiting + 1, sinceRunStart(), -1.0});
        }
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
    const int signalsBefore = signalCount();
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline && signalCount() == signalsBefore) {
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
    while (Clock::now() < deadline && signalCount() == 0 &&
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

    SummaryFigures figures;
    figures.exitCode = exitCode;
    figures.elapsedS = elapsed;
    if (exitCode != runExit::ok && lastStep_)
        figures.stoppedOnRow = lastStep_->row + 1;
    if (pump) {
        figures.pumpCounts = pump->positionCounts;
        figures.pumpUl = pumpUl;
    }
    if (valve) {
        figures.valvePosition = valveText;
        figures.simulatedValve = twoPosition ? "two-position" : "multi-position";
    }
    out_.summary(totals_, figures);
}

double RunSession::sinceRunStart() const {
    return std::chrono::duration<double>(Clock::now() - runStart_).count();
}

void RunSession::watchTimeline() {
    if (moveOpen_ && instrumentState.pumpBusy.load() == 0) {
        timeline_.pumpMoves.back().endS = sinceRunStart();
        moveOpen_ = false;
    }
}

// Whatever ended the run: after a failure the picture shows how far it came.
int RunSession::writePlot(int exitCode) {
    if (options_.plot.empty() || !runStarted_)
        return exitCode;
    handleNotices();
    watchTimeline();
    const double endS = sinceRunStart();
    Timeline& t = timeline_;
    const InstrumentConfig& config = instrumentState.config;
    const int model = config.pumpModel.load();
    const int gearbox = config.gearbox.load();
    t.methodName = utf8Name(utf8Path(options_.method).stem());
    if (model >= 0 && model < pumpModelCount)
        t.pumpModel = textView(pumpModelNames[static_cast<std::size_t>(model)]);
    if (gearbox >= 0 && gearbox < gearboxCount)
        t.gearbox = textView(gearboxNames[static_cast<std::size_t>(gearbox)]);
    t.durationS = endS;
    if (bench_) {
        t.valvePositions = bench_->options().valvePositions;
        t.twoPositionValve = bench_->options().valveKind == SimValveKind::twoPosition;
    }
    if (!t.steps.empty())
        t.steps.back().endS = endS;
    if (moveOpen_)
        t.pumpMoves.back().endS = endS;
    for (TimelineEventWait& wait : t.eventWaits)
        if (wait.releasedS < 0)
            wait.releasedS = endS;
    std::filesystem::path plot = utf8Path(options_.plot);
    if (plot.is_relative() && options_.plot != "-")
        plot = startFolder_ / plot;
    std::string why;
    if (writeTimelineSvg(t, utf8Name(plot), why))
        return exitCode;
    out_.failure("plixa run: cannot write the plot " + options_.plot + ": " + why);
    return exitCode == runExit::ok ? runExit::failed : exitCode;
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
    portDir_.reset();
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
        const std::string folder = utf8Name(std::filesystem::current_path(ec));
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
    exitCode = writePlot(exitCode);
    summary(exitCode);
    return exitCode;
}

}  // namespace plixa::runcli

#include "cli/dry_run.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string_view>

#include "app/instrument_state.h"
#include "app/settings.h"
#include "app/window_messages.h"
#include "cli/run_session.h"
#include "cli/run_signals.h"
#include "cli/utf8_path.h"
#include "comm/error_window.h"
#include "comm/io_worker.h"
#include "method/method_file.h"
#include "method/method_line.h"
#include "method/method_table.h"
#include "pump/calibration.h"
#include "sim/sim_virtual_bench.h"

namespace plixa {

namespace {

// The handles `plixa run` gives the windows it stands in for.
constexpr WindowHandle dryMainWindow = 1;
constexpr WindowHandle dryMethodWindow = 2;
constexpr WindowHandle dryInitWindow = 3;

// Only compared with each other in setUp, to tell whether pump and valve would share a port.
constexpr int lentPumpPort = 0;   // COM1
constexpr int lentValvePort = 1;  // COM2

// The worker's tick must never be 0 on a cycle: that means "no previous cycle" to it.
constexpr std::uint32_t tickBase = 1000;
// Hang guards in bench time, as far beyond a working bench as `plixa run`'s own.
constexpr std::int64_t initLimitMs = 120'000;
constexpr std::int64_t settleLimitMs = 35'000;
// Marks that no step is open in runMethod; it can't be a real index into the steps.
constexpr std::size_t noStep = SIZE_MAX;

// Stands in for the windows: the Repeat box, the step list, the Init window's progress, and
// message boxes, which become messages as in `plixa run`.
class DryBridge final : public UiBridge {
  public:
    // Keeps only the first time-out, as an index into errorMessages: pump (1) gives 2, valve (2)
    // gives 3, anything else 0. Clearing initializing also ends the loop in initialize, which then
    // finds the error through failed().
    void postUser(WindowHandle window, int code, std::intptr_t arg) override {
        if (window == dryMainWindow && code == mainCode::replyTimeout && errorIndex < 0) {
            errorIndex = arg == 1 ? 2 : arg == 2 ? 3 : 0;
            instrumentState.initializing.store(0);
            instrumentState.pumpQueue.clear();
        }
    }
    void postCommand(WindowHandle window, int id) override {
        if (window == dryInitWindow && id == idCancel)
            windowRegistry.initWindow.store(noWindow);
    }
    // The sender waits for this answer and runs on the same thread as the dry run, so it has to
    // return at once.
    std::intptr_t sendUser(WindowHandle, int, std::intptr_t) override { return 1; }
    // The Repeat box is answered from the same field runMethod writes, so a worker that asks the
    // window and one that reads the shared state see the same value.
    int sendControl(WindowHandle window, int controlId, ControlRequest request,
                    int value) override {
        if (window != dryMethodWindow)
            return 0;
        if (controlId == methodRepeatCheckId && request == ControlRequest::getCheck)
            return instrumentState.methodRepeatChecked.load();
        if (controlId == methodStepListId) {
            if (request == ControlRequest::getSelection)
                return selection;
            if (request == ControlRequest::setSelection)
                selection = value;
        }
        return 0;
    }
    // Nobody is there to choose, so a box with more than an OK button is answered with cancel. The
    // texts wait here until run() puts them into the result.
    MessageAnswer messageBox(WindowHandle, std::string_view text, std::string_view caption,
                             MessageButtons buttons) override {
        messages.push_back("plixa run: " + (caption.empty()
                                                ? std::string(text)
                                                : std::string(caption) + ": " + std::string(text)));
        return buttons == MessageButtons::ok ? MessageAnswer::ok : MessageAnswer::cancel;
    }
    FileDialogResult fileDialog(const FileDialogRequest&) override { return {}; }

    int errorIndex = -1;
    int selection = -1;
    std::vector<std::string> messages;
};

// Strips trailing spaces only; a text of nothing but spaces becomes empty.
std::string rightTrimmed(std::string_view text) {
    const std::size_t end = text.find_last_not_of(' ');
    return std::string(end == std::string_view::npos ? std::string_view{}
                                                     : text.substr(0, end + 1));
}

// The actions whose volume counts as pump travel. runMethod also checks pumpBusy, since such a row
// may start without a move.
bool movesPump(StepAction action) {
    return action == StepAction::aspirate || action == StepAction::dispense ||
           action == StepAction::wash;
}

bool movesValve(StepAction action) {
    return action == StepAction::multiValve || action == StepAction::twoPosValve;
}

// The run-time part of the shared state as a fresh process has it, so that one dry run after
// another predicts the same.
void freshRunState() {
    // Leaves the configuration and the port handles alone: setUp fills those afterwards. A
    // leftover event signal or wait countdown would otherwise change the first steps of the next
    // prediction.
    InstrumentState& s = instrumentState;
    s.pumpQueue.clear();
    s.valveQueue.clear();
    s.pumpReady.store(1);
    s.valveReady.store(1);
    s.pumpBusy.store(0);
    s.pumpForward.store(0);
    s.pumpWashing.store(0);
    s.valveBusy.store(0);
    s.initializing.store(0);
    s.initLine.store(0);
    s.methodMode.store(MethodMode::none);
    s.currentStep.store(0);
    s.waitCountdownMs.store(0);
    s.eventSignalled.store(0);
    s.methodRepeatChecked.store(0);
    s.methodListSelection.store(-1);
    s.indicator.store(indicatorNone);
    s.errorMessageIndex.store(0);
}

class DryRun {
  public:
    // Keeps references to both arguments, so they must outlive this object.
    DryRun(const DryRunOptions& options, DryRunResult& result) : options_(options), r_(result) {}
    // Puts the shared state back on every way out, including an early return from setUp.
    ~DryRun() { cleanUp(); }
    // A copy would restore the same process-wide state a second time.
    DryRun(const DryRun&) = delete;
    DryRun& operator=(const DryRun&) = delete;

    void run();

  private:
    // False, with a message and exit code 2, when the folder, the method file, the pump or a
    // missing valve port rules the run out.
    bool setUp();
    // One worker cycle at bench time nowMs_, with the instruments brought up to it first and
    // taking in what the cycle wrote; then the clock moves on a cycle.
    void cycle();
    double sinceStart() const { return static_cast<double>(nowMs_ - startMs_) / 1000.0; }
    bool failed();
    bool initialize();
    void runMethod();
    void settle();
    void finish();
    void cleanUp();
    void sampleValve();

    const DryRunOptions& options_;
    DryRunResult& r_;

    std::filesystem::path startFolder_;
    bool changedFolder_ = false;
    UiBridge* previousBridge_ = nullptr;
    bool bridgeInstalled_ = false;
    DryBridge bridge_;
    // Members are destroyed in reverse order, so both devices go before the bench that opened
    // them.
    std::unique_ptr<SimVirtualBench> bench_;
    std::unique_ptr<SerialDevice> pumpDevice_;
    std::unique_ptr<SerialDevice> valveDevice_;
    IoWorker worker_;
    bool cleaned_ = false;

    // One entry per method row, indexed by the 0-based row number.
    std::vector<bool> eventRows_;
    bool hasPumpRows_ = false;
    bool hasValveRows_ = false;
    // The bench time of the next cycle. It already runs during initialization; startMs_ is its
    // value at Run, so initialization is not part of the reported times.
    std::int64_t nowMs_ = 0;
    std::int64_t startMs_ = 0;
    std::int64_t limitMs_ = 0;
    int lastValvePosition_ = 0;
};

void DryRun::cycle() {
    // The instruments must reach this moment before the worker looks at them, and must take what
    // it wrote before the clock moves on. At bench time 0 the worker gets tick 1000.
    bench_->advanceTo(nowMs_);
    worker_.cycle(static_cast<std::uint32_t>(tickBase + static_cast<std::uint64_t>(nowMs_)));
    bench_->takeInput();
    ++r_.cycles;
    nowMs_ += workerPeriodMs;
}

// Adds its message on each call that finds an error, so a caller has to stop at the first true. An
// index outside the table falls back to entry 0.
bool DryRun::failed() {
    if (bridge_.errorIndex < 0)
        return false;
    const auto slot =
        static_cast<std::size_t>(bridge_.errorIndex < errorMessageCount ? bridge_.errorIndex : 0);
    r_.messages.emplace_back(textView(errorMessages[slot]));
    r_.exitCode = 3;
    return true;
}

bool DryRun::setUp() {
    std::error_code ec;
    // Taken before the folder changes: a relative method path counts from where the command was
    // started, not from the settings folder, and cleanUp returns here.
    startFolder_ = std::filesystem::current_path(ec);
    std::filesystem::path method = utf8Path(options_.method);
    if (method.is_relative() && !ec)
        method = startFolder_ / method;
    if (!options_.folder.empty()) {
        std::string why;
        if (!runcli::enterFolder(options_.folder, why)) {
            r_.messages.push_back("plixa run: cannot use the folder " + options_.folder + ": " +
                                  why);
            r_.exitCode = 2;
            return false;
        }
        changedFolder_ = true;
    }
    // loadSettings reads setup.txt from the working directory, so it has to come after
    // enterFolder; calibrate then works from the loaded values.
    freshRunState();
    loadSettings();
    calibrate(instrumentState.config.useMeasuredUlPerRev.load());
    const InstrumentConfig& config = instrumentState.config;
    const int model = config.pumpModel.load();
    const int gear = config.gearbox.load();
    // A model number outside the table leaves the name and the volume per revolution at the
    // result's defaults instead of reading past the arrays.
    if (model >= 0 && model < pumpModelCount) {
        const auto index = static_cast<std::size_t>(model);
        r_.pumpModel = textView(pumpModelNames[index]);
        r_.ulPerRev = config.useMeasuredUlPerRev.load() != 0
                          ? static_cast<double>(config.measuredUlPerRev[index].load())
                          : static_cast<double>(nominalUlPerRev[index]);
    }
    if (gear >= 0 && gear < gearboxCount)
        r_.gearbox = textView(gearboxNames[static_cast<std::size_t>(gear)]);
    r_.countsPerUl = instrumentState.countsPerUl.load();

    MethodFileProblem problem;
    r_.rows = loadMethodFile(utf8Name(method), &problem);
    if (r_.rows <= 0) {
        r_.messages.emplace_back("There was a problem with this file");
        r_.messages.push_back("plixa run: " + options_.method + ": " +
                              describeMethodFileProblem(problem));
        r_.exitCode = 2;
        return false;
    }
    // Decoding writes into the shared methodStep, so this pass over the rows notes what each one
    // needs and the step is cleared afterwards. Otherwise the last row would still be there when
    // the run starts.
    for (int row = 0; row < r_.rows; ++row) {
        decodeRow(row);
        const MethodStep& step = instrumentState.methodStep;
        eventRows_.push_back(step.stepWaitsForEvent != 0);
        hasPumpRows_ = hasPumpRows_ || movesPump(step.stepAction);
        hasValveRows_ = hasValveRows_ || movesValve(step.stepAction);
    }
    instrumentState.methodStep = MethodStep{};
    // An empty text means no refusal. The method's rows must be decoded first, because the answer
    // depends on whether any of them moves the pump.
    if (const std::string refusal = runcli::unknownPumpRefusal(hasPumpRows_); !refusal.empty()) {
        r_.messages.push_back(refusal);
        r_.exitCode = 2;
        return false;
    }

    // The earlier bridge is saved before it is replaced, and the flag tells cleanUp that there is
    // something to put back.
    previousBridge_ = &ui();
    installUiBridge(&bridge_);
    bridgeInstalled_ = true;
    windowRegistry.mainWindow.store(dryMainWindow);

    // The instruments stand where a rehearsal puts them: on the ports setup.txt names, or on
    // lent ones; one port named for both leaves the valve out.
    InstrumentConfig& c = instrumentState.config;
    // An index of -1 means setup.txt names no port. The lent port counts in the comparison below:
    // with no pump port named and the valve on index 0, both come to 0 and the valve is left out.
    const int pumpIndex = c.pumpPortIndex.load() == -1 ? lentPumpPort : c.pumpPortIndex.load();
    const int valveIndex = c.valvePortIndex.load() == -1 ? lentValvePort : c.valvePortIndex.load();
    bench_ = std::make_unique<SimVirtualBench>();
    pumpDevice_ = bench_->openPumpPort();
    instrumentState.pumpPort.handle.store(pumpDevice_.get());
    if (valveIndex != pumpIndex) {
        valveDevice_ = bench_->openValvePort();
        instrumentState.valvePort.handle.store(valveDevice_.get());
    }
    // Checked on the handle, so it also catches a valve dropped because it shares the pump's port.
    if (hasValveRows_ && !instrumentState.valvePort.isOpen()) {
        r_.messages.emplace_back("plixa run: the method has valve steps and no valve port is open");
        r_.exitCode = 2;
        return false;
    }
    return true;
}

bool DryRun::initialize() {
    // A carriage return goes to each port, and the bench takes it in before the first cycle runs.
    writePortByte(instrumentState.pumpPort.get(), 13);
    writePortByte(instrumentState.valvePort.get(), 13);
    bench_->takeInput();
    windowRegistry.initWindow.store(dryInitWindow);
    instrumentState.initLine.store(0);
    instrumentState.initializing.store(1);
    // Bench time, not real time; the wait for the pump's resident program below shares this
    // deadline.
    const std::int64_t deadline = nowMs_ + initLimitMs;
    while (instrumentState.initializing.load() != 0) {
        if (failed())
            return false;
        if (nowMs_ > deadline) {
            r_.messages.emplace_back("plixa run: the pump initialization did not finish");
            r_.exitCode = 3;
            return false;
        }
        cycle();
    }
    // A time-out clears initializing, so the loop can end through its own condition with an error
    // pending; without this check that would pass for success.
    if (failed())
        return false;
    // As a rehearsal: the resident program runs, then four cycles go by before the method.
    while (!bench_->pumpState().programRunning && nowMs_ <= deadline)
        cycle();
    for (int i = 0; i < 4; ++i)
        cycle();
    return true;
}

void DryRun::sampleValve() {
    // Without a valve the timeline gets no valve points at all.
    if (!valveDevice_)
        return;
    const int position = bench_->valveState().position;
    // Adds a point only when the position changes, except that the first sample is always kept so
    // the timeline has a starting position.
    if (position != lastValvePosition_ || r_.timeline.valvePoints.empty()) {
        // The bench stands at the last cycle's time, one period before startMs_ when runMethod
        // takes its first sample; that negative time is raised to 0 below.
        const double at = static_cast<double>(bench_->nowMs() - startMs_) / 1000.0;
        r_.timeline.valvePoints.push_back(TimelineValvePoint{std::max(0.0, at), position});
        lastValvePosition_ = position;
    }
}

// The runner's decision each cycle is read back from the state it acted on: the lamp code is
// worked out from exactly that state just before the runner runs, and the row it started is
// in currentStep.
void DryRun::runMethod() {
    InstrumentState& s = instrumentState;
    // As Method, Open, the Method window's first refresh, then Run.
    setMethodMode(MethodMode::idle);
    s.methodRowCount.store(r_.rows);
    windowRegistry.methodWindow.store(dryMethodWindow);
    setMethodMode(MethodMode::idle);
    // Checked until the first step starts; from then on each step sets it from the passes still to
    // run.
    s.methodRepeatChecked.store(1);
    setMethodMode(MethodMode::active);
    startMs_ = nowMs_;
    sampleValve();

    const int rows = r_.rows;
    // Before the first step, so that the next row works out as 0.
    int lastStep = -1;
    int passes = 0;
    bool press = false;
    std::int64_t pressAtMs = 0;
    int heldRow = -1;
    std::int64_t heldAtMs = 0;
    std::size_t open = noStep;  // the step whose motion or wait runs
    const auto eventDelayMs =
        static_cast<std::int64_t>(std::llround(std::max(0.0, options_.eventDelayS) * 1000.0));

    for (;;) {
        if (failed())
            return;
        // Counts bench time since Run, so a method that repeats or waits too long ends with exit
        // code 1 however fast the computer is.
        if (nowMs_ - startMs_ > limitMs_) {
            r_.messages.emplace_back("plixa run: the method had not ended after " +
                                     formatElapsed(static_cast<double>(limitMs_) / 1000.0) +
                                     " of bench time");
            r_.exitCode = 1;
            return;
        }
        // The Event button, pressed by an operator a while after the row began to wait; it
        // refuses a press while pump or valve is busy.
        bool pressed = false;
        // A press that falls due while pump or valve is busy stays pending and is tried again each
        // cycle. pressed covers only this cycle, in which the held row may start.
        if (press && nowMs_ > pressAtMs && s.pumpBusy.load() == 0 && s.valveBusy.load() == 0) {
            s.eventSignalled.store(1);
            pressed = true;
            press = false;
        }
        // Read before cycle(), which moves the clock on, so that everything seen below carries the
        // time of the cycle that caused it.
        const double at = sinceStart();
        cycle();
        sampleValve();

        const int now = s.currentStep.load();
        // The lamp shows the state before the runner acted and currentStep the state after it;
        // together they tell what it decided.
        const bool ready = s.indicator.load() == indicatorReady;
        bool predicted = false;
        bool finished = false;
        int held = -1;
        if (lastStep < rows && ready) {
            // With three rows and lastStep 2, the next row is 0 while Repeat is checked;
            // unchecked, the method is finished. An event row without a press is held instead.
            const bool onLast = lastStep == rows - 1;
            const int next = onLast ? 0 : lastStep + 1;
            if (onLast && s.methodRepeatChecked.load() == 0)
                finished = true;
            else if (eventRows_[static_cast<std::size_t>(next)] && !pressed)
                held = next;
            else
                predicted = true;
        }
        // A negative motionEndS marks a pump move still under way. The motion ends when the pump
        // goes idle, the step only when the lamp shows ready, so a wait after the move lies
        // between the two.
        if (open != noStep && r_.steps[open].motionEndS < 0 && s.pumpBusy.load() == 0)
            r_.steps[open].motionEndS = at;
        // Closes the old step before a new one is opened further down, so a step that follows at
        // once starts at exactly the time the last one ended.
        if (open != noStep && ready) {
            r_.steps[open].endS = at;
            open = noStep;
        }
        if (finished) {
            // Provisional: settle raises it if the instruments come to rest later.
            r_.durationS = at;
            return;
        }
        // A hold lasts many cycles, and comparing with heldRow gives it one event and one press.
        // The clock has already moved on, hence the period taken off: a hold seen in the cycle at
        // 5000 ms with a 2 s delay is released in the first free cycle after 7000 ms.
        if (held >= 0 && heldRow != held) {
            heldRow = held;
            heldAtMs = nowMs_ - workerPeriodMs;
            press = true;
            pressAtMs = heldAtMs + eventDelayMs;
            // The pass is counted only when row 0 starts, so a hold on row 0 after one full pass
            // already belongs to pass 2. The release time is filled in when the row starts.
            r_.events.push_back(DryRunEvent{passes + (held == 0 ? 1 : 0), held, at, 0.0});
        }
        // Consecutive steps differ in row except in a one-row method, which repeats its row.
        const bool started = now >= 0 && (now != lastStep || (predicted && rows == 1));
        lastStep = now;
        if (!started)
            continue;
        if (now == 0)
            ++passes;
        // With repeat 2 the box stays checked through pass 1 and is cleared when row 0 starts pass
        // 2, so the runner stops after that pass's last row.
        s.methodRepeatChecked.store(passes < options_.repeat ? 1 : 0);

        const MethodStep& step = s.methodStep;
        DryRunStep out;
        out.pass = passes;
        out.row = now;
        out.action = step.stepAction;
        out.actionText = textView(methodTable[static_cast<std::size_t>(now)].actionText);
        out.line = rightTrimmed(textView(formatMethodLine(now)));
        out.startS = at;
        out.motionEndS = -1.0;
        // A pump row that leaves the pump idle moved nothing: its volume is recorded as 0, which
        // keeps it out of the totals and the timeline's pump moves, and its motion ends where it
        // starts.
        const bool moved = movesPump(step.stepAction) && s.pumpBusy.load() != 0;
        out.volumeUl = moved ? step.stepVolume : 0.0;
        if (!moved)
            out.motionEndS = at;
        // The latest event is the one for this hold. Clearing heldRow lets the same row be held
        // again in the next pass.
        if (heldRow == now) {
            out.waitedForEvent = true;
            r_.events.back().releasedS = at;
            heldRow = -1;
        }
        if (moved) {
            if (step.stepAction == StepAction::aspirate)
                r_.aspiratedUl += out.volumeUl;
            else if (step.stepAction == StepAction::dispense)
                r_.dispensedUl += out.volumeUl;
            else
                r_.washedUl += out.volumeUl;
        }
        if (movesValve(step.stepAction))
            ++r_.valveMoves;
        r_.passes = passes;
        r_.steps.push_back(std::move(out));
        // An index rather than a pointer, because the vector may move its elements as it grows.
        open = r_.steps.size() - 1;
    }
}

// Every queued line out and answered, then the instruments at rest with the last valve line
// read: what a rehearsal waits for before it reports.
void DryRun::settle() {
    const std::int64_t deadline = nowMs_ + settleLimitMs;
    // One line for the carriage return sent in initialize and one for each valve step: two valve
    // steps wait for three lines.
    const std::uint64_t valveLines =
        (valveDevice_ ? 1u : 0u) + static_cast<std::uint64_t>(r_.valveMoves);
    const auto atRest = [&] {
        InstrumentState& s = instrumentState;
        // Empty queues alone are not enough, since the last line sent may still be turning the
        // pump or the valve.
        if (!(s.pumpQueue.empty() && s.valveQueue.empty() && s.pumpReady.load() != 0))
            return false;
        const SimValveState valve = bench_->valveState();
        return !bench_->pumpState().moving && !valve.moving && valve.linesTotal >= valveLines;
    };
    // Running into the deadline is not an error here; the result is then reported as it stands.
    while (!atRest() && nowMs_ < deadline) {
        cycle();
        sampleValve();
    }
    // The bench stands where the last cycle left it: at rest since then, to the cycle.
    r_.durationS = std::max(r_.durationS, static_cast<double>(bench_->nowMs() - startMs_) / 1000.0);
}

void DryRun::finish() {
    const SimPumpState pump = bench_->pumpState();
    r_.pumpCounts = pump.positionCounts;
    // Guards the division when no calibration gives counts per microlitre.
    r_.pumpUl =
        r_.countsPerUl > 0.0 ? static_cast<double>(pump.positionCounts) / r_.countsPerUl : 0.0;
    r_.pumpLines = pump.lines;
    if (valveDevice_) {
        const SimValveState valve = bench_->valveState();
        r_.valvePosition = std::to_string(valve.position);
        r_.valveLines = valve.lines;
    }
    // A step left open ends with the run. The step's end comes first, because a motion still
    // marked as running takes its end from it.
    for (DryRunStep& step : r_.steps) {
        if (step.endS < step.startS)
            step.endS = r_.durationS;
        if (step.motionEndS < 0)
            step.motionEndS = step.endS;
    }

    Timeline& t = r_.timeline;
    t.methodName = utf8Name(utf8Path(options_.method).stem());
    t.pumpModel = r_.pumpModel;
    t.gearbox = r_.gearbox;
    t.durationS = r_.durationS;
    t.valvePositions = bench_->options().valvePositions;
    t.twoPositionValve = bench_->options().valveKind == SimValveKind::twoPosition;
    // Rows are 0-based in the result and 1-based in the timeline, as the operator counts them.
    for (const DryRunStep& step : r_.steps) {
        t.steps.push_back(TimelineStep{step.pass, step.row + 1, step.startS, step.endS});
        // Valve steps and pump rows that did not move carry volume 0 and get no pump bar.
        if (step.volumeUl > 0.0) {
            const TimelineMotion motion =
                step.action == StepAction::aspirate   ? TimelineMotion::aspirate
                : step.action == StepAction::dispense ? TimelineMotion::dispense
                                                      : TimelineMotion::wash;
            t.pumpMoves.push_back(TimelinePumpMove{motion, step.row + 1, step.startS,
                                                   step.motionEndS, step.volumeUl});
        }
    }
    for (const DryRunEvent& event : r_.events)
        t.eventWaits.push_back(
            TimelineEventWait{event.pass, event.row + 1, event.reachedS, event.releasedS});
}

void DryRun::cleanUp() {
    if (cleaned_)
        return;
    cleaned_ = true;
    // Runs before the members are destroyed, so the shared state never points at a device that is
    // gone; the same holds for the bridge put back below.
    instrumentState.pumpPort.handle.store(nullptr);
    instrumentState.valvePort.handle.store(nullptr);
    windowRegistry.methodWindow.store(noWindow);
    windowRegistry.initWindow.store(noWindow);
    windowRegistry.mainWindow.store(noWindow);
    instrumentState.methodMode.store(MethodMode::none);
    if (bridgeInstalled_)
        installUiBridge(previousBridge_);
    if (changedFolder_) {
        // The overload with an error code does not throw, which matters because the destructor
        // calls this.
        std::error_code ignored;
        std::filesystem::current_path(startFolder_, ignored);
    }
}

void DryRun::run() {
    r_.method = options_.method;
    r_.repeat = options_.repeat;
    limitMs_ = static_cast<std::int64_t>(options_.limitS * 1000.0);
    if (!setUp())
        return;
    if (initialize()) {
        runMethod();
        // runMethod reports trouble only through the exit code. After a failure the steps so far
        // stay in the result, but without the closing figures or a timeline.
        if (r_.exitCode == 0) {
            settle();
            finish();
        }
    }
    // Box texts go ahead of the messages the dry run added itself.
    r_.messages.insert(r_.messages.begin(), bridge_.messages.begin(), bridge_.messages.end());
}

// Method files hold 8-bit text; taken as Latin-1 it is always valid UTF-8 in the output.
std::string utf8(std::string_view latin1) {
    std::string out;
    for (const char c : latin1) {
        // Plain char may be signed; without the cast a byte above 0x7f could be negative, pass the
        // test below and be copied unencoded.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80) {
            out += c;
        } else {
            // Two bytes carry the upper two and the lower six bits: 0xb5 becomes 0xc2 0xb5.
            out += static_cast<char>(0xc0 | (byte >> 6));
            out += static_cast<char>(0x80 | (byte & 0x3f));
        }
    }
    return out;
}

// places is a factor, not a number of digits: 1000 keeps three decimals, so 1.23456 becomes 1.235.
// NaN and infinity, which JSON cannot express, become 0.
double rounded(double value, double places = 1000.0) {
    return std::isfinite(value) ? std::round(value * places) / places : 0.0;
}

// The format must take exactly one double; a text longer than 63 characters is cut.
std::string figure(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

}  // namespace

// The run works directly on result; its destructor only restores shared state and leaves the
// result alone.
DryRunResult dryRun(const DryRunOptions& options) {
    DryRunResult result;
    DryRun run(options, result);
    run.run();
    return result;
}

std::string formatElapsed(double seconds) {
    if (!std::isfinite(seconds) || seconds < 0)
        seconds = 0;
    // Rounding to whole milliseconds comes first so that carries work: 59.9996 s gives 1:00.000,
    // not 0:60.000. 3725.5 s gives 1:02:05.500, and below an hour the hour field is left out.
    const auto ms = static_cast<long long>(std::llround(seconds * 1000.0));
    const long long h = ms / 3'600'000;
    const long long m = ms / 60'000 % 60;
    const long long s = ms / 1000 % 60;
    const long long f = ms % 1000;
    char text[48];
    if (h > 0)
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld.%03lld", h, m, s, f);
    else
        std::snprintf(text, sizeof text, "%lld:%02lld.%03lld", m, s, f);
    return text;
}

std::string dryRunText(const DryRunResult& r, bool steps) {
    std::string out;
    const auto line = [&out](const std::string& text) { out += text + "\n"; };
    if (steps) {
        line(std::string(r.repeat > 1 ? "pass  " : "") +
             "    start          end       volume uL  step");
        for (const DryRunStep& step : r.steps) {
            char head[96];
            std::snprintf(head, sizeof head, "%12s %12s %13.4f  ",
                          formatElapsed(step.startS).c_str(), formatElapsed(step.endS).c_str(),
                          step.volumeUl);
            // The pass column appears only when a repeat was asked for, matching the heading
            // above; figure takes a double, hence the format without decimals.
            std::string prefix = r.repeat > 1 ? figure("%4.0f  ", step.pass) : std::string();
            line(prefix + head + step.line);
        }
    }
    line("predicted:      " + formatElapsed(r.durationS) + " (" + figure("%.3f", r.durationS) +
         " s) for " + std::to_string(r.steps.size()) + " steps (" + std::to_string(r.passes) +
         (r.passes == 1 ? " pass)" : " passes)"));
    line("aspirated:      " + figure("%.4f", r.aspiratedUl) + " uL");
    line("dispensed:      " + figure("%.4f", r.dispensedUl) + " uL");
    line("washed:         " + figure("%.4f", r.washedUl) + " uL");
    line("valve moves:    " + std::to_string(r.valveMoves));
    std::string events = std::to_string(r.events.size());
    // Builds a count followed by the holds, such as "2: row 4 at 1:10.000, row 9 at 3:05.250";
    // without holds it is just "0". A row held in several passes is listed once for each.
    for (std::size_t i = 0; i < r.events.size(); ++i)
        events += std::string(i == 0 ? ": " : ", ") + "row " + std::to_string(r.events[i].row + 1) +
                  " at " + formatElapsed(r.events[i].reachedS);
    line("event rows:     " + events);
    line("pump position:  " + std::to_string(r.pumpCounts) + " counts (" +
         figure("%.4f", r.pumpUl) + " uL)");
    // Empty when the run had no valve, and then the line is left out rather than showing a made-up
    // position.
    if (!r.valvePosition.empty())
        line("valve position: " + r.valvePosition);
    return out;
}

// Writes one JSON object per line. With steps there is a header first, then a line for each step;
// the summary always comes last. The ordered type keeps the keys in the order written here.
std::string dryRunJson(const DryRunResult& r, bool steps) {
    using Json = nlohmann::ordered_json;
    std::string out;
    const auto emit = [&out](const Json& object) { out += object.dump() + "\n"; };
    if (steps) {
        emit(Json{{"event", "dry_run"},
                  {"method", utf8(r.method)},
                  {"rows", r.rows},
                  {"repeat", r.repeat},
                  {"pump_model", r.pumpModel},
                  {"gearbox", r.gearbox},
                  {"ul_per_rev", rounded(r.ulPerRev)}});
        for (const DryRunStep& step : r.steps)
            emit(Json{{"event", "step"},
                      {"pass", step.pass},
                      {"row", step.row + 1},
                      {"action", utf8(step.actionText)},
                      {"line", utf8(step.line)},
                      {"start_s", rounded(step.startS)},
                      {"end_s", rounded(step.endS)},
                      {"volume_ul", rounded(step.volumeUl, 10000.0)}});
    }
    Json events = Json::array();
    // released_s is still 0 for a hold that had not been released when the run stopped.
    for (const DryRunEvent& event : r.events)
        events.push_back(Json{{"pass", event.pass},
                              {"row", event.row + 1},
                              {"reached_s", rounded(event.reachedS)},
                              {"released_s", rounded(event.releasedS)}});
    Json summary{{"event", "summary"},
                 {"exit", r.exitCode},
                 {"steps", r.steps.size()},
                 {"passes", r.passes},
                 {"duration_s", rounded(r.durationS)},
                 {"aspirated_ul", rounded(r.aspiratedUl, 10000.0)},
                 {"dispensed_ul", rounded(r.dispensedUl, 10000.0)},
                 {"washed_ul", rounded(r.washedUl, 10000.0)},
                 {"valve_moves", r.valveMoves},
                 {"event_rows", r.events.size()},
                 {"events", events},
                 {"pump_counts", r.pumpCounts},
                 {"pump_ul", rounded(r.pumpUl, 10000.0)}};
    if (!r.valvePosition.empty())
        summary["valve_position"] = r.valvePosition;
    emit(summary);
    return out;
}

}  // namespace plixa

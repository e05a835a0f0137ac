#include "cli/console_bridge.h"

#include <algorithm>
#include <cmath>

#include "method/method_table.h"

namespace plixa::runcli {

MessageAnswer ConsoleBridge::messageBox(WindowHandle, std::string_view text,
                                        std::string_view caption, MessageButtons buttons) {
    // A box while the method runs refuses the step being started: the run goes no further.
    if (following_.load() && instrumentState.methodMode.load() == MethodMode::active) {
        holdMethodRun();
        std::lock_guard<std::mutex> guard(noticeLock_);
        if (!refusal_) {
            refusal_ = Refusal{instrumentState.currentStep.load(),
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

bool ConsoleBridge::pressEvent() {
    std::lock_guard<std::mutex> guard(eventLock_);
    if (instrumentState.pumpBusy.load() != 0 || instrumentState.valveBusy.load() != 0)
        return false;
    instrumentState.eventSignalled.store(1);
    ++pressesMade_;
    return true;
}

void ConsoleBridge::replyTimeout(std::intptr_t instrument) {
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

bool ConsoleBridge::takeEventPress() {
    std::lock_guard<std::mutex> guard(eventLock_);
    if (pressesMade_ == pressesTaken_ || instrumentState.eventSignalled.load() != 0)
        return false;
    pressesTaken_ = pressesMade_;
    return true;
}

void ConsoleBridge::afterRunnerStep() {
    InstrumentState& s = instrumentState;
    // Only a move turns the pump, and every move starts a step seen here: the direction last
    // seen is the one the pump had before this cycle's move.
    const int forwardBefore = forwardSeen_;
    forwardSeen_ = s.pumpForward.load();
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
    // A pump that turns travels the backlash first, at the step's rate, as the move does.
    double travelUl = step.stepVolume;
    const int forward = step.stepAction == StepAction::aspirate ? 0 : 1;
    if (forward != forwardBefore && s.config.backlashEnabled.load() != 0)
        travelUl += s.config.backlashUl.load();
    if (out.moved && step.stepFlowPerSec > 0.0)
        out.expectedMoveMs = travelUl / step.stepFlowPerSec * 1000.0 / speed_;
    // A rehearsal runs the waits at the simulator's speed too.
    if (speed_ != 1.0 && step.stepWaitMs > 0) {
        std::int32_t loaded = step.stepWaitMs;
        const auto scaled = static_cast<std::int32_t>(
            std::max(1.0, std::round(static_cast<double>(step.stepWaitMs) / speed_)));
        s.waitCountdownMs.compare_exchange_strong(loaded, scaled);
    }
    out.wall = std::chrono::system_clock::now();
    out.at = std::chrono::steady_clock::now();
    Notice notice;
    notice.step = out;
    push(std::move(notice));
}

}  // namespace plixa::runcli

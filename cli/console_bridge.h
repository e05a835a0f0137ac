#pragma once
// Stands in for every window the core reaches while `plixa run` runs a method, and follows the
// runner from the worker's side.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/instrument_state.h"
#include "app/window_messages.h"
#include "cli/watched_device.h"
#include "method/method_step.h"
#include "platform/gui/ui_bridge.h"

namespace plixa::runcli {

// Handles the runner and the worker address; nothing is drawn behind them.
constexpr WindowHandle consoleMainWindow = 1;
constexpr WindowHandle consoleMethodWindow = 2;
constexpr WindowHandle consoleInitWindow = 3;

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
    std::chrono::steady_clock::time_point at;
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
                             MessageButtons buttons) override;
    FileDialogResult fileDialog(const FileDialogRequest&) override { return {}; }

    // Command thread, after the run-state reset and before Run: from here on the runner is
    // followed.
    void follow() { following_.store(true); }

    // The Event button: refused while the pump or the valve is busy.
    bool pressEvent();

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
    void replyTimeout(std::intptr_t instrument);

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

    bool takeEventPress();

    // Worker thread, once per cycle, right after the runner.
    void afterRunnerStep();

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
    int forwardSeen_ = instrumentState.pumpForward.load();
    int stepsStarted_ = 0;
    int passesStarted_ = 0;

    std::mutex eventLock_;
    std::uint64_t pressesMade_ = 0;
    std::uint64_t pressesTaken_ = 0;

    std::mutex noticeLock_;  // guards the two below
    std::deque<Notice> notices_;
    std::optional<Refusal> refusal_;
};

}  // namespace plixa::runcli

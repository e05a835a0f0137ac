// The Method window's editor: every change is written into the current row at once and its list
// line redrawn.
#include "method/method_editor.h"

#include <cmath>
#include <cstdio>
#include <limits>

#include "app/instrument_state.h"
#include "app/window_messages.h"
#include "method/method_step.h"
#include "method/method_table.h"
#include "method/method_window.h"

namespace plixa {

namespace {

// Up to 178 characters of a box are read.
constexpr std::size_t boxTextBytes = 179;

constexpr int radioIds[] = {editctl::aspirate, editctl::dispense, editctl::wash, editctl::multiPos,
                            editctl::twoPos};

double readBox(const Dialog& window, int id) {
    Text<boxTextBytes> text{};
    window.getText(id, text);
    return readLeadingReal(textView(text));
}

void showNumber(Dialog& window, int id, const char* format, double value) {
    char text[512];
    std::snprintf(text, sizeof text, format, value);
    window.setText(id, text);
}

// Seconds typed into the wait box (at most maxStepWaitSeconds), as milliseconds.
std::int32_t waitMsFrom(double seconds) {
    const double ms = std::trunc(seconds * 1000.0);
    if (ms < static_cast<double>(std::numeric_limits<std::int32_t>::min()))
        return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(ms);
}

bool isValid(const MethodStep& step) {
    switch (step.stepAction) {
        case StepAction::aspirate:
        case StepAction::dispense:
        case StepAction::wash:
            return step.stepVolume != 0.0 && step.stepFlowPerSec != 0.0;
        case StepAction::multiValve:
        case StepAction::twoPosValve:
            return step.stepValvePosition != 0 && step.stepValveDirection != 0;
        default:
            return false;
    }
}

}  // namespace

void MethodWindow::enterEditor() {
    InstrumentState& s = instrumentState;
    const MethodMode mode = s.methodMode.load();
    if (mode == MethodMode::active) {
        ui().messageBox(handle(), "Please click on Reset before editing", "fyi",
                        MessageButtons::ok);
        return;
    }
    if (mode != MethodMode::idle)
        return;
    s.methodModified = 1;
    for (int row = s.methodRowCount.load(); row < maxMethodRows; ++row)
        clearRow(row);
    s.methodRowCount.store(maxMethodRows);
    fillList(maxMethodRows);
    setMethodMode(MethodMode::editing);
    ui().postUser(windowRegistry.mainWindow.load(), mainCode::methodExpandedHeight, 0);
    s.currentStep.store(0);
    ui().postUser(handle(), methodCode::refreshEditor, 0);
}

void MethodWindow::fillValveLists(StepAction action) {
    clearItems(editctl::position);
    clearItems(editctl::direction);
    if (action == StepAction::multiValve) {
        for (int position = 1; position <= 16; ++position) {
            char text[4];
            std::snprintf(text, sizeof text, "%d", position);
            addItem(editctl::position, text);
        }
        addItem(editctl::direction, "Short");
        addItem(editctl::direction, "CW");
        addItem(editctl::direction, "CCW");
    } else if (action == StepAction::twoPosValve) {
        addItem(editctl::position, "A");
        addItem(editctl::position, "B");
        addItem(editctl::direction, "Short");
    }
}

// Filling the boxes is not an operator change: the row keeps its texts exactly.
void MethodWindow::refreshEditor() {
    InstrumentState& s = instrumentState;
    if (s.methodMode.load() != MethodMode::editing)
        return;
    const int row = s.currentStep.load();
    if (selection(methodctl::stepList) != row)
        selectLine(row);
    decodeRow(row);
    const MethodStep& step = s.methodStep;
    filling_ = true;
    char number[16];
    std::snprintf(number, sizeof number, "%d", row + 1);
    setText(editctl::rowNumber, number);

    int checked = -1;
    switch (step.stepAction) {
        case StepAction::aspirate:
            checked = editctl::aspirate;
            break;
        case StepAction::dispense:
            checked = editctl::dispense;
            break;
        case StepAction::wash:
            checked = editctl::wash;
            break;
        case StepAction::multiValve:
            checked = editctl::multiPos;
            break;
        case StepAction::twoPosValve:
            checked = editctl::twoPos;
            break;
        default:
            break;
    }
    for (int id : radioIds)
        setCheck(id, id == checked);

    switch (step.stepAction) {
        case StepAction::aspirate:
        case StepAction::dispense:
        case StepAction::wash:
            showNumber(*this, editctl::volume, "%2.4f", step.stepVolume);
            showNumber(*this, editctl::rate, "%2.4f", step.stepFlowPerSec * 60.0);
            break;
        case StepAction::multiValve:
        case StepAction::twoPosValve:
            fillValveLists(step.stepAction);
            setSelection(editctl::position, step.stepValvePosition - 1);
            setSelection(editctl::direction, step.stepValveDirection - 1);
            break;
        default:
            clearItems(editctl::position);
            clearItems(editctl::direction);
            setCheck(editctl::event, false);
            setText(editctl::volume, "");
            setText(editctl::rate, "");
            setText(editctl::wait, "");
            filling_ = false;
            return;
    }
    char wait[16];
    std::snprintf(wait, sizeof wait, "%d", static_cast<int>(step.stepWaitMs / 1000));
    setText(editctl::wait, wait);
    setCheck(editctl::event, step.stepWaitsForEvent != 0);
    filling_ = false;
}

void MethodWindow::writeStep() {
    const int row = instrumentState.currentStep.load();
    encodeRow(row);
    refreshLine(row);
}

void MethodWindow::changeAction(int id) {
    MethodStep& step = instrumentState.methodStep;
    switch (id) {
        case editctl::aspirate:
            step.stepAction = StepAction::aspirate;
            break;
        case editctl::dispense:
            step.stepAction = StepAction::dispense;
            break;
        case editctl::wash:
            step.stepAction = StepAction::wash;
            break;
        case editctl::multiPos:
            step.stepAction = StepAction::multiValve;
            break;
        case editctl::twoPos:
            step.stepAction = StepAction::twoPosValve;
            break;
        default:
            return;
    }
    if (id == editctl::multiPos || id == editctl::twoPos) {
        fillValveLists(step.stepAction);
        setSelection(editctl::position, 0);
        setSelection(editctl::direction, 0);
        step.stepValvePosition = 1;
        step.stepValveDirection = 1;
    }
    writeStep();
}

void MethodWindow::takeVolume() {
    instrumentState.methodStep.stepVolume = readBox(*this, editctl::volume);
    writeStep();
}

void MethodWindow::takeRate() {
    InstrumentState& s = instrumentState;
    const double perMinute = readBox(*this, editctl::rate);
    const double maximum = s.maxFlowUlPerMin.load();
    double flow = perMinute * (1.0 / 60.0);
    if (perMinute > maximum) {
        // The box and the row both get the maximum's integer part.
        const double whole = std::trunc(maximum);
        char text[512];
        std::snprintf(text, sizeof text, "%.0f", whole);
        filling_ = true;
        setText(editctl::rate, text);
        filling_ = false;
        flow = whole * (1.0 / 60.0);
    }
    s.methodStep.stepFlowPerSec = flow;
    s.flowUlPerSec.store(flow);
    writeStep();
}

void MethodWindow::takeWait() {
    double seconds = readBox(*this, editctl::wait);
    if (!(seconds <= maxStepWaitSeconds)) {
        // As the rate box: the box and the row both get the longest wait.
        seconds = maxStepWaitSeconds;
        char text[16];
        std::snprintf(text, sizeof text, "%d", static_cast<int>(maxStepWaitSeconds));
        filling_ = true;
        setText(editctl::wait, text);
        filling_ = false;
    }
    instrumentState.methodStep.stepWaitMs = waitMsFrom(seconds);
    writeStep();
}

void MethodWindow::onEditorCommand(int id, Notification notification) {
    InstrumentState& s = instrumentState;
    MethodStep& step = s.methodStep;
    const int row = s.currentStep.load();
    const auto moveTo = [this](int next) {
        instrumentState.currentStep.store(next);
        ui().postUser(handle(), methodCode::refreshEditor, 0);
    };
    switch (id) {
        case editctl::aspirate:
        case editctl::dispense:
        case editctl::wash:
        case editctl::multiPos:
        case editctl::twoPos:
            if (notification == Notification::click && isChecked(id))
                changeAction(id);
            break;
        case editctl::volume:
            if (notification == Notification::editChange && !filling_)
                takeVolume();
            break;
        case editctl::rate:
            if (notification == Notification::editChange && !filling_)
                takeRate();
            break;
        case editctl::wait:
            if (notification == Notification::editChange && !filling_)
                takeWait();
            break;
        case editctl::event:
            if (notification == Notification::click) {
                step.stepWaitsForEvent = isChecked(editctl::event) ? 1 : 0;
                writeStep();
            }
            break;
        case editctl::position:
            if (notification == Notification::selChange) {
                step.stepValvePosition = selection(editctl::position) + 1;
                writeStep();
            }
            break;
        case editctl::direction:
            if (notification == Notification::selChange) {
                step.stepValveDirection = selection(editctl::direction) + 1;
                writeStep();
            }
            break;
        case editctl::up:
            moveTo(row > 0 ? row - 1 : row);
            break;
        case editctl::down:
            moveTo(row < s.methodRowCount.load() - 1 ? row + 1 : row);
            break;
        case methodctl::stepList: {
            // A click that only cleared the selection keeps the current row.
            const int chosen = selection(methodctl::stepList);
            moveTo(chosen >= 0 ? chosen : row);
            break;
        }
        case editctl::insert:
            insertBlankRow(row);
            fillList(s.methodRowCount.load());
            moveTo(row);
            break;
        case editctl::remove:
            deleteRow(row);
            fillList(s.methodRowCount.load());
            moveTo(row);
            break;
        case editctl::duplicate:
            duplicateRow(row);
            fillList(s.methodRowCount.load());
            moveTo(row);
            break;
        case editctl::endEdit:
            endEdit();
            break;
        default:
            break;
    }
}

void MethodWindow::endEdit() {
    InstrumentState& s = instrumentState;
    setMethodMode(MethodMode::idle);
    s.currentStep.store(-1);
    s.methodRowCount.store(0);
    int kept = 0;
    // Downward, so each deletion moves only rows already looked at.
    for (int row = maxMethodRows - 1; row >= 0; --row) {
        decodeRow(row);
        if (isValid(s.methodStep))
            ++kept;
        else
            deleteRow(row);
    }
    s.methodRowCount.store(kept);
    fillList(kept);
    ui().postUser(windowRegistry.mainWindow.load(), mainCode::methodNormalHeight, 0);
}

}  // namespace plixa

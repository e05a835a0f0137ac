/*
 * Handles the Method window's posted codes, commands, painting and closing, and passes their
 * results on through the shared InstrumentState. Commands mostly change the method mode or set a
 * flag there, which the worker's methodTick picks up in a later cycle. In the other direction,
 * publish copies the Repeat box and the list selection into that state, so the worker need not ask
 * the window. The lamps follow the indicator code, with lampCode_ remembering the last one handled
 * so that an unchanged code causes no repaint.
 */
#include "method/method_window.h"

#include <cctype>
#include <cstdio>
#include <string_view>

#include "app/instrument_state.h"
#include "app/window_messages.h"
#include "comm/refresh_digest.h"
#include "method/method_editor.h"
#include "method/method_table.h"
#include "platform/gui/toolkit.h"
#include "pump/pump_commands.h"

namespace plixa {

namespace {

// The cast gives null for a dialog of another type, and the two free functions below then do
// nothing.
MethodWindow* methodWindow() {
    return dynamic_cast<MethodWindow*>(toolkit().dialog(windowRegistry.methodWindow.load()));
}

// Index into methodLampRects of the lit lamp, -1 for none.
int litLamp(std::int32_t code) {
    switch (code) {
        case indicatorReady:
            return 0;
        case indicatorWaiting:
            return 1;
        case indicatorDispensing:
            return 2;
        case indicatorAspirating:
            return 3;
        case indicatorWashing:
            return 4;
        case indicatorValveMoving:
            return 5;
        default:
            return -1;
    }
}

}  // namespace

void fillMethodList(int rowCount) {
    if (MethodWindow* window = methodWindow())
        window->fillList(rowCount);
}

void refreshMethodLine(int row) {
    if (MethodWindow* window = methodWindow())
        window->refreshLine(row);
}

void MethodWindow::fillList(int rowCount) {
    clearItems(methodctl::stepList);
    // The second bound matters because formatMethodLine returns a blank line for a row outside the
    // table, which would otherwise be added to the list.
    for (int row = 0; row < rowCount && row < maxMethodRows; ++row)
        addItem(methodctl::stepList, textView(formatMethodLine(row)));
    // Rebuilding the list can change its selection, and methodTick compares the published
    // selection with the current step to decide whether to send a new one.
    publish();
}

void MethodWindow::refreshLine(int row) {
    if (row < 0 || row >= itemCount(methodctl::stepList))
        return;
    deleteItem(methodctl::stepList, row);
    addItem(methodctl::stepList, textView(formatMethodLine(row)));
    selectLine(row);
}

void MethodWindow::selectLine(int line) {
    setSelection(methodctl::stepList, line);
    publish();
}

void MethodWindow::publish() {
    instrumentState.methodRepeatChecked.store(isChecked(methodctl::repeat) ? 1 : 0);
    instrumentState.methodListSelection.store(selection(methodctl::stepList));
}

bool MethodWindow::onInit() {
    InstrumentState& s = instrumentState;
    s.methodModified = 0;
    s.closeAfterSave = 0;
    // -1 stands for "before the first row": methodTick starts row step + 1, so the first step run
    // is row 0.
    s.currentStep.store(-1);
    // The columns of the lines line up under the header.
    setFixedPitchFont(methodctl::stepList);
    setFixedPitchFont(methodctl::header);
    setFixedPitchFont(editctl::rowNumber);
    publish();

    ui().postUser(windowRegistry.mainWindow.load(), mainCode::recordMethodHeight, 0);
    // The order of these posts matters: handling fillList sets the mode to idle, which would end
    // the editing if the edit command were handled before it.
    ui().postUser(handle(), methodCode::fillList, 0);
    ui().postUser(handle(), methodCode::showTitle, 0);
    // A new method opens in the editor once the posted refreshes have run.
    if (s.methodTitle.empty())
        ui().postCommand(handle(), methodctl::edit);
    return true;
}

void MethodWindow::showTitle() {
    const std::string& title = instrumentState.methodTitle;
    setCaption(title);
    std::string shown = "Method: ";
    // Cuts at the first dot, so "mix.v2.pmf" shows as "Method: mix". Without a dot, find gives
    // npos and the whole title is shown.
    shown += std::string_view(title).substr(0, title.find('.'));
    setText(methodctl::name, shown);
}

void MethodWindow::showStatus() {
    const char* name = "none";
    switch (instrumentState.methodMode.load()) {
        case MethodMode::idle:
            name = "Idle";
            break;
        case MethodMode::active:
            name = "Active";
            break;
        case MethodMode::editing:
            name = "Editing";
            break;
        default:
            break;
    }
    setText(methodctl::status, std::string("Status: ") + name);
}

// Called when the lamp code may have changed; the lamps are repainted only when it did.
void MethodWindow::refreshLamps() {
    publish();
    const ShownState shown = readShownState();
    // Acknowledged before the early return, so a refresh that leaves the lamps as they are is
    // acknowledged too.
    acknowledgeRefresh(RefreshedWindow::method, handle(), shown);
    if (shown.indicator == lampCode_)
        return;
    lampCode_ = shown.indicator;
    invalidate(methodLampRect);
}

std::intptr_t MethodWindow::onUser(int code, std::intptr_t) {
    switch (code) {
        case methodCode::fillList:
            fillList(instrumentState.methodRowCount.load());
            // Going idle also resets the run: the current step returns to -1, the wait countdown
            // and busy flags are cleared, an error hold is lifted and the pump is sent a stop.
            setMethodMode(MethodMode::idle);
            break;
        case methodCode::showTitle:
            showTitle();
            break;
        case methodCode::showStatus:
            showStatus();
            break;
        case methodCode::refresh:
            refreshLamps();
            break;
        case methodCode::refreshEditor:
            refreshEditor();
            break;
        case methodCode::settingsLineRebuilt:
            setText(methodctl::settingsLine, textView(settingsLineSnapshot()));
            break;
        default:
            break;
    }
    return 1;
}

void MethodWindow::onPaint(Painter& painter) {
    const std::int32_t code = instrumentState.indicator.load();
    if (code != lampCode_) {
        // A newer code than the refresh's, perhaps on part of the lamps only: the next cycle's
        // refresh repaints them all.
        lampCode_ = -1;
        refreshNextCycle(RefreshedWindow::method);
    }
    // All six lamps are drawn on each paint. A code without a lamp gives -1, which matches no
    // index and leaves them all unlit.
    const int lit = litLamp(code);
    for (int i = 0; i < 6; ++i)
        painter.rectangle(methodLampRects[i], i == lit ? methodLit : methodUnlit);
}

// Decides whether the window may close now. A running method blocks it, an open editor is told to
// end instead, and unsaved changes bring up a question; only the paths that reach the end call
// close.
void MethodWindow::requestClose() {
    InstrumentState& s = instrumentState;
    const MethodMode mode = s.methodMode.load();
    if (mode == MethodMode::active) {
        ui().messageBox(handle(), "Please reset the running method first", "!", MessageButtons::ok);
        return;
    }
    if (mode == MethodMode::editing) {
        ui().postCommand(handle(), editctl::endEdit);
        return;
    }
    if (s.methodModified != 0) {
        const MessageAnswer answer =
            ui().messageBox(handle(), "Do you want to save this method before closing?", "?",
                            MessageButtons::yesNoCancel);
        if (answer == MessageAnswer::yes) {
            // Set before the save command is posted, so the flag is in place when that command is
            // handled. The window stays open for now.
            s.closeAfterSave = 1;
            ui().postCommand(windowRegistry.mainWindow.load(), command::saveMethod);
            return;
        }
        // Cancel, or any answer other than No, keeps the window and its changes.
        if (answer != MessageAnswer::no)
            return;
    }
    close();
}

// Mode none does not trigger the reset that idle does, so the pump stop and the step reset are
// done here. The handle leaves the registry after the mode change, which still posts to it, and
// before the window is destroyed; from then on methodTick returns at once.
void MethodWindow::close() {
    InstrumentState& s = instrumentState;
    sendPumpCommand(pumpStop);
    s.methodRowCount.store(0);
    s.currentStep.store(-1);
    setMethodMode(MethodMode::none);
    windowRegistry.methodWindow.store(noWindow);
    destroy();
}

void MethodWindow::onCommand(int id, Notification notification) {
    InstrumentState& s = instrumentState;
    const MethodMode mode = s.methodMode.load();
    // Published ahead of the editing check below, so a change of the box reaches the runner in any
    // mode.
    if (id == methodctl::repeat)
        publish();
    if (mode == MethodMode::editing && id >= methodctl::panelFirst && id <= methodctl::panelLast)
        return;
    switch (id) {
        case idCancel:
        case methodctl::close:
            requestClose();
            break;
        case methodctl::run:
            setMethodMode(MethodMode::active);
            break;
        case methodctl::reset:
            setMethodMode(MethodMode::idle);
            break;
        case methodctl::event:
            // A press is taken only while pump and valve are both at rest. methodTick clears the
            // flag in its next cycle, so a press cannot be stored up for a later step.
            if (s.pumpBusy.load() == 0 && s.valveBusy.load() == 0)
                s.eventSignalled.store(1);
            break;
        case methodctl::edit:
            enterEditor();
            break;
        case methodctl::stepList:
            if (notification != Notification::selChange)
                break;
            // Outside the editor the list only shows the run's progress, so a line the user picks
            // is replaced at once by the current step.
            if (mode == MethodMode::editing)
                onEditorCommand(id, notification);
            else
                selectLine(s.currentStep.load());
            break;
        default:
            if (id >= editctl::first && id <= editctl::last && mode == MethodMode::editing)
                onEditorCommand(id, notification);
            break;
    }
}

}  // namespace plixa

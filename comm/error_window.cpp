#include "comm/error_window.h"

#include "app/instrument_state.h"

namespace plixa {

// Shown exactly as stored, the slip in the third text included: operators' guides quote them.
const std::array<Text<errorMessageBytes>, errorMessageCount> errorMessages{{
    {"No Error, why did this box open?"},
    {"Pump communication Timeout Error\nPlease make sure that the power cable and the\n"
     "communication cable are connected to the pump controller."},
    {"Pump communication Timeout Error\nPlease make sure that the power cable and the\n"
     "communication cable areiconnected to the pump controller,\n"
     "then on the menu, select 'Utility' and then 'Initialize'."},
    {"Valve communication Timeout Error\nPlease make sure that the power cable and the\n"
     "communication cable are connected to the valve controller."},
}};

// Said while the worker reopens the port about once a second. A Stop pressed meanwhile waits and
// goes to the pump first; the valve has no stop line, so its text promises none.
const Text<errorMessageBytes> pumpPortLostMessage{
    "Pump port lost; the program keeps trying. A Stop pressed now is sent first when it "
    "returns."};
const Text<errorMessageBytes> valvePortLostMessage{"Valve port lost; the program keeps trying."};

bool ErrorWindow::onInit() {
    showText();
    return true;
}

void ErrorWindow::showText() {
    if (shownLost_ != 0) {
        setText(errorTextId,
                textView(shownLost_ == lostPump ? pumpPortLostMessage : valvePortLostMessage));
        return;
    }
    const int index = instrumentState.errorMessageIndex.load();
    const std::size_t slot =
        index >= 0 && index < errorMessageCount ? static_cast<std::size_t>(index) : 0;
    setText(errorTextId, textView(errorMessages[slot]));
}

void ErrorWindow::portLost(int instrument) {
    if (instrument != lostPump && instrument != lostValve)
        return;
    // A time-out the window showed comes back with the port.
    if (handle() != noWindow && !showsLostPort())
        pendingTimeout_ = instrumentState.errorMessageIndex.load();
    lost_[instrument - 1] = true;
    shownLost_ = instrument;
    showText();
}

bool ErrorWindow::portBack(int instrument) {
    if ((instrument != lostPump && instrument != lostValve) || !lost_[instrument - 1])
        return true;
    lost_[instrument - 1] = false;
    const int other = instrument == lostPump ? lostValve : lostPump;
    if (lost_[other - 1]) {
        shownLost_ = other;
        showText();
        return true;
    }
    shownLost_ = 0;
    if (pendingTimeout_ >= 0) {
        instrumentState.errorMessageIndex.store(static_cast<std::int8_t>(pendingTimeout_));
        pendingTimeout_ = -1;
        showText();
        return true;
    }
    close();
    return false;
}

void ErrorWindow::onCommand(int id, Notification) {
    if (id != idCancel)
        return;
    close();
}

void ErrorWindow::close() {
    windowRegistry.errorWindow.store(noWindow);
    destroy();
}

}  // namespace plixa

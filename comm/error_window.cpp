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

bool ErrorWindow::onInit() {
    const int index = instrumentState.errorMessageIndex.load();
    const std::size_t slot =
        index >= 0 && index < errorMessageCount ? static_cast<std::size_t>(index) : 0;
    setText(errorTextId, textView(errorMessages[slot]));
    return true;
}

void ErrorWindow::onCommand(int id, Notification) {
    if (id != idCancel)
        return;
    windowRegistry.errorWindow.store(noWindow);
    destroy();
}

}  // namespace plixa

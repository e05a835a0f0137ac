#include "ui/status_window.h"

#include <cstdio>

#include "app/instrument_state.h"
#include "app/window_messages.h"

namespace plixa {

Text<32> pumpSpeedText() {
    Text<32> text{};
    const int model = instrumentState.config.pumpModel.load();
    if (instrumentState.pumpBusy.load() == 0 || model < 0 || model >= pumpModelCount) {
        setText(text, "0.00");
        return text;
    }
    // The nominal figure whatever the calibration uses, and no gearbox: pump revolutions.
    const double rpm = instrumentState.flowUlPerSec.load() /
                       static_cast<double>(nominalUlPerRev[static_cast<std::size_t>(model)]) * 60.0;
    std::snprintf(text.data(), text.size(), "%4.4f", rpm);
    return text;
}

void StatusWindow::onCommand(int id, Notification) {
    if (id == idCancel) {
        windowRegistry.statusWindow.store(noWindow);
        destroy();
    }
}

std::intptr_t StatusWindow::onUser(int code, std::intptr_t) {
    if (code == displayCode::refresh)
        setText(statusctl::speed, textView(pumpSpeedText()));
    return 1;
}

}  // namespace plixa

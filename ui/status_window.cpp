/*
 * Formats the pump speed for display: each refresh message reads the shared state once, shows the
 * speed from that snapshot and acknowledges the same snapshot, so the text and the acknowledgement
 * agree.
 */
#include "ui/status_window.h"

#include <cstdio>

#include "app/instrument_state.h"
#include "app/window_messages.h"
#include "comm/refresh_digest.h"

namespace plixa {

Text<32> pumpSpeedText(const ShownState& shown) {
    Text<32> text{};
    if (!shown.pumpTurning) {
        setText(text, "0.00");
        return text;
    }
    std::snprintf(text.data(), text.size(), "%4.4f", shown.rpm);
    return text;
}

Text<32> pumpSpeedText() {
    return pumpSpeedText(readShownState());
}

void StatusWindow::onCommand(int id, Notification) {
    if (id == idCancel) {
        // The registry entry is cleared before destroy(), so it does not go on naming a window
        // that is gone.
        windowRegistry.statusWindow.store(noWindow);
        destroy();
    }
}

std::intptr_t StatusWindow::onUser(int code, std::intptr_t) {
    if (code == displayCode::refresh) {
        const ShownState shown = readShownState();
        setText(statusctl::speed, textView(pumpSpeedText(shown)));
        acknowledgeRefresh(RefreshedWindow::status, handle(), shown);
    }
    return 1;
}

}  // namespace plixa

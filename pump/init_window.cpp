#include "pump/init_window.h"

#include "app/instrument_state.h"
#include "app/window_messages.h"
#include "pump/init_program.h"

namespace plixa {

namespace {
// Logical and device units are the same pixels here, so the size needs no conversion and
// cannot fail.
constexpr int barWidth = 220;
constexpr int barHeight = 20;
constexpr int barLeft = 10;
constexpr int barTop = 56;
}  // namespace

bool InitWindow::onInit() {
    addProgressBar(initProgressBarId, {barLeft, barTop, barLeft + barWidth, barTop + barHeight});
    setProgressRange(initProgressBarId, 0, initProgressRange);
    setProgressStep(initProgressBarId, 1);
    return true;
}

std::intptr_t InitWindow::onUser(int code, std::intptr_t) {
    if (code == initCode::progressStep)
        stepProgress(initProgressBarId);
    return 1;
}

void InitWindow::onCommand(int id, Notification) {
    if (id != idCancel)
        return;
    if (reopenTestAfterInit) {
        reopenTestAfterInit = 0;
        ui().postCommand(windowRegistry.mainWindow.load(), command::test);
    }
    windowRegistry.initWindow.store(noWindow);
    destroy();
}

}  // namespace plixa

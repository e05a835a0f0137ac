#include "comm/refresh_digest.h"

#include <array>
#include <atomic>
#include <bit>

#include "app/instrument_state.h"
#include "app/window_messages.h"

namespace plixa {

namespace {

// What one window last said it shows, and whether a refresh to it is on its way.
struct Acknowledged {
    std::atomic<WindowHandle> by{noWindow};  // the window that said it; none yet
    std::atomic<std::uint64_t> key{0};
    std::atomic<bool> refreshPending{false};
};
std::array<Acknowledged, 3> acknowledged;

// Equal keys mean the window shows the same. The speed text is made from the speed alone.
std::uint64_t shownKey(RefreshedWindow which, const ShownState& shown) {
    if (which != RefreshedWindow::status)
        return static_cast<std::uint32_t>(shown.indicator);
    constexpr std::uint64_t atRest = ~std::uint64_t{0};
    return shown.pumpTurning ? std::bit_cast<std::uint64_t>(shown.rpm) : atRest;
}

std::atomic<WindowHandle>& registryField(RefreshedWindow which) {
    switch (which) {
        case RefreshedWindow::method:
            return windowRegistry.methodWindow;
        case RefreshedWindow::test:
            return windowRegistry.testWindow;
        default:
            return windowRegistry.statusWindow;
    }
}

}  // namespace

ShownState readShownState() {
    ShownState shown;
    shown.indicator = instrumentState.indicator.load();
    const int model = instrumentState.config.pumpModel.load();
    shown.pumpTurning =
        instrumentState.pumpBusy.load() != 0 && model >= 0 && model < pumpModelCount;
    if (shown.pumpTurning) {
        // The nominal figure whatever the calibration uses, and no gearbox: pump revolutions.
        shown.rpm = instrumentState.flowUlPerSec.load() /
                    static_cast<double>(nominalUlPerRev[static_cast<std::size_t>(model)]) * 60.0;
    }
    return shown;
}

void acknowledgeRefresh(RefreshedWindow which, WindowHandle self, const ShownState& shown) {
    Acknowledged& said = acknowledged[static_cast<std::size_t>(which)];
    said.key.store(shownKey(which, shown));
    said.by.store(self);
    said.refreshPending.store(false);
}

void refreshNextCycle(RefreshedWindow which) {
    acknowledged[static_cast<std::size_t>(which)].by.store(noWindow);
}

void RefreshPoster::postChanges() {
    const ShownState now = readShownState();
    for (const RefreshedWindow which :
         {RefreshedWindow::method, RefreshedWindow::test, RefreshedWindow::status}) {
        const auto index = static_cast<std::size_t>(which);
        const WindowHandle window = registryField(which).load();
        Acknowledged& said = acknowledged[index];
        if (window != seen_[index]) {
            // What an earlier window of this kind said does not hold for this one.
            seen_[index] = window;
            lineTold_[index] = noWindow;
            said.by.store(noWindow);
        }
        if (window == noWindow)
            continue;
        if (said.by.load() == window) {
            if (said.refreshPending.load() || said.key.load() == shownKey(which, now))
                continue;
            said.refreshPending.store(true);
        }
        ui().postUser(window, displayCode::refresh, 0);
    }
}

void RefreshPoster::postSettingsLine(bool changed) {
    for (const RefreshedWindow which : {RefreshedWindow::test, RefreshedWindow::method}) {
        const auto index = static_cast<std::size_t>(which);
        const WindowHandle window = registryField(which).load();
        if (window == noWindow || (!changed && lineTold_[index] == window))
            continue;
        lineTold_[index] = window;
        ui().postUser(window, displayCode::settingsLineRebuilt, 0);
    }
}

}  // namespace plixa

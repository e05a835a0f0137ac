#pragma once
// The worker's refresh reaches the Method, Test and Status windows only when what one of them
// shows would change, so an idle program leaves the UI thread asleep between caret blinks.
//
// Each window reads the shown state once, shows exactly that and says so; a paint that found a
// newer lamp code than its refresh did asks for another refresh. Every cycle the worker compares
// what each window last said it shows with the state now: a change made between two cycles, or
// one that a window read half-way through, is refreshed in the next cycle and never lost. At
// most one refresh per window is on its way at a time. A window newly opened, and one that never
// says what it shows (a stand-in that follows the worker's cycles), gets it every cycle.

#include <cstdint>

#include "platform/gui/ui_bridge.h"

namespace plixa {

// What the refreshed windows show, read from the shared state in one go.
struct ShownState {
    std::int32_t indicator = 0;  // the lamps of the Method and Test windows
    bool pumpTurning = false;    // the Status window shows a speed rather than "0.00"
    double rpm = 0.0;            // that speed
};
ShownState readShownState();

// In the order the worker refreshes them.
enum class RefreshedWindow : std::uint8_t { method, test, status };

// UI thread: the window `self` now shows `shown` (only its own part of it counts).
void acknowledgeRefresh(RefreshedWindow which, WindowHandle self, const ShownState& shown);

// UI thread: the window is not sure what it shows (a paint found a newer lamp code than its
// refresh, perhaps on part of the lamps): the next cycle refreshes it.
void refreshNextCycle(RefreshedWindow which);

// The worker's side: one cycle's refresh step.
class RefreshPoster {
  public:
    void postChanges();
    // After a rebuild of the settings line: tells each open window that does not show it yet
    // (the Test window, then the Method window).
    void postSettingsLine(bool changed);

  private:
    // The window of each kind this worker last saw open, and the one it last told of the
    // settings line.
    WindowHandle seen_[3] = {noWindow, noWindow, noWindow};
    WindowHandle lineTold_[3] = {noWindow, noWindow, noWindow};
};

}  // namespace plixa

#pragma once
// The Test window: runs the pump by hand at a flow, optionally for a fixed volume, and shows the
// pump's state with four lamps.

#include <cstdint>

#include "platform/gui/dialog.h"
#include "pump/moves.h"

namespace plixa {

// Kept while the program runs, also while the window is closed; never saved.
struct TestSettings {
    double testFlowValue = 10.0;
    VolumeUnit testFlowVolumeUnit = VolumeUnit::microliter;
    TimeUnit testFlowTimeUnit = TimeUnit::minute;
    double testFixedVolume = 10.0;
    VolumeUnit testFixedVolumeUnit = VolumeUnit::microliter;
};
extern TestSettings testSettings;

namespace testctl {
constexpr int flowVolumeUnit = 2002;
constexpr int flowTimeUnit = 2003;
constexpr int flowValue = 2004;
constexpr int dispense = 2005;
constexpr int aspirate = 2006;
constexpr int stop = 2007;
constexpr int fixedVolume = 2008;
constexpr int fixedVolumeUnit = 2009;
constexpr int enable = 2010;
constexpr int settingsLine = 2011;
}  // namespace testctl

inline constexpr Rgb lampLit{0, 255, 0};
inline constexpr Rgb lampUnlit{255, 255, 255};
inline constexpr PixelRect lampRect{69, 234, 349, 244};
// Ready, Dispensing, Aspirating, Wait.
inline constexpr int lampLeft[4] = {69, 159, 249, 339};

class TestWindow final : public Dialog {
  public:
    bool onInit() override;
    void onCommand(int id, Notification notification) override;
    std::intptr_t onUser(int code, std::intptr_t arg) override;
    void onPaint(Painter& painter) override;

  private:
    // The lamp code last asked to be repainted (-1 before any), and whether a paint since then
    // found another one.
    std::int32_t lampsInvalidated_ = -1;
    bool lampsStale_ = false;

    void takeFlowValue();
    void takeFlowUnit(int id);
    void run(PumpDirection direction);
    void quit();
};

}  // namespace plixa

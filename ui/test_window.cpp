/*
 * Turns the operator's flow, units and optional volume into pump moves. An accepted flow edit or
 * unit choice is converted to microliters per second and stored in instrumentState, from where
 * run() takes it; one outside the limits puts the old entry back on the control. The entries
 * themselves live in testSettings, which outlasts the window. The lamps follow the shared
 * indicator code: onUser() invalidates them when it changes, and onPaint() flags a mismatch so
 * that a later refresh repaints them.
 */
#include "ui/test_window.h"

#include <cmath>
#include <cstdio>

#include "app/instrument_state.h"
#include "app/window_messages.h"
#include "comm/refresh_digest.h"
#include "pump/calibration.h"
#include "pump/pump_commands.h"

namespace plixa {

TestSettings testSettings;

namespace {

constexpr std::size_t numberTextBytes = 50;  // 49 characters are read

// List positions are cast straight to VolumeUnit and TimeUnit and back, so the order of both
// tables must follow those enums.
constexpr const char* volumeUnitNames[] = {"Nanoliter", "Microliter", "Milliliter"};
constexpr const char* timeUnitNames[] = {"Second", "Minute", "Hour"};

// Operators type numbers; they are kept in single precision, as the pump works in it.
double readNumber(const Dialog& window, int id) {
    Text<numberTextBytes> text{};
    window.getText(id, text);
    return narrowToFloat(readLeadingReal(textView(text)));
}

void showNumber(Dialog& window, int id, double value) {
    Text<numberTextBytes> text{};
    // A whole value gets no decimals: 10 is padded to four characters as "  10", while 2.5 becomes
    // "2.50".
    std::snprintf(text.data(), text.size(), std::fmod(value, 1.0) == 0.0 ? "%4.0f" : "%4.2f",
                  value);
    window.setText(id, textView(text));
}

// A flow equal to either limit passes. NaN compares false with both, so without the isnan test it
// would count as within the limits.
bool outsideLimits(double flow) {
    return flow > instrumentState.maxFlowUlPerSec.load() ||
           flow < instrumentState.minFlowUlPerSec.load() || std::isnan(flow);
}

}  // namespace

bool TestWindow::onInit() {
    for (const char* name : volumeUnitNames) {
        addItem(testctl::flowVolumeUnit, name);
        addItem(testctl::fixedVolumeUnit, name);
    }
    for (const char* name : timeUnitNames)
        addItem(testctl::flowTimeUnit, name);
    setSelection(testctl::flowVolumeUnit, static_cast<int>(testSettings.testFlowVolumeUnit));
    setSelection(testctl::flowTimeUnit, static_cast<int>(testSettings.testFlowTimeUnit));
    setSelection(testctl::fixedVolumeUnit, static_cast<int>(testSettings.testFixedVolumeUnit));
    showNumber(*this, testctl::flowValue, testSettings.testFlowValue);
    showNumber(*this, testctl::fixedVolume, testSettings.testFixedVolume);
    // The remembered flow becomes the shared one again on opening, so a run before any edit uses
    // the settings shown. The limits are left to run().
    instrumentState.flowUlPerSec.store(toMicrolitersPerSecond(testSettings.testFlowValue,
                                                              testSettings.testFlowVolumeUnit,
                                                              testSettings.testFlowTimeUnit));
    setCheck(testctl::enable, false);
    return true;
}

// Called when the field loses the focus, so a half-typed number is not judged. The limits apply to
// the converted flow: 30 microliters per minute is compared as 0.5 per second.
void TestWindow::takeFlowValue() {
    const double value = readNumber(*this, testctl::flowValue);
    const double flow = toMicrolitersPerSecond(value, testSettings.testFlowVolumeUnit,
                                               testSettings.testFlowTimeUnit);
    if (outsideLimits(flow)) {
        Text<numberTextBytes> text{};
        // The last accepted value returns with four decimals, 10 as "10.0000".
        std::snprintf(text.data(), text.size(), "%4.4f", testSettings.testFlowValue);
        setText(testctl::flowValue, textView(text));
        showFlowLimitMessage(flow);
        return;
    }
    testSettings.testFlowValue = value;
    instrumentState.flowUlPerSec.store(flow);
}

void TestWindow::takeFlowUnit(int id) {
    const int chosen = selection(id);
    if (chosen < 0 || chosen > 2)
        return;
    // The new unit is tried on copies with the number unchanged: going from minute to second, 10
    // microliters means 10 per second instead of about 0.17. Settings and shared flow change only
    // once that passes, so they stay in step.
    VolumeUnit volumeUnit = testSettings.testFlowVolumeUnit;
    TimeUnit timeUnit = testSettings.testFlowTimeUnit;
    if (id == testctl::flowVolumeUnit)
        volumeUnit = static_cast<VolumeUnit>(chosen);
    else
        timeUnit = static_cast<TimeUnit>(chosen);
    const double flow = toMicrolitersPerSecond(testSettings.testFlowValue, volumeUnit, timeUnit);
    if (outsideLimits(flow)) {
        setSelection(id, id == testctl::flowVolumeUnit
                             ? static_cast<int>(testSettings.testFlowVolumeUnit)
                             : static_cast<int>(testSettings.testFlowTimeUnit));
        showFlowLimitMessage(flow);
        return;
    }
    testSettings.testFlowVolumeUnit = volumeUnit;
    testSettings.testFlowTimeUnit = timeUnit;
    instrumentState.flowUlPerSec.store(flow);
}

void TestWindow::run(PumpDirection direction) {
    // Checked again at the press, since onInit() stores the flow without a check and the limits
    // are read afresh.
    const double flow = instrumentState.flowUlPerSec.load();
    if (outsideLimits(flow)) {
        showFlowLimitMessage(flow);
        return;
    }
    if (isChecked(testctl::enable)) {
        const double volume = narrowToFloat(
            toMicroliters(testSettings.testFixedVolume, testSettings.testFixedVolumeUnit));
        moveVolume(flow, volume, direction);
    } else {
        slewAtFlow(flow, direction);
    }
}

void TestWindow::quit() {
    // Sent whether or not a move was started here, and before the window goes, so that a run does
    // not continue without its Stop button.
    sendPumpCommand(pumpStop);
    windowRegistry.testWindow.store(noWindow);
    destroy();
}

void TestWindow::onCommand(int id, Notification notification) {
    switch (id) {
        case testctl::flowValue:
            if (notification == Notification::editKillFocus)
                takeFlowValue();
            break;
        case testctl::flowVolumeUnit:
        case testctl::flowTimeUnit:
            if (notification == Notification::selChange)
                takeFlowUnit(id);
            break;
        case testctl::fixedVolume:
            // Taken at every change of the text, so the volume is current when a move button is
            // pressed.
            if (notification == Notification::editChange)
                testSettings.testFixedVolume = readNumber(*this, testctl::fixedVolume);
            break;
        case testctl::fixedVolumeUnit:
            if (notification == Notification::selChange) {
                const int chosen = selection(testctl::fixedVolumeUnit);
                if (chosen >= 0 && chosen <= 2)
                    testSettings.testFixedVolumeUnit = static_cast<VolumeUnit>(chosen);
            }
            break;
        case testctl::dispense:
            run(PumpDirection::dispense);
            break;
        case testctl::aspirate:
            run(PumpDirection::aspirate);
            break;
        case testctl::stop:
            sendPumpCommand(pumpStop);
            break;
        case idCancel:
            quit();
            break;
        default:
            break;
    }
}

std::intptr_t TestWindow::onUser(int code, std::intptr_t) {
    if (code == displayCode::refresh) {
        // Only a new lamp code costs a repaint, and only of the lamps. A paint in between that
        // found another code than the one asked for may have left it on show.
        const ShownState shown = readShownState();
        if (shown.indicator != lampsInvalidated_ || lampsStale_) {
            lampsInvalidated_ = shown.indicator;
            // Cleared before the repaint is requested, so a paint that finds yet another code can
            // set it again.
            lampsStale_ = false;
            for (int left : lampLeft)
                invalidate(PixelRect{left, lampRect.top, left + 10, lampRect.bottom});
        }
        acknowledgeRefresh(RefreshedWindow::test, handle(), shown);
    } else if (code == displayCode::settingsLineRebuilt) {
        setText(testctl::settingsLine, textView(settingsLineSnapshot()));
    }
    return 1;
}

void TestWindow::onPaint(Painter& painter) {
    int lit = -1;
    const std::int32_t code = instrumentState.indicator.load();
    // The code can change between the refresh and this paint, which then draws the newer one while
    // lampsInvalidated_ holds the older. If the code then went back, onUser() would see no
    // difference and leave the wrong lamp lit; the flag and the requested refresh prevent that.
    if (code != lampsInvalidated_) {
        lampsStale_ = true;
        refreshNextCycle(RefreshedWindow::test);
    }
    switch (code) {
        case indicatorNone:
            break;
        case indicatorReady:
            lit = 0;
            break;
        case indicatorDispensing:
            lit = 1;
            break;
        case indicatorAspirating:
            lit = 2;
            break;
        case indicatorWaiting:
            lit = 3;
            break;
        default:
            // An unlisted code draws nothing at all, whereas indicatorNone draws all four lamps
            // unlit.
            return;
    }
    const auto lamp = [](int i) {
        // Must match the rectangle onUser() invalidates; lamp 1 spans 159 to 169.
        return PixelRect{lampLeft[i], lampRect.top, lampLeft[i] + 10, lampRect.bottom};
    };
    for (int i = 0; i < 4; ++i) {
        if (i != lit)
            painter.rectangle(lamp(i), lampUnlit);
    }
    if (lit >= 0)
        painter.rectangle(lamp(lit), lampLit);
}

}  // namespace plixa

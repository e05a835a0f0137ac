// Qt's keyword macros (slots, emit) would clash with names in the shared records and the simulator.
#define QT_NO_KEYWORDS

#include "ui/test_window.h"

#include <gtest/gtest.h>

#include <QPaintEvent>
#include <QWidget>

#include <cstdio>
#include <string>
#include <vector>

#include "app/instrument_state.h"
#include "pump/calibration.h"
#include "pump/moves.h"
#include "res/dialogs.h"
#include "tests/gui/support/gui_helpers.h"
#include "tests/gui/window_fixture.h"
#include "tests/support/test_port.h"

namespace plixa::testing {
namespace {

// Tests here call the window's handlers directly, so a result can be checked as soon as the call
// returns. What the window does shows up in four places: its controls, testSettings, the boxes
// recorded by operator_, and the lines in instrumentState.pumpQueue.
class TestWindowTest : public WindowTest {
  protected:
    void SetUp() override {
        WindowTest::SetUp();
        calibrate(0);
        ports_ = std::make_unique<AttachedPorts>(&pump_);
    }
    void TearDown() override {
        // Closing the Test window queues a stop line for the pump, so the dialogs go first, while
        // the port is still attached. The port is then detached before the base fixture takes down
        // the rest.
        closeAllDialogs();
        ports_.reset();
        WindowTest::TearDown();
    }

    // The reference is good only until the window closes. The handle goes into
    // windowRegistry.testWindow, where the tests look it up again and where closing resets it to
    // noWindow.
    Dialog& open() {
        const WindowHandle handle =
            toolkit().createDialog(res::dialogPumpTest, std::make_unique<TestWindow>(), noWindow);
        windowRegistry.testWindow.store(handle);
        Dialog* dialog = toolkit().dialog(handle);
        EXPECT_NE(dialog, nullptr);
        return *dialog;
    }

    static std::string text(const Dialog& dialog, int id) {
        Text<64> buffer{};
        dialog.getText(id, buffer);
        return std::string(textView(buffer));
    }

    // The operator types into the flow box and leaves it.
    static void enterFlow(Dialog& dialog, const char* typed) {
        // Setting the text is not enough for the flow box: its number is judged when the focus
        // leaves, so that notification is sent by hand. The fixed volume differs, and is stored as
        // soon as its text is set.
        dialog.setText(testctl::flowValue, typed);
        dialog.onCommand(testctl::flowValue, Notification::editKillFocus);
    }

    static void chooseUnit(Dialog& dialog, int id, int index) {
        dialog.setSelection(id, index);
        dialog.onCommand(id, Notification::selChange);
    }

    // The lines a direct call queues, for comparing with what the window queued.
    template <typename Call>
    std::vector<std::string> linesOf(Call call) {
        // Emptied before the call so that lines left by earlier steps don't count, and again
        // afterwards so that the next comparison starts from nothing. The lines are copied out in
        // between.
        testing::emptyQueue(instrumentState.pumpQueue);
        call();
        std::vector<std::string> lines = queuedLines(instrumentState.pumpQueue);
        testing::emptyQueue(instrumentState.pumpQueue);
        return lines;
    }

    // Built from the limit in force at the time of the call. A test that lowers the limit to 0.1
    // therefore expects "Maximum flow rate is 0.100000 ul./sec.", and must change the limit before
    // asking for the text.
    static std::string maximumMessage() {
        char text[64];
        std::snprintf(text, sizeof text, "Maximum flow rate is %3.6f ul./sec.",
                      instrumentState.maxFlowUlPerSec.load());
        return text;
    }
    static std::string minimumMessage() {
        char text[64];
        std::snprintf(text, sizeof text, "Minimum flow rate is %1.6f ul./sec.",
                      instrumentState.minFlowUlPerSec.load());
        return text;
    }

    // Declared before ports_, which is given its address, so that it is also destroyed after it.
    TestPort pump_;
    std::unique_ptr<AttachedPorts> ports_;
};

TEST_F(TestWindowTest, FirstOpeningShowsTheInitialSettings) {
    Dialog& dialog = open();
    EXPECT_EQ(text(dialog, testctl::flowValue), "  10");
    EXPECT_EQ(text(dialog, testctl::fixedVolume), "  10");
    // Index 1 is Microliter in the volume lists and Minute in the time list; index 0 is Nanoliter
    // and Second. The 10 shown is thus 10 uL per minute, or 10/60 uL per second, as checked below.
    EXPECT_EQ(dialog.selection(testctl::flowVolumeUnit), 1);
    EXPECT_EQ(dialog.selection(testctl::flowTimeUnit), 1);
    EXPECT_EQ(dialog.selection(testctl::fixedVolumeUnit), 1);
    EXPECT_EQ(dialog.itemCount(testctl::flowTimeUnit), 3);
    Text<32> item{};
    dialog.getItemText(testctl::flowTimeUnit, 1, item.data(), item.size());
    EXPECT_EQ(textView(item), "Minute");
    dialog.getItemText(testctl::fixedVolumeUnit, 0, item.data(), item.size());
    EXPECT_EQ(textView(item), "Nanoliter");
    EXPECT_FALSE(dialog.isChecked(testctl::enable));
    EXPECT_DOUBLE_EQ(instrumentState.flowUlPerSec.load(), 10.0 / 60.0);
    EXPECT_TRUE(operator_.boxes.empty());
}

TEST_F(TestWindowTest, AcceptedNumbersOutliveTheWindowAndReopenInTheirFormat) {
    struct Case {
        const char* typed;
        const char* reopened;
        double stored;
    };
    // Whole numbers come back without decimals, padded to four characters, and others with two
    // decimals. Leading blanks and text after the number are ignored. The stored value has float
    // precision: 0.1 is expected as 0.1f, which EXPECT_DOUBLE_EQ tells apart from the double 0.1,
    // while 12.5, 12 and 7.25 are exact in both.
    for (const Case& c : {Case{"12.5", "12.50", 12.5}, Case{"12", "  12", 12.0},
                          Case{"  7.25 uL", "7.25", 7.25}, Case{"0.1", "0.10", 0.1f}}) {
        SCOPED_TRACE(c.typed);
        Dialog& dialog = open();
        enterFlow(dialog, c.typed);
        // Checked just before closing to show that, unlike the flow number, this box is not
        // remembered: the reopened window has it clear.
        dialog.setCheck(testctl::enable, true);
        dialog.onCommand(idCancel, Notification::click);
        EXPECT_EQ(windowRegistry.testWindow.load(), noWindow);

        Dialog& reopened = open();
        EXPECT_EQ(text(reopened, testctl::flowValue), c.reopened);
        EXPECT_DOUBLE_EQ(testSettings.testFlowValue, c.stored);
        EXPECT_FALSE(reopened.isChecked(testctl::enable));
        reopened.onCommand(idCancel, Notification::click);
    }
    EXPECT_TRUE(operator_.boxes.empty());
}

TEST_F(TestWindowTest, RefusedFlowNumberRestoresTheLastAcceptedOne) {
    struct Case {
        const char* typed;
        bool tooHigh;
    };
    // Text without a number, an empty box and zero all count as too low. So must "nan", although
    // every ordered comparison with it is false and a plain "below minimum" test would let it
    // through.
    for (const Case& c : {Case{"abc", false}, Case{"", false}, Case{"0", false}, Case{"1e9", true},
                          Case{"nan", false}}) {
        SCOPED_TRACE(c.typed);
        // The count of one box further down is per case, so boxes from the case before must go.
        operator_.boxes.clear();
        Dialog& dialog = open();
        const double flowBefore = instrumentState.flowUlPerSec.load();
        enterFlow(dialog, c.typed);
        // The restored number is written with four decimals, unlike the "  10" of a newly opened
        // window.
        EXPECT_EQ(text(dialog, testctl::flowValue), "10.0000");
        EXPECT_DOUBLE_EQ(testSettings.testFlowValue, 10.0);
        EXPECT_DOUBLE_EQ(instrumentState.flowUlPerSec.load(), flowBefore);
        ASSERT_EQ(operator_.boxes.size(), 1u);
        EXPECT_EQ(operator_.boxes[0].text, c.tooHigh ? maximumMessage() : minimumMessage());
        EXPECT_EQ(operator_.boxes[0].caption, "fyi");
        dialog.onCommand(idCancel, Notification::click);
    }
}

TEST_F(TestWindowTest, FlowUnitChangesAreCheckedAgainstTheLimits) {
    Dialog& dialog = open();
    // Half the maximum per minute: per second it is thirty times the maximum.
    const double perMinute = instrumentState.maxFlowUlPerSec.load() * 30.0;
    char typed[32];
    std::snprintf(typed, sizeof typed, "%.0f", perMinute);
    enterFlow(dialog, typed);
    ASSERT_TRUE(operator_.boxes.empty());

    chooseUnit(dialog, testctl::flowTimeUnit, 0);
    // A refused unit puts the list back to Minute, so the control and testSettings still agree.
    EXPECT_EQ(dialog.selection(testctl::flowTimeUnit), 1);
    EXPECT_EQ(testSettings.testFlowTimeUnit, TimeUnit::minute);
    EXPECT_EQ(boxTexts(), std::vector<std::string>{maximumMessage()});

    // Back at 10 per minute, Second is within the limits and multiplies the flow by 60.
    enterFlow(dialog, "10");
    chooseUnit(dialog, testctl::flowTimeUnit, 0);
    EXPECT_EQ(testSettings.testFlowTimeUnit, TimeUnit::second);
    EXPECT_DOUBLE_EQ(instrumentState.flowUlPerSec.load(), 10.0);
    chooseUnit(dialog, testctl::flowVolumeUnit, 0);
    EXPECT_EQ(testSettings.testFlowVolumeUnit, VolumeUnit::nanoliter);
    // The number stays 10 and only its unit changes: 10 nL per second is 0.01 uL per second.
    EXPECT_DOUBLE_EQ(instrumentState.flowUlPerSec.load(), 0.01);
    // Still the one box from the refused change; the two accepted ones added none.
    EXPECT_EQ(operator_.boxes.size(), 1u);
}

TEST_F(TestWindowTest, DispenseAndAspirateQueueTheMovesOfTheSettings) {
    Dialog& dialog = open();
    chooseUnit(dialog, testctl::fixedVolumeUnit, 0);
    dialog.setText(testctl::fixedVolume, "250");
    // 250 nL, kept in the unit chosen. The move itself takes microliters, hence the 0.25 in the
    // comparison below.
    EXPECT_DOUBLE_EQ(testSettings.testFixedVolume, 250.0);

    const double flow = 10.0 / 60.0;
    struct Case {
        int button;
        PumpDirection direction;
    };
    for (const Case& c : {Case{testctl::dispense, PumpDirection::dispense},
                          Case{testctl::aspirate, PumpDirection::aspirate}}) {
        // With the box checked a button moves the fixed volume, which takes a VM= line and then an
        // MR= line. Unchecked, it starts a continuous slew with a single SL= line.
        dialog.setCheck(testctl::enable, true);
        const auto fixed = linesOf([&] { dialog.onCommand(c.button, Notification::click); });
        EXPECT_EQ(fixed, linesOf([&] { moveVolume(flow, 0.25, c.direction); }));
        ASSERT_EQ(fixed.size(), 2u);
        EXPECT_EQ(fixed[0].rfind("VM=", 0), 0u);
        EXPECT_EQ(fixed[1].rfind("MR=", 0), 0u);

        dialog.setCheck(testctl::enable, false);
        const auto slew = linesOf([&] { dialog.onCommand(c.button, Notification::click); });
        EXPECT_EQ(slew, linesOf([&] { slewAtFlow(flow, c.direction); }));
        ASSERT_EQ(slew.size(), 1u);
        // "SL=" is also the start of "SL=-", so for dispensing the sign is settled by the
        // comparison with slewAtFlow above.
        EXPECT_EQ(slew[0].rfind(c.direction == PumpDirection::dispense ? "SL=" : "SL=-", 0), 0u);
    }
    EXPECT_TRUE(operator_.boxes.empty());
}

TEST_F(TestWindowTest, ButtonsRefuseAFlowOutsideTheLimits) {
    Dialog& dialog = open();
    // The flow was accepted when the window opened, so this shows that the buttons check it again
    // against the current limit when pressed.
    instrumentState.maxFlowUlPerSec.store(0.1);  // below the 10/60 the window holds
    const auto lines = linesOf([&] { dialog.onCommand(testctl::dispense, Notification::click); });
    EXPECT_TRUE(lines.empty());
    EXPECT_EQ(boxTexts(), std::vector<std::string>{maximumMessage()});
}

TEST_F(TestWindowTest, StopAndQuitStopThePump) {
    Dialog& dialog = open();
    EXPECT_EQ(linesOf([&] { dialog.onCommand(testctl::stop, Notification::click); }),
              std::vector<std::string>{"SL=0"});
    // Read before closing, because closing clears the registry entry.
    const WindowHandle handle = windowRegistry.testWindow.load();
    EXPECT_EQ(linesOf([&] { toolkit().closeWindow(handle); }), std::vector<std::string>{"SL=0"});
    EXPECT_EQ(windowRegistry.testWindow.load(), noWindow);
    EXPECT_FALSE(toolkit().isWindow(handle));
}

TEST_F(TestWindowTest, SettingsLineMessageShowsTheWorkersText) {
    Dialog& dialog = open();
    {
        // The lock is held for the write alone. std::mutex is not recursive, so a handler taking
        // it on this same thread would deadlock if the message were sent inside this block.
        std::lock_guard<std::mutex> hold(instrumentState.textLock);
        setText(instrumentState.systemSettingsLine, "Pump: 100 ul/rev  Valve: none");
    }
    EXPECT_EQ(dialog.onUser(1020, 0), 1);
    EXPECT_EQ(text(dialog, testctl::settingsLine), "Pump: 100 ul/rev  Valve: none");
}

TEST_F(TestWindowTest, RefreshRepaintsTheLamps) {
    Dialog& dialog = open();
    QWidget* surface = windowWidget(windowRegistry.testWindow.load());
    ASSERT_NE(surface, nullptr);
    // Lets the paints caused by opening finish first, so that the zero below means an idle window
    // doesn't repaint its lamps.
    settle();
    PaintCounter painted(surface, QRect(lampRect.left, lampRect.top, lampRect.right - lampRect.left,
                                        lampRect.bottom - lampRect.top));
    settle();
    EXPECT_EQ(painted.count, 0);
    // No new indicator is stored here, so the test counts on the first refresh after opening to
    // repaint. The paint arrives through the event loop, hence the wait.
    EXPECT_EQ(dialog.onUser(1003, 0), 1);
    EXPECT_TRUE(spinUntil([&] { return painted.count > 0; }));
}

TEST_F(TestWindowTest, LampsFollowTheIndicator) {
    Dialog& dialog = open();
    const auto lamp = [](int i, Rgb fill) {
        return PaintedRect{{lampLeft[i], 234, lampLeft[i] + 10, 244}, fill};
    };
    const Rgb w = lampUnlit;
    const Rgb g = lampLit;
    struct Case {
        int indicator;
        std::vector<PaintedRect> painted;  // in order: the white ones first
    };
    // The unlit lamps come first from left to right and the lit one last, and the comparison is
    // sensitive to that order. Lamp positions don't follow the codes: 1 lights lamp 2, 2 lights
    // lamp 1 and 4 lights lamp 0. Code 0 paints all four unlit, while 5, 6 and 9 paint nothing at
    // all.
    const std::vector<Case> cases = {
        {0, {lamp(0, w), lamp(1, w), lamp(2, w), lamp(3, w)}},
        {1, {lamp(0, w), lamp(1, w), lamp(3, w), lamp(2, g)}},
        {2, {lamp(0, w), lamp(2, w), lamp(3, w), lamp(1, g)}},
        {3, {lamp(0, w), lamp(1, w), lamp(2, w), lamp(3, g)}},
        {4, {lamp(1, w), lamp(2, w), lamp(3, w), lamp(0, g)}},
        {5, {}},
        {6, {}},
        {9, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.indicator);
        instrumentState.indicator.store(c.indicator);
        // A new painter for each case, so that rectangles don't pile up from one to the next.
        RecordingPainter painter;
        dialog.onPaint(painter);
        EXPECT_EQ(painter.painted, c.painted);
    }
    // The 234 and 244 written into lamp() are this rectangle's top and bottom, so moving the lamps
    // means changing both places.
    EXPECT_EQ(lampRect, (PixelRect{69, 234, 349, 244}));
}

}  // namespace
}  // namespace plixa::testing

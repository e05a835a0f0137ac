// Qt's keyword macros (slots, emit) would clash with names in the shared records and the simulator.
#define QT_NO_KEYWORDS

#include "ui/status_window.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPalette>
#include <QPixmap>

#include <memory>
#include <string>

#include "app/instrument_state.h"
#include "res/dialogs.h"
#include "tests/gui/support/gui_helpers.h"
#include "tests/gui/window_fixture.h"

namespace plixa::testing {
namespace {

std::string speedShown(const Dialog& dialog) {
    Text<32> text{};
    dialog.getText(statusctl::speed, text);
    return std::string(textView(text));
}

class StatusWindowTest : public WindowTest {};

TEST_F(StatusWindowTest, SpeedFromTheRequestedFlowAndTheNominalFigure) {
    struct Case {
        int model;
        double flow;
        int busy;
        int useMeasured;
        const char* shown;
    };
    const Case cases[] = {
        {1, 1.0, 0, 0, "0.00"},         {1, 1.0, 1, 0, "0.6000"},      {2, 10.0, 1, 0, "0.9554"},
        {1, 166.667, 1, 0, "100.0002"}, {3, 833.334, 1, 0, "66.6667"}, {1, 1.0, 1, 1, "0.6000"},
        {7, 1.0, 1, 0, "0.00"},
    };
    windowRegistry.statusWindow.store(
        toolkit().createDialog(res::dialogStatus, std::make_unique<StatusWindow>(), noWindow));
    Dialog* status = window(windowRegistry.statusWindow);
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(speedShown(*status), "");
    instrumentState.config.measuredUlPerRev[1].store(100.55f);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        instrumentState.config.pumpModel.store(c.model);
        instrumentState.config.gearbox.store(3);
        instrumentState.config.useMeasuredUlPerRev.store(c.useMeasured);
        instrumentState.flowUlPerSec.store(c.flow);
        instrumentState.pumpBusy.store(c.busy);
        status->onUser(1003, 0);
        EXPECT_EQ(speedShown(*status), c.shown);
        // Other notices change nothing.
        status->onUser(1020, 0);
        EXPECT_EQ(speedShown(*status), c.shown);
    }
}

TEST_F(StatusWindowTest, OpenedOnceByItsCommandAndRefreshedByTheWorker) {
    startShell();
    instrumentState.initializing.store(1);
    shell_->onCommand(111);
    EXPECT_EQ(windowRegistry.statusWindow.load(), noWindow);
    instrumentState.initializing.store(0);
    shell_->onCommand(111);
    const WindowHandle opened = windowRegistry.statusWindow.load();
    ASSERT_NE(opened, noWindow);
    shell_->onCommand(111);
    EXPECT_EQ(windowRegistry.statusWindow.load(), opened);
    Dialog* status = window(windowRegistry.statusWindow);
    ASSERT_TRUE(runEventsUntil([&] { return speedShown(*status) == "0.00"; }));

    // A motion the controller announces shows the speed of the last requested flow.
    instrumentState.config.pumpModel.store(1);
    instrumentState.flowUlPerSec.store(2.0);
    instrumentState.pumpBusy.store(1);
    EXPECT_TRUE(runEventsUntil([&] { return speedShown(*status) == "1.2000"; }));
    instrumentState.pumpBusy.store(0);

    // The read-only speed box is drawn on the window's background, also with the focus.
    QWidget* speed = qtKit().controlWidget(opened, statusctl::speed);
    ASSERT_NE(speed, nullptr);
    speed->setFocus();
    const QImage drawn = speed->grab().toImage();
    const QColor background = windowWidget(opened)->palette().color(QPalette::Window);
    EXPECT_NE(background, QColor(Qt::white));
    EXPECT_EQ(drawn.pixelColor(4, drawn.height() / 2), background);
    EXPECT_EQ(drawn.pixelColor(drawn.width() / 2, 2), background);

    toolkit().closeWindow(opened);
    ASSERT_TRUE(runEventsUntil([] { return windowRegistry.statusWindow.load() == noWindow; }));
    EXPECT_EQ(windowsCaptioned("Status"), 0);
}

}  // namespace
}  // namespace plixa::testing

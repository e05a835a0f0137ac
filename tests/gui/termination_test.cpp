// A termination signal ends the program as closing the main window does, also while a modal box
// holds the UI thread: in the frame's creation or later.

#include <gtest/gtest.h>
#include <signal.h>

#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <csignal>
#include <vector>

#include "platform/gui/qt/qt_toolkit.h"
#include "platform/gui/toolkit.h"
#include "platform/gui/ui_bridge.h"
#include "res/menu.h"
#include "res/picon.h"
#include "tests/gui/support/gui_helpers.h"

namespace plixa {
namespace {

using testing::spinUntil;

// Shows two real boxes, one after the other, in its creation or on any command.
class BoxingFrame : public FrameHandler {
  public:
    explicit BoxingFrame(bool inCreation) : inCreation_(inCreation) {}
    void onCreate(WindowHandle self) override {
        self_ = self;
        if (inCreation_)
            showBoxes();
    }
    void onCommand(int) override { showBoxes(); }
    std::intptr_t onUser(int, std::intptr_t) override { return 0; }
    void onEnding() override { answersAtEnding = static_cast<int>(answers.size()); }
    void onDestroy() override { destroyed = true; }

    std::vector<MessageAnswer> answers;
    int answersAtEnding = -1;  // how many boxes had been answered when the ending was told
    bool destroyed = false;
    bool destroyedDuringBoxes = false;

  private:
    void showBoxes() {
        answers.push_back(
            ui().messageBox(self_, "Cannot open pump serial port.", "", MessageButtons::ok));
        answers.push_back(ui().messageBox(self_, "Save?", "fyi", MessageButtons::yesNoCancel));
        destroyedDuringBoxes = destroyed;
    }
    bool inCreation_;
    WindowHandle self_ = noWindow;
};

// Raises the signal once a box is up, from inside its loop.
void signalWhenABoxIsOpen(QTimer& timer, bool& boxWasOpen) {
    QObject::connect(&timer, &QTimer::timeout, [&timer, &boxWasOpen] {
        if (QApplication::activeModalWidget() == nullptr)
            return;
        boxWasOpen = true;
        timer.stop();
        std::raise(SIGTERM);
    });
    timer.start(10);
}

const FrameSpec spec{"plixa", "PLIXA Version 20190516a", &res::menu1, res::picon};

class TerminationTest : public ::testing::Test {
  protected:
    void SetUp() override {
        toolkit().setOperator(nullptr);  // the real boxes
        // A frame closed by an earlier test asked the application to quit, which ends every
        // modal loop at once; a main loop that starts and ends clears that.
        QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
        QCoreApplication::exec();
    }
    void TearDown() override { toolkit().setOperator(nullptr); }
};

TEST_F(TerminationTest, SignalDuringABoxInTheFramesCreationClosesTheFrameOnceItIsMade) {
    BoxingFrame handler(true);
    bool boxWasOpen = false;
    toolkit().closeOnTerminationSignals(noWindow);
    QTimer timer;
    signalWhenABoxIsOpen(timer, boxWasOpen);
    const WindowHandle frame = toolkit().createFrame(spec, handler);
    QWidget* widget = testing::windowWidget(frame);
    EXPECT_TRUE(boxWasOpen);
    // The open box was closed as by Esc, the next one never shown, and nothing closed yet.
    EXPECT_EQ(handler.answers,
              (std::vector<MessageAnswer>{MessageAnswer::ok, MessageAnswer::cancel}));
    EXPECT_FALSE(handler.destroyedDuringBoxes);
    ASSERT_TRUE(spinUntil([&] { return handler.destroyed; }));
    EXPECT_FALSE(toolkit().isWindow(frame));
    delete widget;
}

TEST_F(TerminationTest, SignalDuringALaterBoxClosesItAndThenTheFrame) {
    BoxingFrame handler(false);
    const WindowHandle frame = toolkit().createFrame(spec, handler);
    toolkit().closeOnTerminationSignals(frame);
    bool boxWasOpen = false;
    QTimer timer;
    signalWhenABoxIsOpen(timer, boxWasOpen);
    QWidget* widget = testing::windowWidget(frame);
    ui().postCommand(frame, 102);
    ASSERT_TRUE(spinUntil([&] { return handler.destroyed; }));
    EXPECT_TRUE(boxWasOpen);
    // Told while the first box was still open, before anything waited for it to close.
    EXPECT_EQ(handler.answersAtEnding, 0);
    EXPECT_EQ(handler.answers,
              (std::vector<MessageAnswer>{MessageAnswer::ok, MessageAnswer::cancel}));
    EXPECT_FALSE(handler.destroyedDuringBoxes);
    EXPECT_FALSE(toolkit().isWindow(frame));
    delete widget;
}

}  // namespace
}  // namespace plixa

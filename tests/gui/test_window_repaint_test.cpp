// The Test window may be refreshed in any worker cycle; only a new lamp code may cost a repaint,
// and that repaint covers the lamps alone, not the group frame, its caption or the labels.

#define QT_NO_KEYWORDS

#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QImage>
#include <QPaintEvent>
#include <QPixmap>
#include <QRegion>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <vector>

#include "app/instrument_state.h"
#include "app/window_messages.h"
#include "res/dialogs.h"
#include "tests/gui/support/gui_helpers.h"
#include "tests/gui/window_fixture.h"
#include "ui/test_window.h"

namespace plixa::testing {
namespace {

// Every paint event of a window and of each control on it.
class PaintLog final : public QObject {
  public:
    explicit PaintLog(QWidget* window) : window_(window) {
        window->installEventFilter(this);
        for (QWidget* child : window->findChildren<QWidget*>())
            child->installEventFilter(this);
    }
    // Paint events of the controls, and the window's own region.
    int controls = 0;
    int windows = 0;
    QRegion windowRegion;

    void clear() {
        controls = windows = 0;
        windowRegion = QRegion();
    }

  protected:
    bool eventFilter(QObject* object, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            if (object == window_) {
                ++windows;
                windowRegion += static_cast<QPaintEvent*>(event)->region();
            } else {
                ++controls;
            }
        }
        return false;
    }

  private:
    QWidget* window_;
};

QRegion lampRegion() {
    QRegion lamps;
    for (int left : lampLeft)
        lamps += QRect(left, lampRect.top, 10, lampRect.bottom - lampRect.top);
    return lamps;
}

class TestWindowRepaint : public WindowTest {
  protected:
    void SetUp() override {
        WindowTest::SetUp();
        instrumentState.indicator.store(indicatorReady);
        handle_ =
            toolkit().createDialog(res::dialogPumpTest, std::make_unique<TestWindow>(), noWindow);
        windowRegistry.testWindow.store(handle_);
        surface_ = windowWidget(handle_);
        ASSERT_NE(surface_, nullptr);
        // The focused edit's blinking caret would repaint on its own.
        flashTime_ = QApplication::cursorFlashTime();
        QApplication::setCursorFlashTime(0);
        runEventsFor(std::chrono::milliseconds(50));
    }
    void TearDown() override {
        QApplication::setCursorFlashTime(flashTime_);
        WindowTest::TearDown();
    }

    // One worker cycle's refresh, and the repaint it asked for.
    void refresh() {
        toolkit().dialog(handle_)->onUser(displayCode::refresh, 0);
        runEventsFor(std::chrono::milliseconds(30));
    }

    WindowHandle handle_ = noWindow;
    QWidget* surface_ = nullptr;
    int flashTime_ = 0;
};

TEST_F(TestWindowRepaint, OnlyANewLampCodeRepaintsAndOnlyTheLamps) {
    refresh();  // the first refresh after opening may repaint once
    PaintLog log(surface_);

    for (int cycle = 0; cycle < 5; ++cycle)
        refresh();
    EXPECT_EQ(log.windows, 0) << "no change, no repaint";
    EXPECT_EQ(log.controls, 0);

    for (Indicator code : {indicatorDispensing, indicatorAspirating, indicatorWaiting,
                           indicatorNone, indicatorReady}) {
        log.clear();
        instrumentState.indicator.store(code);
        refresh();
        EXPECT_GE(log.windows, 1) << code;
        EXPECT_TRUE((log.windowRegion - lampRegion()).isEmpty()) << code;
        EXPECT_EQ(log.controls, 0) << "group frame, caption and labels stay as they are";
        log.clear();
        refresh();
        refresh();
        EXPECT_EQ(log.windows, 0) << code;
    }
}

TEST_F(TestWindowRepaint, PartialRepaintShowsWhatAFullOneWould) {
    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    refresh();
    instrumentState.indicator.store(indicatorAspirating);
    refresh();
    const QImage shown = screen->grabWindow(surface_->winId()).toImage();
    if (shown.isNull())
        GTEST_SKIP() << "this platform cannot read back a window";
    const QImage full = surface_->grab().toImage().convertToFormat(shown.format());
    ASSERT_EQ(shown.size(), full.size());
    const QRect group(0, dluToPixelsY(128), surface_->width(), dluToPixelsY(34));
    EXPECT_EQ(shown.copy(group), full.copy(group));
    const QPoint aspirating(lampLeft[2] + 5, (lampRect.top + lampRect.bottom) / 2);
    EXPECT_EQ(QColor(shown.pixel(aspirating)), QColor(0, 255, 0));
}

}  // namespace
}  // namespace plixa::testing

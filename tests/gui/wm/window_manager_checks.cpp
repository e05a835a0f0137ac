// The windows as the window manager sees them: frame positions, titles and icons.

// Qt's keyword macros (slots, emit) would clash with names in the shared records.
#define QT_NO_KEYWORDS

#include <QApplication>
#include <QFile>
#include <QGuiApplication>
#include <QMainWindow>
#include <QMenuBar>

#include "app/window_messages.h"
#include "method/method_editor.h"
#include "method/method_window.h"
#include "platform/gui/dialog_template.h"
#include "res/dialogs.h"
#include "tests/gui/support/gui_helpers.h"
#include "tests/gui/window_fixture.h"
#include "tests/gui/wm/x_display.h"

namespace plixa::testing {
namespace {

class WindowManagerTest : public WindowTest {
  protected:
    void SetUp() override {
        SKIP_WITHOUT_WINDOW_MANAGER();
        WindowTest::SetUp();
        startShell();
    }

    QWidget* frame() const { return windowWidget(frame_); }

    // Where a window at 0,0 of the main window's client area, below the menu, has its frame.
    QPoint clientOrigin() const {
        const auto* main = dynamic_cast<const QMainWindow*>(frame());
        const XGeometry g = geometry(main);
        return QPoint(g.x, g.y) + main->centralWidget()->mapTo(main, QPoint(0, 0));
    }

    // Waits until the window manager has framed the window and it has the size Qt gave it.
    static XGeometry settled(const QWidget* window) {
        runEventsUntil([&] {
            const XGeometry g = geometry(window);
            return g.top > 0 && g.height == window->height();
        });
        runEventsFor(std::chrono::milliseconds(100));
        return geometry(window);
    }

    void closeTestWindow() {
        ASSERT_TRUE(runEventsUntil([] { return windowRegistry.testWindow.load() != noWindow; }));
        toolkit().closeWindow(windowRegistry.testWindow.load());
        ASSERT_TRUE(runEventsUntil([] { return windowRegistry.testWindow.load() == noWindow; }));
    }
};

// A new method opens in the enlarged editor before the window manager has framed it: its frame
// must still sit below the main window's menu, stay there as it grows and shrinks, and come back
// to exactly its normal height each time the editor is left.
TEST_F(WindowManagerTest, NewMethodSitsBelowTheMenuAndKeepsItsPlaceAndHeight) {
    ASSERT_TRUE(runEventsUntil([] { return windowRegistry.testWindow.load() != noWindow; }));
    QWidget* test = windowWidget(windowRegistry.testWindow.load());
    const XGeometry testFrame = settled(test);
    const QPoint origin = clientOrigin();
    EXPECT_EQ(QPoint(testFrame.frameX(), testFrame.frameY()), origin);
    closeTestWindow();

    shell_->onCommand(command::newMethod);
    const WindowHandle handle = windowRegistry.methodWindow.load();
    ASSERT_NE(handle, noWindow);
    QWidget* method = windowWidget(handle);
    ASSERT_TRUE(runEventsUntil([] { return methodExpandedHeight > 0; }));
    const int normal = dluToPixelsY(res::dialogMethod.rect.height);
    const auto check = [&](const char* when, int clientHeight) {
        const XGeometry g = settled(method);
        EXPECT_EQ(QPoint(g.frameX(), g.frameY()), origin) << when;
        EXPECT_EQ(g.height, clientHeight) << when;
        // What the main window recorded is the window's real height, frame included.
        EXPECT_EQ(methodNormalHeight, normal + g.top + g.bottom) << when;
    };
    check("new, in the editor", static_cast<int>(static_cast<float>(methodNormalHeight) * 1.5f) -
                                    (methodNormalHeight - normal));
    for (const char* round : {"first", "second"}) {
        toolkit().dialog(handle)->onCommand(editctl::endEdit, Notification::click);
        check(round, normal);
        toolkit().dialog(handle)->onCommand(methodctl::edit, Notification::click);
        check(round, methodExpandedHeight - (methodNormalHeight - normal));
    }
}

// The title bar shows the caption: empty for a new method, never the program's name.
TEST_F(WindowManagerTest, EmptyCaptionIsToldAsEmpty) {
    closeTestWindow();
    shell_->onCommand(command::newMethod);
    QWidget* method = windowWidget(windowRegistry.methodWindow.load());
    ASSERT_NE(method, nullptr);
    settled(method);
    // xprop prints an empty text as nothing at all.
    EXPECT_EQ(property(method, "_NET_WM_NAME"), "");
    EXPECT_EQ(property(method, "WM_NAME"), "");
    const std::string shown = property(method, "_NET_WM_VISIBLE_NAME");
    EXPECT_TRUE(shown.empty() || shown == "(absent)") << shown;

    // A caption given later is told, and an empty one again after it.
    instrumentState.methodTitle = "rows.pmf";
    toolkit().dialog(windowRegistry.methodWindow.load())->onUser(methodCode::showTitle, 0);
    ASSERT_TRUE(
        runEventsUntil([method] { return property(method, "_NET_WM_NAME") == "\"rows.pmf\""; }));
    instrumentState.methodTitle.clear();
    toolkit().dialog(windowRegistry.methodWindow.load())->onUser(methodCode::showTitle, 0);
    EXPECT_TRUE(runEventsUntil([method] { return property(method, "_NET_WM_NAME").empty(); }));
}

// The task bar gets the icon in the sizes the package installs, and the launcher's name.
TEST_F(WindowManagerTest, IconInEverySizeAndTheDesktopEntrysName) {
    const std::string icon = commandOutput("xprop -id " + windowId(frame()) + " _NET_WM_ICON");
    for (const char* size : {"16 x 16", "32 x 32", "48 x 48", "64 x 64", "128 x 128"})
        EXPECT_NE(icon.find(std::string("Icon (") + size + ")"), std::string::npos) << size;
    const QString desktop = QGuiApplication::desktopFileName();
    EXPECT_TRUE(QFile::exists(QStringLiteral(PLIXA_SOURCE_DIR "/packaging/") + desktop +
                              QStringLiteral(".desktop")))
        << desktop.toStdString();
}

}  // namespace
}  // namespace plixa::testing

#pragma once
#ifndef QT_NO_KEYWORDS
#define QT_NO_KEYWORDS  // slots and emit are names in the shared records and the simulator
#endif
// What the window tests share: running the Qt event loop until a condition holds, a painter that
// records, and a started program shell in a scratch folder.

#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QWidget>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/instrument_state.h"
#include "app/main_window.h"
#include "comm/io_worker.h"
#include "platform/gui/toolkit.h"
#include "pump/init_program.h"
#include "tests/gui/support/scripted_operator.h"
#include "tests/support/shared_state.h"
#include "ui/test_window.h"

namespace plixa::testing {

// Runs the UI thread's events, the deletion of destroyed windows included, until done() holds
// or 20 s have passed.
inline bool runEventsUntil(const std::function<bool()>& done,
                           std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return true;
}

inline void runEventsFor(std::chrono::milliseconds span) {
    const auto end = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < end) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// Visible top-level windows with this caption.
inline int windowsCaptioned(const char* caption) {
    int count = 0;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->isVisible() && widget->windowTitle() == QString::fromLatin1(caption))
            ++count;
    }
    return count;
}

struct PaintedRect {
    PixelRect rect;
    Rgb fill;
    bool operator==(const PaintedRect&) const = default;
};

class RecordingPainter final : public Painter {
  public:
    void fillRect(const PixelRect& rect, Rgb fill) override { painted.push_back({rect, fill}); }
    void rectangle(const PixelRect& rect, Rgb fill, Rgb) override {
        painted.push_back({rect, fill});
    }
    std::vector<PaintedRect> painted;
};

inline std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void writeFile(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Every test starts from the records as the program starts them, in a scratch working folder.
class WindowTest : public SharedStateTest {
  protected:
    void SetUp() override {
        SharedStateTest::SetUp();
        testSettings = TestSettings{};
        reopenTestAfterInit = 1;
        methodNormalHeight = 0;
        methodExpandedHeight = 0;
        previousDir_ = std::filesystem::current_path();
        char pattern[] = "/tmp/plixa-windows-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        std::filesystem::current_path(dir_);
    }

    void TearDown() override {
        stopShell();
        closeAllDialogs();
        // A test skipped before this fixture's SetUp (no window manager) changed no folder.
        if (!previousDir_.empty())
            std::filesystem::current_path(previousDir_);
        std::error_code ignored;
        if (!dir_.empty())
            std::filesystem::remove_all(dir_, ignored);
        SharedStateTest::TearDown();
    }

    // Starts the program's main window as the entry does and runs events until the Test window
    // is up (or would have been).
    void startShell() {
        shell_ = std::make_unique<MainWindow>(worker_);
        frame_ = createMainWindow(*shell_);
        ASSERT_NE(frame_, noWindow);
        runEventsFor(std::chrono::milliseconds(100));
    }

    // Closes the main window (settings saved, ports closed) and ends the worker.
    void stopShell() {
        if (!shell_)
            return;
        if (toolkit().isWindow(frame_))
            toolkit().closeWindow(frame_);
        // The worker may be waiting for this thread, so events keep running while it ends.
        auto stopped = std::async(std::launch::async, [this] { worker_.stop(); });
        runEventsUntil(
            [&] { return stopped.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
        stopped.wait();
        shell_.reset();
    }

    void closeAllDialogs() {
        for (std::atomic<WindowHandle>* field :
             {&windowRegistry.testWindow, &windowRegistry.setupWindow, &windowRegistry.initWindow,
              &windowRegistry.methodWindow, &windowRegistry.errorWindow,
              &windowRegistry.terminalWindow, &windowRegistry.statusWindow}) {
            if (Dialog* dialog = toolkit().dialog(field->load()))
                dialog->destroy();
            field->store(noWindow);
        }
        runEventsFor(std::chrono::milliseconds(20));
    }

    Dialog* window(const std::atomic<WindowHandle>& field) {
        return toolkit().dialog(field.load());
    }

    std::vector<std::string> boxTexts() const {
        std::vector<std::string> texts;
        for (const ShownBox& box : operator_.boxes)
            texts.push_back(box.text);
        return texts;
    }

    ScriptedOperator operator_;
    IoWorker worker_;
    std::unique_ptr<MainWindow> shell_;
    WindowHandle frame_ = noWindow;
    std::filesystem::path dir_;

  private:
    std::filesystem::path previousDir_;
};

}  // namespace plixa::testing

// Qt's keyword macros (slots, emit) would clash with names in the shared records and the simulator.
#define QT_NO_KEYWORDS

#include "comm/terminal_window.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTextCursor>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/instrument_state.h"
#include "res/dialogs.h"
#include "tests/gui/support/gui_helpers.h"
#include "tests/gui/window_fixture.h"
#include "tests/support/test_port.h"

namespace plixa::testing {
namespace {

std::string boxText(const Dialog& dialog, int id) {
    std::vector<char> text(40000);
    dialog.getText(id, text.data(), text.size());
    return std::string(text.data());
}

// Makes the window the active one, once the windows opened before it have settled.
bool bringToFront(WindowHandle window) {
    QWidget* widget = windowWidget(window);
    return widget && runEventsUntil([&] {
               if (QApplication::activeWindow() == widget)
                   return true;
               widget->activateWindow();
               return false;
           });
}

// The program's shell with the worker running, and a pump that answers every line with a prompt.
class TerminalWindowTest : public WindowTest {
  protected:
    void TearDown() override {
        ports_.reset();
        WindowTest::TearDown();
    }

    void start() {
        startShell();
        ASSERT_TRUE(runEventsUntil([] { return windowRegistry.testWindow.load() != noWindow; }));
        ports_.emplace(&pump_);
    }

    WindowHandle openTerminal() {
        shell_->onCommand(110);
        const WindowHandle terminal = windowRegistry.terminalWindow.load();
        EXPECT_NE(terminal, noWindow);
        EXPECT_TRUE(bringToFront(terminal));
        return terminal;
    }

    // Waits until the pump was sent `count` lines in all, answering each with a prompt.
    std::vector<std::string> pumpLines(std::size_t count) {
        runEventsUntil([&] {
            if (pump_.written().size() > answered_ && pump_.written().back() == '\r') {
                answered_ = pump_.written().size();
                pump_.feed(">");
            }
            return pump_.writtenLines().size() >= count;
        });
        return pump_.writtenLines();
    }

    // The worker has read everything the pump sent and the windows have had their notices.
    void pumpSaid(const std::string& bytes) {
        pump_.feed(bytes);
        ASSERT_TRUE(runEventsUntil([&] { return pump_.pendingInput() == 0; }));
        runEventsFor(std::chrono::milliseconds(150));
    }

    TestPort pump_;
    std::optional<AttachedPorts> ports_;
    std::size_t answered_ = 0;
};

TEST_F(TerminalWindowTest, EnterSendsAndEmptiesTheSendButtonKeepsTheText) {
    start();
    const WindowHandle terminal = openTerminal();
    auto* out = controlWidget<QLineEdit>(terminal, terminalctl::out);
    ASSERT_NE(out, nullptr);
    EXPECT_TRUE(out->hasFocus());

    QTest::keyClicks(out, "SL=0");
    QTest::keyClick(out, Qt::Key_Return);
    EXPECT_EQ(pumpLines(1), std::vector<std::string>{"SL=0"});
    EXPECT_EQ(pump_.written(), "SL=0\r");
    EXPECT_EQ(out->text(), "");
    EXPECT_TRUE(out->hasFocus());

    QTest::keyClicks(out, "VM=7");
    QTest::mouseClick(controlWidget<QPushButton>(terminal, terminalctl::send), Qt::LeftButton);
    EXPECT_EQ(pumpLines(2).back(), "VM=7");
    EXPECT_EQ(out->text(), "VM=7");
    EXPECT_TRUE(out->hasFocus());

    // Only the first 119 characters of a longer line go out.
    out->setText(QString(130, QLatin1Char('A')));
    QTest::keyClick(out, Qt::Key_Return);
    EXPECT_EQ(pumpLines(3).back(), std::string(119, 'A'));

    // An empty box sends a bare CR.
    QTest::keyClick(out, Qt::Key_Return);
    EXPECT_EQ(pumpLines(4).back(), "");

    // Enter in another window sends nothing from the Terminal.
    const WindowHandle test = windowRegistry.testWindow.load();
    ASSERT_TRUE(bringToFront(test));
    out->setText("SL=5");
    QTest::keyClick(
        windowWidget(test)->focusWidget() ? windowWidget(test)->focusWidget() : windowWidget(test),
        Qt::Key_Return);
    runEventsFor(std::chrono::milliseconds(300));
    EXPECT_EQ(pump_.writtenLines().size(), 4u);
    EXPECT_EQ(out->text(), "SL=5");

    // Enter on the focused "send" button presses it once: the line goes out once and stays.
    ASSERT_TRUE(bringToFront(terminal));
    auto* send = controlWidget<QPushButton>(terminal, terminalctl::send);
    send->setFocus();
    ASSERT_TRUE(runEventsUntil([&] { return send->hasFocus(); }));
    QTest::keyClick(send, Qt::Key_Return);
    EXPECT_EQ(pumpLines(5).back(), "SL=5");
    runEventsFor(std::chrono::milliseconds(300));
    EXPECT_EQ(pump_.writtenLines().size(), 5u);
    EXPECT_EQ(out->text(), "SL=5");
    EXPECT_TRUE(out->hasFocus());
}

TEST_F(TerminalWindowTest, ShowsEveryReplyLineAndOnlyWhatArrivedWhileOpen) {
    start();
    pumpSaid("before\r");
    WindowHandle terminal = openTerminal();
    Dialog* window = toolkit().dialog(terminal);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(boxText(*window, terminalctl::in), "");

    const std::string longLine(249, 'B');
    pumpSaid("hello\r\n\r" + longLine + "\r");
    EXPECT_EQ(boxText(*window, terminalctl::in), "hello\r\n" + longLine + "\r\n");

    // Clicking into the "in:" box hands the focus back to "out:".
    auto* in = controlWidget<QPlainTextEdit>(terminal, terminalctl::in);
    QTest::mouseClick(in->viewport(), Qt::LeftButton);
    runEventsFor(std::chrono::milliseconds(50));
    EXPECT_TRUE(controlWidget<QLineEdit>(terminal, terminalctl::out)->hasFocus());

    toolkit().closeWindow(terminal);
    ASSERT_TRUE(runEventsUntil([] { return windowRegistry.terminalWindow.load() == noWindow; }));
    EXPECT_EQ(windowsCaptioned("Terminal"), 0);
    pumpSaid("while closed\r");

    // It opens also while the pump is being initialized.
    instrumentState.initializing.store(1);
    terminal = openTerminal();
    instrumentState.initializing.store(0);
    window = toolkit().dialog(terminal);
    ASSERT_NE(window, nullptr);
    pumpSaid("after\r");
    EXPECT_EQ(boxText(*window, terminalctl::in), "after\r\n");
    shell_->onCommand(110);
    EXPECT_EQ(windowRegistry.terminalWindow.load(), terminal);
}

// New lines go to the end whatever the mouse did in "in:"; a selection the operator dragged
// stays selected and whole.
TEST_F(TerminalWindowTest, NewLinesGoToTheEndAndKeepTheOperatorsSelection) {
    start();
    const WindowHandle terminal = openTerminal();
    Dialog* window = toolkit().dialog(terminal);
    ASSERT_NE(window, nullptr);
    pumpSaid("first\rsecond\r");
    auto* in = controlWidget<QPlainTextEdit>(terminal, terminalctl::in);

    QTextCursor caret = in->textCursor();
    caret.setPosition(2);  // a click inside "first"
    in->setTextCursor(caret);
    pumpSaid("third\r");
    EXPECT_EQ(boxText(*window, terminalctl::in), "first\r\nsecond\r\nthird\r\n");

    QTextCursor dragged = in->textCursor();
    dragged.setPosition(6);
    dragged.setPosition(12, QTextCursor::KeepAnchor);  // "second"
    in->setTextCursor(dragged);
    pumpSaid("fourth\r");
    EXPECT_EQ(boxText(*window, terminalctl::in), "first\r\nsecond\r\nthird\r\nfourth\r\n");
    EXPECT_EQ(in->textCursor().selectedText(), QStringLiteral("second"));
}

class TerminalLimitTest : public WindowTest {};

// Past the box's limit the whole text goes to the clipboard and the box starts afresh.
TEST_F(TerminalLimitTest, FullBoxIsCutAndStartsAgain) {
    windowRegistry.terminalWindow.store(
        toolkit().createDialog(res::dialogTerminal, std::make_unique<TerminalWindow>(), noWindow));
    Dialog* window = toolkit().dialog(windowRegistry.terminalWindow.load());
    ASSERT_NE(window, nullptr);
    const auto arrive = [&](char letter) {
        {
            std::lock_guard<std::mutex> guard(instrumentState.textLock);
            const int at = instrumentState.terminalWriteIndex.load();
            setText(instrumentState.terminalLog[static_cast<std::size_t>(at)],
                    std::string(249, letter));
            instrumentState.terminalWriteIndex.store((at + 1) % terminalLogLines);
        }
        window->onUser(1000, 0);
    };
    // 119 lines of 251 characters fit into 30,000; the 120th does not.
    for (int i = 0; i < 119; ++i)
        arrive('C');
    EXPECT_EQ(boxText(*window, terminalctl::in).size(), 119u * 251u);
    // The newest line is in view (the empty line after its line break may not be).
    settle();
    QScrollBar* bar =
        controlWidget<QPlainTextEdit>(windowRegistry.terminalWindow.load(), terminalctl::in)
            ->verticalScrollBar();
    EXPECT_GT(bar->maximum(), 0);
    EXPECT_GE(bar->value(), bar->maximum() - 1);
    arrive('D');
    EXPECT_EQ(boxText(*window, terminalctl::in), "");
    arrive('E');
    EXPECT_EQ(boxText(*window, terminalctl::in), std::string(249, 'E') + "\r\n");
}

}  // namespace
}  // namespace plixa::testing

// Qt's keyword macros (slots, emit) would clash with names in the shared records and the simulator.
#define QT_NO_KEYWORDS

#include "app/main_window.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <QApplication>
#include <QKeyEvent>
#include <QProgressBar>
#include <string>
#include <vector>

#include "app/instrument_state.h"
#include "comm/error_window.h"
#include "comm/serial_port.h"
#include "pump/calibration.h"
#include "pump/init_program.h"
#include "pump/init_window.h"
#include "sim/sim_bench.h"
#include "tests/gui/window_fixture.h"
#include "tests/support/pty_pair.h"
#include "tests/support/test_port.h"

namespace plixa::testing {
namespace {

// Stands in for windows that come later (Method, Setup, Terminal): records what it is told.
class StandInWindow final : public Dialog {
  public:
    // Keeps the code and drops the argument, so a test can tell which messages came and in what
    // order but not what they carried.
    std::intptr_t onUser(int code, std::intptr_t) override {
        codes.push_back(code);
        return 0;
    }
    std::vector<int> codes;
};

inline constexpr DialogTemplate standInTemplate{
    "DIALOGSTANDIN", "Stand-in", {0, 0, 200, 150}, ds::caption, "MS Sans Serif", 8, {}};

StandInWindow* openStandIn(std::atomic<WindowHandle>& field) {
    auto window = std::make_unique<StandInWindow>();
    StandInWindow* raw = window.get();
    field.store(toolkit().createDialog(standInTemplate, std::move(window), noWindow));
    return raw;
}

// Reads a control's text through a buffer of errorMessageBytes, the size meant for the error
// texts; use a larger one before reading longer texts with it.
std::string controlText(const Dialog& dialog, int id) {
    Text<errorMessageBytes> text{};
    dialog.getText(id, text);
    return std::string(textView(text));
}

class MainWindowTest : public WindowTest {
  protected:
    // The order matters: the shell goes down while the simulator still runs at the other end of
    // the pump port, then the bench stops, and the port map it was given the directory of goes
    // last. bench_ is null in tests that start no simulated pump.
    void TearDown() override {
        stopShell();
        if (bench_)
            bench_->stop();
        bench_.reset();
        portMap_.reset();
        WindowTest::TearDown();
    }

    // A simulated pump on COM1, named in setup.txt.
    void startSimulatedPump(SimFaultMode fault = SimFaultMode::none) {
        // Must run before startShell, because the ports are opened from setup.txt at start. The
        // map is made first since the bench needs its directory.
        portMap_ = std::make_unique<PortMap>();
        SimOptions options;
        options.portDir = portMap_->dir();
        options.valvePort.clear();
        options.speedFactor = 20;
        options.pumpFault.mode = fault;
        bench_ = std::make_unique<SimBench>(options);
        std::string error;
        ASSERT_TRUE(bench_->start(error)) << error;
        writeFile(dir_ / "setup.txt", "com_pump=0\r\n");
    }

    // Waits for the registry field rather than trusting the close call, because the commands
    // decide by that field: with it still set, 103 and 106 would be refused.
    void closeTestWindow() {
        toolkit().closeWindow(windowRegistry.testWindow.load());
        ASSERT_TRUE(runEventsUntil([] { return windowRegistry.testWindow.load() == noWindow; }));
    }

    // Waits for both the flag to drop and the window to go. Both conditions also hold before an
    // initialization has begun, so first wait until initWindow is set; otherwise this returns true
    // at once.
    bool initializationEnded() {
        return runEventsUntil([] {
            return instrumentState.initializing.load() == 0 &&
                   windowRegistry.initWindow.load() == noWindow;
        });
    }

    // Declared before bench_ so that, by reverse order of destruction, the bench would go first
    // even without the resets in TearDown.
    std::unique_ptr<PortMap> portMap_;
    std::unique_ptr<SimBench> bench_;
};

// Notes where the Init window's bar stood when the window went.
class InitBarWatch final : public QObject {
  public:
    // A filter on the application object sees the events of the widgets in it, so the watch can be
    // set before the Init window exists. Create it before the command that opens that window.
    InitBarWatch() { qApp->installEventFilter(this); }
    ~InitBarWatch() override { qApp->removeEventFilter(this); }
    bool eventFilter(QObject* watched, QEvent* event) override {
        // Hide comes while the window's children still exist, so the bar can still be read; after
        // deletion it could not. Child widgets get Hide too, hence the isWindow check.
        if (event->type() == QEvent::Hide && watched->isWidgetType()) {
            auto* widget = static_cast<QWidget*>(watched);
            if (widget->isWindow() && widget->windowTitle() == "Init") {
                if (auto* bar = widget->findChild<QProgressBar*>()) {
                    finalValues.push_back(bar->value());
                    maximum = bar->maximum();
                }
            }
        }
        // False lets the event go on to its receiver, so watching does not change how the window
        // closes.
        return false;
    }
    // One entry for each time an Init window is hidden, so a second window would show up as a
    // second value.
    std::vector<int> finalValues;
    int maximum = -1;
};

TEST_F(MainWindowTest, StartWithoutSettingsFileOpensOnlyTheTestWindow) {
    startShell();
    ASSERT_TRUE(runEventsUntil([] { return windowRegistry.testWindow.load() != noWindow; }));
    EXPECT_EQ(windowsCaptioned("PLIXA Version 20190516a"), 1);
    EXPECT_EQ(windowsCaptioned("Test"), 1);
    EXPECT_TRUE(operator_.boxes.empty());
    EXPECT_FALSE(instrumentState.pumpPort.isOpen());
    EXPECT_FALSE(instrumentState.valvePort.isOpen());
    EXPECT_EQ(windowRegistry.mainWindow.load(), frame_);

    // A second Test command while it is open does nothing.
    shell_->onCommand(102);
    // That nothing opens cannot be waited for as a condition, so events run for a fixed span in
    // which a wrongly opened window would appear.
    runEventsFor(std::chrono::milliseconds(50));
    EXPECT_EQ(windowsCaptioned("Test"), 1);
}

TEST_F(MainWindowTest, PortThatWillNotOpenIsReportedAndForgotten) {
    // Both indexes lead to a path that does not exist, so opening fails for pump and valve alike.
    // The map has to be in place before startShell.
    PortMap map;
    ASSERT_TRUE(map.link(7, "/nonexistent/plixa-tty"));
    ASSERT_TRUE(map.link(8, "/nonexistent/plixa-tty"));
    writeFile(dir_ / "setup.txt", "com_pump=7\r\ncom_valve=8\r\n");
    startShell();
    ASSERT_TRUE(runEventsUntil([] { return windowRegistry.testWindow.load() != noWindow; }));
    ASSERT_EQ(operator_.boxes.size(), 2u);
    // The reason follows on a line of its own: stderr is unseen from the desktop.
    EXPECT_EQ(operator_.boxes[0].text,
              "Cannot open pump serial port.\nno such device: is the adapter plugged in?");
    EXPECT_EQ(operator_.boxes[0].caption, "");
    EXPECT_EQ(operator_.boxes[0].owner, frame_);
    EXPECT_EQ(operator_.boxes[1].text,
              "Cannot open valve serial port.\nno such device: is the adapter plugged in?");
    EXPECT_EQ(operator_.boxes[1].caption, "");
    // The failed index is replaced by -1 in the running configuration, and stopping the shell then
    // writes -1 to setup.txt, so the next start does not try the port again.
    EXPECT_EQ(instrumentState.config.pumpPortIndex.load(), -1);

    stopShell();
    const std::string saved = readFile(dir_ / "setup.txt");
    EXPECT_NE(saved.find("com_pump=-1\r\n"), std::string::npos) << saved;
    EXPECT_NE(saved.find("com_valve=-1\r\n"), std::string::npos) << saved;
}

TEST_F(MainWindowTest, TerminationSignalEndsTheProgramAsClosingDoes) {
    PtyPair pump;
    ASSERT_TRUE(pump.ok());
    PortMap map;
    ASSERT_TRUE(map.link(0, pump.slavePath()));
    writeFile(dir_ / "setup.txt", "com_pump=0\r\n");
    startShell();
    ASSERT_TRUE(instrumentState.pumpPort.isOpen());
    EXPECT_EQ(pump.receive(1), "\r");  // the start-up CR
    // With the file gone, finding com_pump=0 at the end proves that the closing wrote the settings
    // anew, not that the old file was left lying.
    std::filesystem::remove(dir_ / "setup.txt");

    toolkit().closeOnTerminationSignals(frame_);
    // The handlers must be installed by the call above first: the default action of SIGTERM would
    // end the test process. The window itself closes later, once events run.
    ASSERT_EQ(raise(SIGTERM), 0);
    ASSERT_TRUE(runEventsUntil([&] { return !toolkit().isWindow(frame_); }));
    EXPECT_FALSE(instrumentState.pumpPort.isOpen());
    EXPECT_NE(readFile(dir_ / "setup.txt").find("com_pump=0\r\n"), std::string::npos);
}

TEST_F(MainWindowTest, CommandsRefusedByTheOpenWindows) {
    startShell();
    ASSERT_TRUE(runEventsUntil([] { return windowRegistry.testWindow.load() != noWindow; }));
    struct Case {
        int command;
        const char* message;
    };
    // Command 107 is refused for want of a port even though the Test window is open, while 103 and
    // 106 are refused because of that window.
    for (const Case& c :
         {Case{103, "Please close the Test window."}, Case{106, "Please close the Test window."},
          Case{107, "Please select a serial port first"}}) {
        SCOPED_TRACE(c.command);
        operator_.boxes.clear();
        shell_->onCommand(c.command);
        runEventsFor(std::chrono::milliseconds(50));
        ASSERT_EQ(operator_.boxes.size(), 1u);
        EXPECT_EQ(operator_.boxes[0].text, c.message);
        EXPECT_EQ(operator_.boxes[0].caption, "fyi");
    }
    EXPECT_EQ(windowRegistry.initWindow.load(), noWindow);

    closeTestWindow();
    openStandIn(windowRegistry.methodWindow);
    operator_.boxes.clear();
    shell_->onCommand(102);
    // No events are run between the command and this check, so the refusal has to come from within
    // onCommand itself.
    EXPECT_EQ(boxTexts(), std::vector<std::string>{"Please close the Method window."});
    EXPECT_EQ(windowRegistry.testWindow.load(), noWindow);
}

TEST_F(MainWindowTest, MethodWindowHeights) {
    startShell();
    StandInWindow* method = openStandIn(windowRegistry.methodWindow);
    method->moveWindow(30, 40);
    method->setWindowSize(300, 400);
    runEventsFor(std::chrono::milliseconds(50));
    const PixelRect before = method->windowRect();
    ASSERT_EQ(before.height(), 400);

    // 1002 notes the present height, 400, as the normal one and derives 600 as the expanded one.
    // 1004 then applies 600 and 1003 goes back to 400; left, top and right stay as they were.
    shell_->onUser(1002, 0);
    EXPECT_EQ(methodNormalHeight, 400);
    EXPECT_EQ(methodExpandedHeight, 600);
    shell_->onUser(1004, 0);
    runEventsFor(std::chrono::milliseconds(50));
    EXPECT_EQ(method->windowRect(),
              (PixelRect{before.left, before.top, before.right, before.top + 600}));
    shell_->onUser(1003, 0);
    runEventsFor(std::chrono::milliseconds(50));
    EXPECT_EQ(method->windowRect(), before);
}

TEST_F(MainWindowTest, EnterAnywhereIsPostedToTheTerminalWindow) {
    startShell();
    ASSERT_TRUE(runEventsUntil([] { return windowRegistry.testWindow.load() != noWindow; }));
    StandInWindow* terminal = openStandIn(windowRegistry.terminalWindow);
    QWidget* target = nullptr;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->isVisible() && widget->windowTitle() == "Test")
            target = widget;
    }
    ASSERT_NE(target, nullptr);
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    // sendEvent delivers at once and leaves ownership with the caller, so the event may live on
    // the stack. The message to the terminal is posted, so it arrives only when events run.
    QApplication::sendEvent(target, &enter);
    EXPECT_TRUE(runEventsUntil([&] { return !terminal->codes.empty(); }));
    EXPECT_EQ(terminal->codes, std::vector<int>{1001});
}

TEST_F(MainWindowTest, ErrorTextByInstrumentAndSetupWindow) {
    startShell();
    struct Case {
        bool setupOpen;
        std::intptr_t instrument;
        int text;
    };
    // For the pump (1) the text depends on the Setup window: 1 with it open, 2 without. The valve
    // (2) gives text 3 either way, and 0 gives text 0.
    for (const Case& c : {Case{true, 1, 1}, Case{false, 1, 2}, Case{false, 2, 3}, Case{true, 2, 3},
                          Case{false, 0, 0}}) {
        SCOPED_TRACE(c.text);
        if (c.setupOpen)
            openStandIn(windowRegistry.setupWindow);
        shell_->onUser(1001, c.instrument);
        Dialog* error = window(windowRegistry.errorWindow);
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(controlText(*error, errorTextId),
                  textView(errorMessages[static_cast<std::size_t>(c.text)]));
        // Esc, like the Close button, closes it.
        toolkit().closeWindow(windowRegistry.errorWindow.load());
        runEventsFor(std::chrono::milliseconds(20));
        EXPECT_EQ(windowRegistry.errorWindow.load(), noWindow);
        EXPECT_EQ(windowsCaptioned("Error"), 0);
        if (Dialog* setup = window(windowRegistry.setupWindow))
            setup->destroy();
        // The field is cleared by hand so that the next case starts with no Setup window; the
        // second case, for instance, would otherwise get text 1 instead of 2.
        windowRegistry.setupWindow.store(noWindow);
    }
    // The texts operators know, letter for letter (the slip in text 2 included).
    const char* const expected[] = {
        "No Error, why did this box open?",
        "Pump communication Timeout Error\nPlease make sure that the power cable and the\n"
        "communication cable are connected to the pump controller.",
        "Pump communication Timeout Error\nPlease make sure that the power cable and the\n"
        "communication cable areiconnected to the pump controller,\nthen on the menu, select "
        "'Utility' and then 'Initialize'.",
        "Valve communication Timeout Error\nPlease make sure that the power cable and the\n"
        "communication cable are connected to the valve controller.",
    };
    // The loop above compares the window with the table, so a changed table would pass there. This
    // one holds the table itself to the literal wording.
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_EQ(textView(errorMessages[i]), expected[i]) << "text " << i;
}

TEST_F(MainWindowTest, FullInitializationAgainstTheSimulator) {
    startSimulatedPump();
    startShell();
    ASSERT_TRUE(instrumentState.pumpPort.isOpen());
    ASSERT_TRUE(runEventsUntil([] { return windowRegistry.testWindow.load() != noWindow; }));
    closeTestWindow();
    // Quitting the Test window stopped the pump; that line is answered before the count starts.
    ASSERT_TRUE(runEventsUntil([&] {
        const SimPumpState state = bench_->pumpState();
        return !state.lines.empty() && state.lines.back() == "SL=0" &&
               instrumentState.pumpReady.load() != 0;
    }));
    // The new model's figures show whether the calibration ran again at the end.
    instrumentState.config.pumpModel.store(3);
    // Taken after the Test window's last line was answered, so that the differences below belong
    // to the initialization alone.
    const double countsBefore = instrumentState.countsPerUl.load();
    const std::uint64_t linesBefore = bench_->pumpState().linesTotal;

    InitBarWatch bar;
    shell_->onCommand(107);
    // The repeated command, given before events run, must not start a second run: one Init window
    // and 19 lines in total are expected below.
    shell_->onCommand(107);
    ASSERT_TRUE(runEventsUntil([] { return windowRegistry.initWindow.load() != noWindow; }));
    runEventsFor(std::chrono::milliseconds(100));
    EXPECT_EQ(windowsCaptioned("Init"), 1);
    ASSERT_TRUE(initializationEnded());

    const SimPumpState pump = bench_->pumpState();
    // Guards the iterator arithmetic below: with fewer than 19 lines, end() - 19 would point
    // before the beginning.
    ASSERT_GE(pump.lines.size(), 19u);
    EXPECT_EQ(pump.linesTotal - linesBefore, 19u);
    const std::vector<std::string> sent(pump.lines.end() - 19, pump.lines.end());
    for (std::size_t i = 0; i < 19; ++i)
        EXPECT_EQ(sent[i], textView(InitProgram[i])) << i;
    // The bar is not full when the window goes: it stands at 20 of 26. The single entry also shows
    // that one Init window was hidden.
    EXPECT_EQ(bar.finalValues, std::vector<int>{20});
    EXPECT_EQ(bar.maximum, 26);
    EXPECT_NE(instrumentState.countsPerUl.load(), countsBefore);
    EXPECT_DOUBLE_EQ(instrumentState.maxFlowUlPerSec.load(), 833.334);

    // The Test window is asked for after the first initialization only.
    ASSERT_TRUE(runEventsUntil([] { return windowRegistry.testWindow.load() != noWindow; }));
    // The request is used up by the first initialization, which is why the second one below must
    // leave the Test window closed.
    EXPECT_EQ(reopenTestAfterInit, 0);
    closeTestWindow();
    shell_->onCommand(107);
    ASSERT_TRUE(runEventsUntil([] { return windowRegistry.initWindow.load() != noWindow; }));
    ASSERT_TRUE(initializationEnded());
    runEventsFor(std::chrono::milliseconds(200));
    EXPECT_EQ(windowRegistry.testWindow.load(), noWindow);
    EXPECT_TRUE(operator_.boxes.empty());
}

TEST_F(MainWindowTest, SilentPumpDuringInitialization) {
    startSimulatedPump(SimFaultMode::silent);
    startShell();
    ASSERT_TRUE(runEventsUntil([] { return windowRegistry.testWindow.load() != noWindow; }));
    closeTestWindow();
    shell_->onCommand(107);
    ASSERT_TRUE(runEventsUntil([] { return windowRegistry.initWindow.load() != noWindow; }));
    // The pump never answers, so the initialization stays in progress until the timeout, which
    // leaves time to try the commands.
    ASSERT_EQ(instrumentState.initializing.load(), 1);

    // Meanwhile Test, Setup, Status, Open and New do nothing.
    for (int command : {102, 100, 111, 103, 106, 107})
        shell_->onCommand(command);
    runEventsFor(std::chrono::milliseconds(100));
    EXPECT_EQ(windowRegistry.testWindow.load(), noWindow);
    EXPECT_EQ(windowsCaptioned("Init"), 1);
    EXPECT_TRUE(operator_.boxes.empty());
    // A line waiting behind the unanswered one is dropped by the report.
    enqueueLine("VM=100", instrumentState.pumpPort.get());

    ASSERT_TRUE(runEventsUntil([] { return windowRegistry.errorWindow.load() != noWindow; }));
    EXPECT_TRUE(initializationEnded());
    EXPECT_EQ(instrumentState.initLine.load(), 0);
    // The report cleans up as well: the Init window closes, the line position returns to 0 and the
    // queued VM=100 is gone, so nothing stale is left to be sent.
    EXPECT_TRUE(queuedLines(instrumentState.pumpQueue).empty());
    // Text 2 and not 1, because the pump failed with no Setup window open.
    EXPECT_EQ(instrumentState.errorMessageIndex.load(), 2);
    Dialog* error = window(windowRegistry.errorWindow);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(controlText(*error, errorTextId), textView(errorMessages[2]));
    const WindowHandle first = windowRegistry.errorWindow.load();

    // A second report while it is open changes neither the window nor its text.
    ui().postUser(frame_, 1001, 2);
    // The second report names the valve, which would give text 3 in a new window; index and text
    // staying at 2 show that it was ignored.
    runEventsFor(std::chrono::milliseconds(100));
    EXPECT_EQ(windowRegistry.errorWindow.load(), first);
    EXPECT_EQ(windowsCaptioned("Error"), 1);
    EXPECT_EQ(controlText(*error, errorTextId), textView(errorMessages[2]));
    EXPECT_EQ(instrumentState.errorMessageIndex.load(), 2);
}

}  // namespace
}  // namespace plixa::testing

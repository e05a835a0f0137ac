/*
 * Drives the start-up exchange that streams a fixed program to the pump, and checks what reaches
 * the port and the windows. Most tests set the shared start flag, then alternate worker cycles
 * with replies fed to a test port, so a step happens only when the test asks for it. The streaming
 * position, the ready flag and the pump queue live in shared state, which is why the fixture
 * resets it around each test. Ports must be attached after that reset and before the first cycle.
 */
#include "pump/init_program.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/instrument_state.h"
#include "comm/io_worker.h"
#include "comm/line_queue.h"
#include "pump/pump_commands.h"
#include "tests/support/recording_ui.h"
#include "tests/support/shared_state.h"
#include "tests/support/test_port.h"

namespace plixa {
namespace {

using testing::AttachedPorts;
using testing::queuedLines;
using testing::RecordedMessage;
using testing::RecordingUi;
using testing::SharedStateTest;
using testing::TestPort;
using Kind = RecordedMessage::Kind;
using Lines = std::vector<std::string>;

constexpr WindowHandle mainWin = 1;
constexpr WindowHandle initWin = 7;

// The 19 lines expected on the wire, in this order. Tests compare the port's whole output with it,
// so an extra, missing or reordered line fails them.
const Lines residentProgram = {
    "EM=0",        "MS=256", "PG 1",       "LB SU",    "VA MM", "MM=2",  "LB LL",
    "BR LL,MV=MM", "MM=MV",  "BR IM,MM=1", "PR \"|\"", "BR LL", "LB IM", "PR \"~\"",
    "BR LL",       "E",      "PG",         "EX 1",     "S",
};

class InitProgramTest : public SharedStateTest {
  protected:
    void SetUp() override {
        SharedStateTest::SetUp();
        // Attached only after the base class has reset the shared state; TearDown() undoes the two
        // in reverse order.
        attached.emplace(&pump);
        windowRegistry.mainWindow.store(mainWin);
        windowRegistry.initWindow.store(initWin);
    }
    void TearDown() override {
        attached.reset();
        SharedStateTest::TearDown();
    }

    void start() {
        instrumentState.initLine.store(0);
        instrumentState.initializing.store(1);
    }
    // Time is simulated: each cycle moves the clock on by one worker period, so a time-out of
    // seconds passes without waiting.
    void cycle() {
        worker.cycle(now);
        now += workerPeriodMs;
    }
    std::size_t sends(WindowHandle window) const {
        return ui.messagesTo(window, Kind::sendUser).size();
    }

    TestPort pump;
    std::optional<AttachedPorts> attached;
    RecordingUi ui;
    IoWorker worker;
    std::uint32_t now = 100000;
};

TEST_F(InitProgramTest, AnsweringPumpGetsTheProgramOneLinePerReplyThenCalibrates) {
    start();
    std::size_t answered = 0;
    // The bound of 200 ends the loop should the flag never fall; the check after it then fails
    // instead of the test hanging.
    for (int i = 0; i < 200 && instrumentState.initializing.load() == 1; ++i) {
        ASSERT_EQ(instrumentState.countsPerUl.load(), 0.0) << "calibrated before the end";
        cycle();
        const std::size_t written = pump.writtenLines().size();
        ASSERT_LE(written, answered + 1) << "a line left before the previous one was answered";
        if (written > answered) {
            // Answer in the style of the controller: a reply line, then a prompt.
            pump.feed("\r\n>");
            answered = written;
        }
    }
    EXPECT_EQ(pump.writtenLines(), residentProgram);
    EXPECT_EQ(instrumentState.initializing.load(), 0);
    EXPECT_EQ(instrumentState.initLine.load(), 0);
    EXPECT_DOUBLE_EQ(instrumentState.countsPerUl.load(), 2432.0);  // model 100, gearbox 1
    // One more than the 19 program lines.
    EXPECT_EQ(sends(initWin), 20u);
    EXPECT_EQ(ui.messagesTo(initWin, Kind::postCommand),
              (std::vector<RecordedMessage>{{Kind::postCommand, initWin, idCancel, 0}}));

    // Nothing more happens once the end is reached.
    instrumentState.countsPerUl.store(-1.0);
    for (int i = 0; i < 5; ++i) {
        pump.feed(">");
        cycle();
    }
    EXPECT_EQ(instrumentState.countsPerUl.load(), -1.0);
    EXPECT_EQ(pump.writtenLines().size(), residentProgram.size());
    EXPECT_EQ(sends(initWin), 20u);
}

TEST_F(InitProgramTest, OperatorLinesWaitUntilTheWholeProgramIsQueued) {
    start();
    std::size_t answered = 0;
    for (int i = 0; i < 200 && instrumentState.initializing.load() == 1; ++i) {
        cycle();
        const std::size_t written = pump.writtenLines().size();
        if (written > answered) {
            // Both counts fall inside the program: 3 is just after "PG 1", 12 just after the
            // second "BR LL". An operator line let through at either point would show up between
            // program lines in the final comparison.
            if (written == 3) {
                sendPumpAssignment(pumpSlew, 500, false);  // Dispense in the Test window
            } else if (written == 12) {
                sendPumpCommand(pumpStop);
                enqueueOperatorPumpLine("PR P");  // typed in the Terminal window
            }
            pump.feed("\r\n>");
            answered = written;
        }
    }
    ASSERT_EQ(instrumentState.initializing.load(), 0);
    // Queued once streaming is over, so it must come out behind the lines that were held.
    enqueueOperatorPumpLine("after");
    for (int i = 0; i < 10; ++i) {
        pump.feed(">");
        cycle();
    }
    Lines expected = residentProgram;
    // The stop drops the dispense held ahead of it.
    expected.insert(expected.end(), {"SL=0", "PR P", "after"});
    EXPECT_EQ(pump.writtenLines(), expected);
    EXPECT_TRUE(ui.boxes().empty());
}

TEST_F(InitProgramTest, TimeOutDiscardsHeldLinesButKeepsAStop) {
    start();
    cycle();
    cycle();
    sendPumpAssignment(pumpSlew, 500, false);
    sendPumpCommand(pumpStop);
    // Queued behind the stop, so keeping the stop must not keep what follows it.
    sendPumpAssignment(pumpSlew, 700, true);
    // The main window's handling of the time-out report.
    instrumentState.initializing.store(0);
    emptyPumpQueueKeepingStop();
    for (int i = 0; i < 5; ++i) {
        pump.feed(">");
        cycle();
    }
    EXPECT_EQ(pump.writtenLines(), (Lines{"EM=0", "SL=0"}));
}

TEST_F(InitProgramTest, NothingIsStreamedUntilAPendingAnswerArrives) {
    // Stands for an earlier line still unanswered; a bare "\r" is enough to clear it.
    instrumentState.pumpReady.store(0);
    start();
    for (int i = 0; i < 3; ++i) {
        cycle();
    }
    EXPECT_EQ(pump.written(), "");
    EXPECT_EQ(sends(initWin), 0u);
    EXPECT_EQ(instrumentState.initLine.load(), 0);

    pump.feed("\r");
    cycle();  // the answer arrives, the first line is queued
    cycle();  // and sent
    EXPECT_EQ(pump.writtenLines(), Lines{"EM=0"});
}

TEST_F(InitProgramTest, SilentPumpGetsTheFirstLineThenTheTimeoutReport) {
    start();
    cycle();
    // Taken before the second cycle because that is the one that sends the line; the first only
    // queues it.
    const std::uint32_t sentAt = now;
    cycle();
    EXPECT_EQ(pump.writtenLines(), Lines{"EM=0"});
    while (now < sentAt + 2950) {
        cycle();
    }
    EXPECT_TRUE(ui.messagesTo(mainWin, Kind::postUser).empty());
    // The unanswered line is neither repeated nor followed by the next one.
    EXPECT_EQ(pump.writtenLines(), Lines{"EM=0"});
    cycle();
    cycle();
    EXPECT_EQ(ui.messagesTo(mainWin, Kind::postUser),
              (std::vector<RecordedMessage>{{Kind::postUser, mainWin, 1001, 1}}));
}

TEST_F(InitProgramTest, ClosedInitWindowGetsNoProgressAndNoClose) {
    // The main window stays registered, so the empty message list below also shows that nothing is
    // redirected there.
    windowRegistry.initWindow.store(noWindow);
    start();
    for (int i = 0; i < 100 && instrumentState.initializing.load() == 1; ++i) {
        pump.feed(">");
        cycle();
    }
    EXPECT_EQ(instrumentState.initializing.load(), 0);
    EXPECT_EQ(pump.writtenLines(), residentProgram);
    EXPECT_TRUE(ui.messages().empty());
}

TEST_F(InitProgramTest, NoPumpPortQueuesNothingAndStillEnds) {
    attached.reset();
    start();
    // Steps are called directly, without the worker; 25 is more than the 19 lines, leaving room
    // for the closing step.
    for (int i = 0; i < 25; ++i) {
        initStep();
    }
    EXPECT_EQ(instrumentState.initializing.load(), 0);
    EXPECT_TRUE(queuedLines(instrumentState.pumpQueue).empty());
}

}  // namespace
}  // namespace plixa

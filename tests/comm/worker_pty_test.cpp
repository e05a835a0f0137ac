// The real worker thread over a pseudo-terminal, with the test playing the pump controller.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "app/instrument_state.h"
#include "comm/io_worker.h"
#include "comm/serial_port.h"
#include "tests/support/pty_pair.h"
#include "tests/support/recording_ui.h"
#include "tests/support/shared_state.h"

namespace plixa {
namespace {

using testing::PortMap;
using testing::PtyPair;
using testing::RecordedMessage;
using testing::RecordingUi;
using testing::SharedStateTest;
using Kind = RecordedMessage::Kind;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr WindowHandle mainWin = 1;
constexpr WindowHandle initWin = 7;

// openPort takes a position in baudRates, not a rate. A rate that is not in the table gives -1.
int baudIndexOf(std::int32_t baud) {
    for (int i = 0; i < baudRateCount; ++i) {
        if (baudRates[static_cast<std::size_t>(i)] == baud) {
            return i;
        }
    }
    return -1;
}

// Makes the pseudo-terminal port 0 and opens it as the pump port, leaving the test on the other
// end. The worker is not started here; each test does that through startInitialization.
class WorkerPtyTest : public SharedStateTest {
  protected:
    void SetUp() override {
        SharedStateTest::SetUp();
        windowRegistry.mainWindow.store(mainWin);
        windowRegistry.initWindow.store(initWin);
        ASSERT_TRUE(pty.ok());
        // The link has to exist before openPort looks for port 0.
        ASSERT_TRUE(map.link(0, pty.slavePath()));
        PortHandle port = openPort(0, baudIndexOf(9600));
        ASSERT_NE(port, nullptr);
        instrumentState.pumpPort.handle.store(port);
    }
    void TearDown() override {
        // The thread ends before its port is closed, so it cannot be using the handle at that
        // moment.
        worker.stop();
        closePort(instrumentState.pumpPort.get());
        SharedStateTest::TearDown();
    }

    void startInitialization() {
        worker.start();
        // The worker is already running, so the line index is reset before the flag is raised; the
        // other way round it could begin at a stale line.
        instrumentState.initLine.store(0);
        instrumentState.initializing.store(1);
    }

    // Members are destroyed in reverse order, so the worker goes first, while the recording UI and
    // the line it uses still exist.
    PtyPair pty;
    PortMap map;
    RecordingUi ui;
    IoWorker worker;
};

TEST_F(WorkerPtyTest, InitializationLinesArriveInOrderEachAfterThePreviousReply) {
    const std::vector<std::string> expected = {
        "EM=0",        "MS=256", "PG 1",       "LB SU",    "VA MM", "MM=2",  "LB LL",
        "BR LL,MV=MM", "MM=MV",  "BR IM,MM=1", "PR \"|\"", "BR LL", "LB IM", "PR \"~\"",
        "BR LL",       "E",      "PG",         "EX 1",     "S",
    };
    startInitialization();
    std::vector<std::string> received;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        std::string line = pty.receiveUntil('\r', 10s);
        ASSERT_FALSE(line.empty()) << "no line " << i;
        ASSERT_EQ(line.back(), '\r');
        line.pop_back();
        received.push_back(line);
        // A few cycles pass unanswered: nothing else may leave meanwhile.
        std::this_thread::sleep_for(120ms);
        ASSERT_EQ(pty.drain(), "") << "sent before the reply to " << line;
        // The reply, CR LF and the prompt, is what lets the next line go.
        ASSERT_TRUE(pty.send("\r\n>"));
    }
    const auto deadline = Clock::now() + 10s;
    // The last reply has only just been sent and the worker clears the flag on its own thread, so
    // the end is polled for.
    while (instrumentState.initializing.load() != 0 && Clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(received, expected);
    EXPECT_EQ(instrumentState.initializing.load(), 0);
    EXPECT_DOUBLE_EQ(instrumentState.countsPerUl.load(), 2432.0);

    // The end marker is never sent, and the end is not run twice.
    instrumentState.countsPerUl.store(-1.0);
    // The -1.0 is a marker: running the end again would put the computed scale back in its place.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(pty.drain(), "");
    EXPECT_EQ(instrumentState.countsPerUl.load(), -1.0);
    EXPECT_EQ(ui.messagesTo(initWin, Kind::sendUser).size(), 20u);
    // Exactly one cancel command closes the Init window; a second end would show up here as a
    // second entry.
    EXPECT_EQ(ui.messagesTo(initWin, Kind::postCommand),
              (std::vector<RecordedMessage>{{Kind::postCommand, initWin, idCancel, 0}}));
}

TEST_F(WorkerPtyTest, SilentPumpGetsTheFirstLineThenTheTimeoutReport) {
    startInitialization();
    EXPECT_EQ(pty.receiveUntil('\r', 10s), "EM=0\r");
    const auto arrived = Clock::now();

    // Nothing more may leave before the time-out frees the link; afterwards the stream goes on,
    // since no main window is here to end it.
    const auto deadline = arrived + 20s;
    // The largest time point stands for "nothing more seen yet", so only the first later arrival
    // is recorded.
    auto firstMoreAt = Clock::time_point::max();
    while (ui.messagesTo(mainWin, Kind::postUser).empty() && Clock::now() < deadline) {
        // drain comes first in the condition, so the line is emptied on each pass even after a
        // time has been noted.
        if (!pty.drain().empty() && firstMoreAt == Clock::time_point::max()) {
            firstMoreAt = Clock::now();
        }
        std::this_thread::sleep_for(5ms);
    }
    const auto reportedAfter = Clock::now() - arrived;
    EXPECT_EQ(ui.messagesTo(mainWin, Kind::postUser),
              (std::vector<RecordedMessage>{{Kind::postUser, mainWin, 1001, 1}}));
    // Lower bounds only: a slow machine just makes both later.
    EXPECT_GE(reportedAfter, 2s);
    // The report may be seen before any further line, so a second line is not demanded; only its
    // earliest time is bounded.
    if (firstMoreAt != Clock::time_point::max()) {
        EXPECT_GE(firstMoreAt - arrived, 2s);
    }
}

}  // namespace
}  // namespace plixa

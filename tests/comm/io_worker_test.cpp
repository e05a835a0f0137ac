/*
 * Checks the I/O worker by running its cycles by hand against test ports and comparing what it
 * writes, logs, posts and stores. A test queues lines and feeds reply bytes, then calls cycle()
 * with a simulated tick, so time-outs of several seconds pass at once. Results come back through
 * the port's written bytes, the recorded window messages, the shared instrument state and, in one
 * fixture, the traffic log. Because that state is shared by the whole program, setup and the order
 * of steps matter, and loops put back what an earlier round changed. Two tests run cycles on a
 * second thread, one to race port closing and one to check start and stop.
 */
#include "comm/io_worker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/instrument_state.h"
#include "app/window_messages.h"
#include "comm/line_queue.h"
#include "comm/traffic_log.h"
#include "platform/files.h"
#include "tests/support/attached_ports.h"
#include "tests/support/recording_ui.h"
#include "tests/support/shared_state.h"
#include "tests/support/test_port.h"

namespace plixa {
namespace {

using testing::queuedLines;
using testing::RecordedMessage;
using testing::RecordingUi;
using testing::resetSharedState;
using testing::TestPort;
using Kind = RecordedMessage::Kind;

// Made-up handles that only need to differ from one another, so that a recorded message shows
// which window it was meant for.
constexpr WindowHandle mainWin = 1;
constexpr WindowHandle testWin = 2;
constexpr WindowHandle methodWin = 3;
constexpr WindowHandle statusWin = 4;
constexpr WindowHandle terminalWin = 5;

// Registers just the main window. A test that expects posts to another window stores that handle
// itself, so an unexpected receiver does not slip in unnoticed.
class IoWorkerTest : public testing::AttachedPortsTest {
  protected:
    void SetUp() override {
        AttachedPortsTest::SetUp();
        windowRegistry.mainWindow.store(mainWin);
    }
    // One cycle at `now`, then the clock moves on by one period.
    void cycle() {
        worker.cycle(now);
        now += workerPeriodMs;
    }
    // Jumps the clock for this cycle. A plain cycle() afterwards runs one period later, at `at` +
    // 50.
    void cycleAt(std::uint32_t at) {
        now = at;
        cycle();
    }
    void queuePump(std::string_view line) { enqueueLine(line, instrumentState.pumpPort.get()); }
    void queueValve(std::string_view line) { enqueueLine(line, instrumentState.valvePort.get()); }
    std::vector<RecordedMessage> userPosts(WindowHandle window) const {
        return ui.messagesTo(window, Kind::postUser);
    }
    // The index is a position in the ring, not an age. The text is copied while the lock is held,
    // because the worker writes these slots under shared use and a view would outlive the lock.
    std::string terminalSlot(int index) {
        std::lock_guard<std::mutex> guard(instrumentState.textLock);
        return std::string(textView(instrumentState.terminalLog[static_cast<std::size_t>(index)]));
    }

    RecordingUi ui;
    IoWorker worker;
    std::uint32_t now = 100000;
};

using Lines = std::vector<std::string>;

// B leaves in the same cycle that reads the prompt, so a cycle must read before it sends. The
// unchanged write index shows that the prompt adds no terminal line.
TEST_F(IoWorkerTest, PromptAtLineStartReleasesNextLineWithoutMakingALine) {
    for (const char* prompt : {">", "?"}) {
        SCOPED_TRACE(prompt);
        pump.clearWritten();
        instrumentState.terminalWriteIndex.store(0);
        queuePump("A");
        queuePump("B");
        cycle();
        EXPECT_EQ(pump.writtenLines(), Lines{"A"});
        pump.feed(prompt);
        cycle();
        EXPECT_EQ(pump.writtenLines(), (Lines{"A", "B"}));
        EXPECT_EQ(instrumentState.terminalWriteIndex.load(), 0);
        pump.feed("\r");  // answer B so the next round starts ready
        cycle();
    }
}

// A prompt character counts only as the first character of a line. After "a" both `>` and `?` are
// plain text, so the link stays taken until the CR ends the line.
TEST_F(IoWorkerTest, PromptCharactersInsideALineAreText) {
    windowRegistry.terminalWindow.store(terminalWin);
    queuePump("A");
    queuePump("B");
    cycle();
    pump.feed("a>b?");
    cycle();
    EXPECT_EQ(pump.writtenLines(), Lines{"A"});
    EXPECT_EQ(instrumentState.pumpReady.load(), 0);

    // CR and LF together end one line: the index goes to 1 and a single post follows, so the LF
    // must not add an empty second line.
    pump.feed("\r\n");
    cycle();
    EXPECT_EQ(pump.writtenLines(), (Lines{"A", "B"}));
    EXPECT_EQ(terminalSlot(0), "a>b?");
    EXPECT_EQ(instrumentState.terminalWriteIndex.load(), 1);
    EXPECT_EQ(userPosts(terminalWin).size(), 1u);
}

TEST_F(IoWorkerTest, OneLineLeavesPerReplyNeverTwoInACycle) {
    Lines expected;
    for (int i = 0; i < 10; ++i) {
        expected.push_back(std::string("L").append(std::to_string(i)));
        queuePump(expected.back());
    }
    for (int i = 0; i < 10; ++i) {
        cycle();
        ASSERT_EQ(pump.writtenLines().size(), static_cast<std::size_t>(i + 1));
        cycle();  // no reply yet: nothing more leaves
        ASSERT_EQ(pump.writtenLines().size(), static_cast<std::size_t>(i + 1));
        // Read by the first cycle of the next pass, which then sends the next line. The last reply
        // is left unread, since the queue is empty by then.
        pump.feed("ok\r\n");
    }
    EXPECT_EQ(pump.writtenLines(), expected);
    EXPECT_TRUE(queuedLines(instrumentState.pumpQueue).empty());
}

TEST_F(IoWorkerTest, EmptyLineGoesOutAsBareCr) {
    queuePump("");
    cycle();
    EXPECT_EQ(pump.written(), "\r");
}

// The CR comes on top of maxQueuedLineLength. Cutting the 300 characters must not cost the line
// its terminator, or the pump would never see it end.
TEST_F(IoWorkerTest, LineOfMaximumLengthKeepsItsCr) {
    const std::string longLine(300, 'x');
    queuePump(longLine);
    cycle();
    EXPECT_EQ(pump.written(), std::string(maxQueuedLineLength, 'x') + "\r");
}

// Markers act on arrival, without waiting for the CR, and in the order received, so the last one
// wins: "~|" ends idle and "|~" ends busy. They are not taken out of the logged text.
TEST_F(IoWorkerTest, MotionMarkersSetAndClearBusyAndStayInTheText) {
    struct Case {
        int busyBefore;
        const char* received;
        int busyAfter;
        const char* logged;  // null: no line completed
    };
    const Case cases[] = {
        {0, "ab~cd\r", 1, "ab~cd"}, {1, "x|y\r", 0, "x|y"}, {1, "|\r", 0, "|"},
        {0, "~", 1, nullptr},       {0, "~|", 0, nullptr},  {1, "|~", 1, nullptr},
        {0, ">~\r", 1, "~"},  // prompt first, marker then starts the line
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.received);
        instrumentState.pumpBusy.store(c.busyBefore);
        // Each case expects its line in slot 0, so the index goes back and the slot is emptied;
        // otherwise text from the case before could pass for this one's.
        instrumentState.terminalWriteIndex.store(0);
        {
            std::lock_guard<std::mutex> guard(instrumentState.textLock);
            setText(instrumentState.terminalLog[0], "");
        }
        pump.feed(c.received);
        cycle();
        EXPECT_EQ(instrumentState.pumpBusy.load(), c.busyAfter);
        if (c.logged != nullptr) {
            EXPECT_EQ(instrumentState.terminalWriteIndex.load(), 1);
            EXPECT_EQ(terminalSlot(0), c.logged);
        } else {
            EXPECT_EQ(instrumentState.terminalWriteIndex.load(), 0);
            pump.feed("\r");  // close the partial line before the next case
            cycle();
        }
    }
}

// Counts the ring through one full turn. The long line takes slot 0 and L1 to L19 take slots 1 to
// 19. L20 then overwrites slot 0 and the empty line slot 1, while L2 survives in slot 2. That is
// 22 lines in 20 slots, which leaves the write index at 2.
TEST_F(IoWorkerTest, OverLongLineIsCutTo249AndTheRingWraps) {
    windowRegistry.terminalWindow.store(terminalWin);
    std::string line;
    for (int i = 0; i < 300; ++i) {
        // Changing letters make a shifted or wrongly joined cut visible, which a run of one letter
        // would hide.
        line.push_back(static_cast<char>('a' + i % 26));
    }
    pump.feed(line + "\r");
    cycle();
    EXPECT_EQ(terminalSlot(0), line.substr(0, 249));

    for (int i = 1; i <= 20; ++i) {
        pump.feed(std::string("L").append(std::to_string(i)).append("\r"));
    }
    pump.feed("\r");  // an empty line is a line too
    cycle();
    EXPECT_EQ(terminalSlot(0), "L20");
    EXPECT_EQ(terminalSlot(1), "");
    EXPECT_EQ(terminalSlot(2), "L2");
    EXPECT_EQ(instrumentState.terminalWriteIndex.load(), 2);
    EXPECT_EQ(userPosts(terminalWin).size(), 22u);
}

// The pump's limit is 3000 ms: nothing happens at 2999, and one more millisecond ends the wait.
// The report carries 1 for the pump; the valve's carries 2.
TEST_F(IoWorkerTest, PumpReplyTimeoutFreesTheLinkAndReportsOnce) {
    queuePump("VM=1");
    queuePump("MR=5");
    instrumentState.pumpBusy.store(1);
    cycleAt(100000);
    cycleAt(100000 + 2999);
    EXPECT_EQ(instrumentState.pumpReady.load(), 0);
    EXPECT_TRUE(userPosts(mainWin).empty());

    cycleAt(100000 + 3000);
    // Still 1 at the end of this cycle, so MR=5 has not left yet: time-outs are checked after the
    // send step, and the freed link is used one cycle later.
    EXPECT_EQ(instrumentState.pumpReady.load(), 1);
    // A silent pump will not send the `|` that clears busy, so the time-out has to. Left set, it
    // would hold up the wait countdown.
    EXPECT_EQ(instrumentState.pumpBusy.load(), 0);
    EXPECT_EQ(userPosts(mainWin),
              (std::vector<RecordedMessage>{{Kind::postUser, mainWin, 1001, 1}}));

    cycle();  // the freed link lets the next line out
    EXPECT_EQ(pump.writtenLines(), (Lines{"VM=1", "MR=5"}));
    pump.feed("\r");
    // 100 cycles are 5000 ms, well past the limit, so a second report for the same line would show
    // up here.
    for (int i = 0; i < 100; ++i) {
        cycle();
    }
    EXPECT_EQ(userPosts(mainWin).size(), 1u);
}

// The tick passes zero 256 ms after the start, so start + 2999 is 2743. Unsigned subtraction still
// gives 2999 elapsed. Comparing with a deadline tick of 2744 would instead look expired at the
// very first cycle.
TEST_F(IoWorkerTest, TimeoutArithmeticSurvivesTheTickWrap) {
    const std::uint32_t start = 0xFFFFFF00u;
    queuePump("VM=1");
    cycleAt(start);
    cycleAt(start + 2999u);  // wraps past zero
    EXPECT_TRUE(userPosts(mainWin).empty());
    cycleAt(start + 3000u);
    EXPECT_EQ(userPosts(mainWin).size(), 1u);
}

TEST_F(IoWorkerTest, ReplyInTimeReportsNothing) {
    queuePump("VM=1");
    cycle();
    pump.feed(">");
    // 120 cycles are 6000 ms, twice the pump's limit. A lone prompt is enough to stop the
    // countdown.
    for (int i = 0; i < 120; ++i) {
        cycle();
    }
    EXPECT_TRUE(userPosts(mainWin).empty());
}

// Move lines leave the valve ready, so no reply is needed between them, but still just one goes
// out per cycle.
TEST_F(IoWorkerTest, ValveMoveLinesFollowEachOtherWithoutReplies) {
    queueValve("go3");
    queueValve("cw12");
    cycle();
    EXPECT_EQ(valve.writtenLines(), Lines{"go3"});
    cycle();
    EXPECT_EQ(valve.writtenLines(), (Lines{"go3", "cw12"}));
    EXPECT_EQ(instrumentState.valveReady.load(), 1);
}

// Unlike move lines, CP makes the valve queue wait, for up to 5000 ms. Both ways out of that wait
// are tried, and each must release go1.
TEST_F(IoWorkerTest, CpLineHoldsTheValveQueueUntilReplyOrTimeout) {
    for (bool replies : {true, false}) {
        SCOPED_TRACE(replies ? "reply" : "timeout");
        // The reset comes first, and the ports and the main window are attached again after it.
        // The second round also goes back to tick 50000, which is why it needs a new worker rather
        // than one that remembers a later tick.
        resetSharedState();
        ports.emplace(&pump, &valve);
        windowRegistry.mainWindow.store(mainWin);
        valve.clearWritten();
        ui.clear();
        IoWorker fresh;
        const std::uint32_t start = 50000;

        queueValve("CP");
        queueValve("go1");
        fresh.cycle(start);
        EXPECT_EQ(instrumentState.valveReady.load(), 0);
        fresh.cycle(start + 4999);
        EXPECT_EQ(valve.writtenLines(), Lines{"CP"});

        if (replies) {
            valve.feed("ok\r");
            // The reply is read 5049 ms after CP was sent, past the limit, and still counts: input
            // is handled before the time-out check. go1 then leaves in this same cycle.
            fresh.cycle(start + 5049);
            EXPECT_TRUE(userPosts(mainWin).empty());
        } else {
            // Set by hand so that clearing it at the time-out can be seen.
            instrumentState.valveBusy.store(1);
            fresh.cycle(start + 5000);  // times out after this cycle's send step
            EXPECT_EQ(valve.writtenLines(), Lines{"CP"});
            EXPECT_EQ(instrumentState.valveBusy.load(), 0);
            EXPECT_EQ(userPosts(mainWin),
                      (std::vector<RecordedMessage>{{Kind::postUser, mainWin, 1001, 2}}));
            fresh.cycle(start + 5050);
        }
        EXPECT_EQ(valve.writtenLines(), (Lines{"CP", "go1"}));
    }
}

TEST_F(IoWorkerTest, ValveReplyBeginningWithPosClearsValveBusy) {
    struct Case {
        const char* reply;
        int busyAfter;
    };
    // The first three letters decide, in either case, and only once the line is complete: "pos"
    // without a CR changes nothing yet, and "po" is too short to match.
    const Case cases[] = {{"POS 3\r", 0}, {"pOs\r", 0}, {"ok\r", 1}, {"po\r", 1}, {"pos", 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        instrumentState.valveBusy.store(1);
        valve.feed(c.reply);
        cycle();
        EXPECT_EQ(instrumentState.valveBusy.load(), c.busyAfter);
        // Ends the unfinished "pos" so that it does not run into the next case. For the other
        // cases it is just an empty line.
        valve.feed("\r");
        cycle();
    }
}

class SettingsLineTest : public IoWorkerTest {
  protected:
    // The worker's count runs on between calls in one test, so 21 cycles followed by 1 check both
    // sides of the 22nd.
    std::string lineAfterCycles(int cycles) {
        for (int i = 0; i < cycles; ++i) {
            cycle();
        }
        return std::string(textView(settingsLineSnapshot()));
    }
};

TEST_F(SettingsLineTest, FirstBuiltOnThe22ndCycleThenEvery22) {
    windowRegistry.testWindow.store(testWin);
    windowRegistry.methodWindow.store(methodWin);
    EXPECT_EQ(lineAfterCycles(21), "");
    EXPECT_EQ(lineAfterCycles(1),
              "Pump:100    Gearbox:GB-RTX1    uL/Rev:100.000    Backlash(uL):disabled");

    // Collects the receivers of code 1020 in posting order. The Test window comes before the
    // Method window here, the reverse of the refresh posts with code 1003.
    auto settingsPosts = [this] {
        std::vector<WindowHandle> order;
        for (const RecordedMessage& m : ui.messages()) {
            if (m.code == 1020) {
                order.push_back(m.window);
            }
        }
        return order;
    };
    EXPECT_EQ(settingsPosts(), (std::vector<WindowHandle>{testWin, methodWin}));
    // A changed setting does not rebuild the line by itself. It shows at the next multiple of 22,
    // here the 44th cycle, and the windows are told only then.
    instrumentState.config.backlashEnabled.store(1);
    lineAfterCycles(21);
    EXPECT_EQ(settingsPosts().size(), 2u);
    EXPECT_EQ(lineAfterCycles(1),
              "Pump:100    Gearbox:GB-RTX1    uL/Rev:100.000    Backlash(uL):1.000");
    EXPECT_EQ(settingsPosts().size(), 4u);
}

// Indexes below or above the known entries read "none" instead of reaching outside a table. An
// unknown pump also makes uL/Rev "none", even when the measured value is asked for. For model 2
// the measured value is 628.436, while models 0 and 3 show the nominal 4.000 and 750.000.
TEST_F(SettingsLineTest, ShowsTheConfiguredValuesAndNoneForUnknownEntries) {
    struct Case {
        int model;
        int gearbox;
        int useMeasured;
        int backlashOn;
        double backlashUl;
        const char* line;
    };
    const Case cases[] = {
        {2, 3, 1, 1, 12.5, "Pump:628    Gearbox:GB-RTX4    uL/Rev:628.436    Backlash(uL):12.500"},
        {0, 1, 0, 0, 1.0, "Pump:4    Gearbox:GB-RTX2    uL/Rev:4.000    Backlash(uL):disabled"},
        {4, 0, 1, 0, 1.0, "Pump:none    Gearbox:GB-RTX1    uL/Rev:none    Backlash(uL):disabled"},
        {-1, 9, 0, 0, 1.0, "Pump:none    Gearbox:none    uL/Rev:none    Backlash(uL):disabled"},
        {3, -2, 0, 0, 1.0, "Pump:750    Gearbox:none    uL/Rev:750.000    Backlash(uL):disabled"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        auto& config = instrumentState.config;
        config.pumpModel.store(c.model);
        config.gearbox.store(c.gearbox);
        config.useMeasuredUlPerRev.store(c.useMeasured);
        config.backlashEnabled.store(c.backlashOn);
        config.backlashUl.store(c.backlashUl);
        // 22 cycles hold exactly one rebuild, and it falls on the last of them, after this case's
        // values were stored.
        EXPECT_EQ(lineAfterCycles(22), c.line);
    }
}

// Checks which state wins when several apply. With the Method window open, a moving valve beats a
// busy pump, and a busy pump beats a wait. Without that window, neither valve nor wait shows.
// Washing shows only while the pump runs forward; backward it reads as aspirating.
TEST_F(IoWorkerTest, IndicatorFollowsPumpValveWaitAndMethodWindow) {
    struct Case {
        int pumpBusy, forward, washing, valveBusy, waitMs;
        bool methodOpen;
        std::int32_t code;
    };
    const Case cases[] = {
        {0, 0, 0, 0, 0, false, indicatorReady},         {1, 0, 1, 0, 0, false, indicatorAspirating},
        {1, 1, 0, 0, 0, false, indicatorDispensing},    {1, 1, 1, 0, 0, false, indicatorWashing},
        {0, 0, 0, 0, 10000, true, indicatorWaiting},    {0, 0, 0, 0, 10000, false, indicatorReady},
        {1, 1, 0, 0, 10000, true, indicatorDispensing}, {1, 1, 0, 1, 0, true, indicatorValveMoving},
        {0, 0, 0, 1, 0, false, indicatorReady},
    };
    EXPECT_EQ(instrumentState.indicator.load(), indicatorNone);
    cycle();  // from here on the elapsed time is one period
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "case code " << c.code << " wait " << c.waitMs);
        instrumentState.pumpBusy.store(c.pumpBusy);
        instrumentState.pumpForward.store(c.forward);
        instrumentState.pumpWashing.store(c.washing);
        instrumentState.valveBusy.store(c.valveBusy);
        instrumentState.waitCountdownMs.store(c.waitMs);
        windowRegistry.methodWindow.store(c.methodOpen ? methodWin : noWindow);
        cycle();
        EXPECT_EQ(instrumentState.indicator.load(), c.code);
    }
}

TEST_F(IoWorkerTest, WaitCountsDownOnlyWhileThePumpAndValveAreIdle) {
    // Gives the worker an earlier tick to measure from, so that each later cycle counts as 50 ms.
    cycle();
    instrumentState.waitCountdownMs.store(120);
    instrumentState.pumpBusy.store(1);
    cycle();
    EXPECT_EQ(instrumentState.waitCountdownMs.load(), 120);
    instrumentState.pumpBusy.store(0);
    instrumentState.valveBusy.store(1);
    cycle();
    EXPECT_EQ(instrumentState.waitCountdownMs.load(), 120);
    instrumentState.valveBusy.store(0);
    cycle();
    EXPECT_EQ(instrumentState.waitCountdownMs.load(), 70);
    // From 70 the next cycle leaves 20, and the one after stops at 0 instead of going to -30.
    cycle();
    cycle();
    EXPECT_EQ(instrumentState.waitCountdownMs.load(), 0);
}

TEST_F(IoWorkerTest, RefreshGoesToTheOpenWindowsInOrder) {
    cycle();
    // Only the main window is registered at this point, and it gets no refresh.
    EXPECT_TRUE(ui.messages().empty());
    windowRegistry.testWindow.store(testWin);
    windowRegistry.methodWindow.store(methodWin);
    windowRegistry.statusWindow.store(statusWin);
    cycle();
    // The method runner also asks the Method window about its list; only the posts count here.
    std::vector<RecordedMessage> posts = ui.messages();
    std::erase_if(posts, [](const RecordedMessage& m) { return m.kind != Kind::postUser; });
    EXPECT_EQ(posts, (std::vector<RecordedMessage>{{Kind::postUser, methodWin, 1003, 0},
                                                   {Kind::postUser, testWin, 1003, 0},
                                                   {Kind::postUser, statusWin, 1003, 0}}));
}

TEST_F(IoWorkerTest, HungUpOrFailingDevicesDoNotStopTheCycle) {
    queuePump("VM=1");
    queueValve("go2");
    pump.feed("partial");
    pump.hangUp();
    cycle();
    EXPECT_EQ(pump.written(), "");  // refused: the line is lost
    EXPECT_TRUE(queuedLines(instrumentState.pumpQueue).empty());
    // A refused line counts as sent: it has left the queue and the link now waits for an answer,
    // so the time-out is what ends the wait. The valve is served in the same cycle regardless.
    EXPECT_EQ(instrumentState.pumpReady.load(), 0);
    EXPECT_EQ(valve.writtenLines(), Lines{"go2"});

    valve.failWrites(true);
    queueValve("go3");
    cycle();
    EXPECT_TRUE(queuedLines(instrumentState.valveQueue).empty());
    EXPECT_EQ(instrumentState.indicator.load(), indicatorReady);
}

TEST_F(IoWorkerTest, EverythingReceivedIsHandledInTheCycleThatReadsIt) {
    windowRegistry.terminalWindow.store(terminalWin);
    // Far more than one read takes, with NUL bytes in the lines.
    std::string burst;
    for (int i = 0; i < 40; ++i) {
        const std::string text(60, static_cast<char>('a' + i % 26));
        burst += text.substr(0, 30) + std::string(1, '\0') + text.substr(30) + "\r\n";
    }
    ASSERT_GT(burst.size(), static_cast<std::size_t>(rxBlockBytes));
    pump.feed(burst);
    cycle();
    EXPECT_EQ(pump.pendingInput(), 0u);
    EXPECT_EQ(ui.messagesTo(terminalWin, Kind::postUser).size(), 40u);
    EXPECT_EQ(terminalSlot(19), std::string(60, static_cast<char>('a' + 39 % 26)));
    EXPECT_EQ(terminalSlot(0), std::string(60, static_cast<char>('a' + 20 % 26)));
}

TEST_F(IoWorkerTest, HungUpDeviceIsLetGoAndReopenedAboutOnceASecond) {
    pump.hangUp();
    cycle();
    EXPECT_TRUE(pump.closedDead());
    // Meanwhile the pump is a silent instrument: the line is lost, the time-out reports it.
    queuePump("VM=1");
    // Counts from the loss, including the cycle already run, so the totals passed to runTo are
    // cycles since the port went away.
    int cycles = 1;
    const auto runTo = [&](int total) {
        for (; cycles < total; ++cycles) {
            cycle();
        }
    };
    runTo(20);
    EXPECT_EQ(pump.reopenAttempts(), 0);
    // No reopen while the lost line waits for its time-out: the reopening CR's answer must not
    // pass for its reply.
    runTo(70);
    EXPECT_EQ(pump.reopenAttempts(), 0);
    // The loss is told at once, the lost line at its time-out.
    EXPECT_EQ(userPosts(mainWin),
              (std::vector<RecordedMessage>{{Kind::postUser, mainWin, mainCode::portLost, 1},
                                            {Kind::postUser, mainWin, 1001, 1}}));
    EXPECT_EQ(pump.written(), "");
    // The lost line is settled by now, so attempts may begin. The next follows in cycle 101, not
    // before, which keeps them about 20 cycles of 50 ms apart.
    runTo(81);
    EXPECT_EQ(pump.reopenAttempts(), 1);
    runTo(100);
    EXPECT_EQ(pump.reopenAttempts(), 1);

    pump.plugBack();
    runTo(101);
    EXPECT_EQ(pump.reopenAttempts(), 2);
    EXPECT_EQ(pump.written(), "\r");  // as at start-up
    EXPECT_EQ(userPosts(mainWin).back(),
              (RecordedMessage{Kind::postUser, mainWin, mainCode::portBack, 1}));
    // Answers the CR sent on reopening. Until it arrives the link is not free for VM=2.
    pump.feed("\r\n>");
    queuePump("VM=2");
    runTo(200);
    EXPECT_EQ(pump.reopenAttempts(), 2);
    EXPECT_EQ(pump.writtenLines(), (Lines{"", "VM=2"}));
}

// The traffic log's lines for the pump, read back once the log is closed.
class LoggedIoWorkerTest : public IoWorkerTest {
  protected:
    void SetUp() override {
        IoWorkerTest::SetUp();
        folder_ = makeTemporaryFolder("plixa-worker-");
        ASSERT_FALSE(folder_.empty());
        path_ = folder_ + "/traffic.log";
        std::string error;
        ASSERT_TRUE(trafficLog().open(path_, error)) << error;
    }
    void TearDown() override {
        // The log goes first, because Windows does not delete a folder that holds an open file.
        // After pumpWrites this is a second close.
        trafficLog().close();
        removeTree(folder_);
        IoWorkerTest::TearDown();
    }
    // "write SL=0\\r", "drop  VM=1\\r", ... for the pump's writes and drops.
    Lines pumpWrites() {
        // Closing makes sure that the file is complete, but it also ends the logging. Call this
        // after the last cycle whose writes matter.
        trafficLog().close();
        std::ifstream file(path_, std::ios::binary);
        Lines entries;
        for (std::string line; std::getline(file, line);) {
            // The columns are fixed: port name at 24, six wide, then direction at 30, five wide
            // and padded. An entry cut from 30 therefore has two spaces after "drop", and the log
            // spells the CR as a backslash and an r.
            const std::string direction = line.size() > 36 ? line.substr(30, 5) : "";
            if (line.substr(24, 6) == "pump  " && (direction == "write" || direction == "drop ")) {
                entries.push_back(line.substr(30));
            }
        }
        return entries;
    }

  private:
    std::string folder_;
    std::string path_;
};

TEST_F(LoggedIoWorkerTest, StopRefusedDuringAnOutageGoesFirstOnceThePortIsBack) {
    pump.hangUp();
    cycle();
    queuePump("SL=0");  // Stop, pressed while the port is away
    cycle();
    EXPECT_TRUE(pumpStopWaiting());
    queuePump("VM=7");  // and what the operator does next waits behind it
    // Tried every cycle while a stop waits, not about once a second.
    for (int i = 0; i < 4; ++i) {
        cycle();
    }
    // One attempt in the cycle that refused the stop and one in each of the four after it.
    EXPECT_EQ(pump.reopenAttempts(), 5);
    EXPECT_EQ(pump.written(), "");
    EXPECT_EQ(pumpLines(), (Lines{"SL=0", "VM=7"}));

    pump.plugBack();
    cycle();
    // The stop follows the reopening CR in the same cycle, without waiting for the CR to be
    // answered.
    EXPECT_EQ(pump.written(), "\rSL=0\r");
    EXPECT_FALSE(pumpStopWaiting());
    EXPECT_EQ(instrumentState.pumpReady.load(), 0);
    // Two answers, one for the CR and one for the stop. VM=7 may leave only when both are in.
    pump.feed("\r\n>\r\n>");
    cycle();
    cycle();
    EXPECT_EQ(pump.writtenLines(), (Lines{"", "SL=0", "VM=7"}));
    EXPECT_EQ(userPosts(mainWin),
              (std::vector<RecordedMessage>{{Kind::postUser, mainWin, mainCode::portLost, 1},
                                            {Kind::postUser, mainWin, mainCode::portBack, 1}}));
    // The stop is logged as dropped once, although it waited through several more failed attempts.
    EXPECT_EQ(pumpWrites(),
              (Lines{"drop  SL=0\\r", "write \\r", "write SL=0\\r", "write VM=7\\r"}));
}

// A line went into the dead device before the stop was pressed: the stop does not wait for that
// line's time-out (the dead device refuses it at once, and the lines queued ahead of it are
// dropped), it follows the reopening CR, and the lost line is reported as soon as the port is
// back.
TEST_F(LoggedIoWorkerTest, StopQueuedBehindALostLineStillGoesFirst) {
    pump.hangUp();
    queuePump("VM=1");
    cycle();
    EXPECT_EQ(instrumentState.pumpReady.load(), 0);  // lost: its time-out will tell
    queuePump("MR=5");
    queuePump("SL=0");
    queuePump("VM=9");
    cycle();
    cycle();
    // VM=1 is still waiting for its time-out, which would normally hold off reopening. The waiting
    // stop lifts that, so both cycles try.
    EXPECT_EQ(pump.reopenAttempts(), 2);
    EXPECT_TRUE(pumpStopWaiting());

    pump.plugBack();
    cycle();
    EXPECT_EQ(pump.written(), "\rSL=0\r");
    // Only lines queued ahead of the stop are dropped. VM=9 came after it and stays.
    EXPECT_EQ(pumpLines(), Lines{"VM=9"});
    EXPECT_EQ(userPosts(mainWin),
              (std::vector<RecordedMessage>{{Kind::postUser, mainWin, mainCode::portLost, 1},
                                            {Kind::postUser, mainWin, mainCode::portBack, 1},
                                            {Kind::postUser, mainWin, 1001, 1}}));
    EXPECT_EQ(pumpWrites(), (Lines{"drop  VM=1\\r", "drop  MR=5\\r", "drop  SL=0\\r", "write \\r",
                                   "write SL=0\\r"}));
}

// A stop does not wait for the answer to the line before: it leaves in the cycle after it was
// asked for, the lines queued ahead of it never follow it, and what was queued after it waits
// until both answers are in.
TEST_F(LoggedIoWorkerTest, StopJumpsAPendingAnswerAndDropsTheLinesQueuedBeforeIt) {
    queuePump("VM=1");
    queuePump("MR=5");
    cycle();
    EXPECT_EQ(pump.written(), "VM=1\r");
    queuePump("MR=9");
    queuePump("SL=0");
    queuePump("VM=3");
    cycle();
    EXPECT_EQ(pump.written(), "VM=1\rSL=0\r");
    EXPECT_FALSE(pumpStopWaiting());

    // Two answers are owed now. This one settles only VM=1, so VM=3 must stay queued through both
    // cycles.
    pump.feed("\r\n>");  // the answer to VM=1
    cycle();
    cycle();
    EXPECT_EQ(pump.writtenLines(), (Lines{"VM=1", "SL=0"}));
    pump.feed("\r\n>");  // the stop's
    cycle();
    EXPECT_EQ(pump.writtenLines(), (Lines{"VM=1", "SL=0", "VM=3"}));
    EXPECT_TRUE(userPosts(mainWin).empty());
    EXPECT_EQ(pumpWrites(), (Lines{"write VM=1\\r", "drop  MR=5\\r", "drop  MR=9\\r",
                                   "write SL=0\\r", "write VM=3\\r"}));
}

// However the pump ends its answers, the earlier line's answer never passes for the stop's.
TEST_F(IoWorkerTest, AfterAStopJumpedAnAnswerTheLinkWaitsForBothAnswers) {
    // These forms hold different numbers of reply signs: "\r\n>" has a line end and a prompt,
    // while ">" or "\r" has just one. Each must count as a single answer; taking the first as two
    // would release B on the answer to A.
    for (const char* answer : {"\r\n>", "\r\n?", ">", "\r", "text\r\n>"}) {
        SCOPED_TRACE(::testing::PrintToString(std::string(answer)));
        IoWorker fresh;  // one that has not yet seen how this pump answers
        const auto step = [&] {
            fresh.cycle(now);
            now += workerPeriodMs;
        };
        pump.clearWritten();
        queuePump("A");
        step();
        queuePump("SL=0");
        queuePump("B");
        step();
        ASSERT_EQ(pump.writtenLines(), (Lines{"A", "SL=0"}));
        pump.feed(answer);
        step();
        step();
        EXPECT_EQ(pump.writtenLines(), (Lines{"A", "SL=0"}));
        pump.feed(answer);
        step();
        EXPECT_EQ(pump.writtenLines(), (Lines{"A", "SL=0", "B"}));
        // Answers B, so the next round starts with a free link and owes nothing.
        pump.feed(answer);
        step();
        EXPECT_EQ(instrumentState.pumpReady.load(), 1);
    }
    EXPECT_TRUE(userPosts(mainWin).empty());
}

// The stop's countdown covers both answers: one missing is reported once, and frees the link.
TEST_F(IoWorkerTest, AnAnswerMissingAfterAStopJumpedIsReportedOnce) {
    queuePump("A");
    cycleAt(100000);
    while (now < 101000) {
        cycle();
    }
    queuePump("SL=0");
    queuePump("B");
    cycle();  // the stop, at 101000
    pump.feed("\r\n>");
    while (now < 103900) {  // past the time-out of A, not of the stop
        cycle();
    }
    EXPECT_EQ(pump.writtenLines(), (Lines{"A", "SL=0"}));
    EXPECT_TRUE(userPosts(mainWin).empty());

    // These run at 103900 and 103950. The cycle that sent the stop already takes its own 50 ms off
    // the countdown, so the 60 cycles from 101000 to 103950 use up the 3000 ms.
    cycle();
    cycle();
    EXPECT_EQ(userPosts(mainWin),
              (std::vector<RecordedMessage>{{Kind::postUser, mainWin, 1001, 1}}));
    cycle();
    EXPECT_EQ(pump.writtenLines(), (Lines{"A", "SL=0", "B"}));
    pump.feed("\r\n>");
    for (int i = 0; i < 100; ++i) {
        cycle();
    }
    EXPECT_EQ(userPosts(mainWin).size(), 1u);
}

TEST_F(IoWorkerTest, AnotherDeviceUnderThePortsNameIsNeverWrittenAndToldOnce) {
    pump.hangUp();
    pump.plugBack();
    pump.comeBackAsOther();
    // A waiting stop makes the worker try hardest to reopen and write, so it would be the first
    // line to reach a wrong device.
    queuePump("SL=0");
    for (int i = 0; i < 100; ++i) {
        cycle();
    }
    EXPECT_EQ(pump.written(), "");
    EXPECT_EQ(userPosts(mainWin),
              (std::vector<RecordedMessage>{{Kind::postUser, mainWin, mainCode::portLost, 1},
                                            {Kind::postUser, mainWin, 1005, 1}}));
}

TEST_F(IoWorkerTest, PortClosedOrReplacedWhileDownIsNeverReopened) {
    pump.hangUp();
    pump.plugBack();  // would come back at the first attempt
    cycle();
    instrumentState.pumpPort.handle.store(nullptr);  // the operator closed it
    // 50 cycles are 2500 ms, enough for at least two attempts if the worker still held on to the
    // old port.
    for (int i = 0; i < 50; ++i) {
        cycle();
    }
    EXPECT_EQ(pump.reopenAttempts(), 0);

    TestPort other;  // and then chose another one
    instrumentState.pumpPort.handle.store(&other);
    for (int i = 0; i < 50; ++i) {
        cycle();
    }
    EXPECT_EQ(other.reopenAttempts(), 0);
    EXPECT_EQ(pump.reopenAttempts(), 0);
    EXPECT_EQ(other.written(), "");
    // `other` is a local and goes away at the end of this test, so the slot must not point to it
    // any longer during teardown.
    instrumentState.pumpPort.handle.store(nullptr);
}

// A closed port differs from a dead one: with no handle in the slot the line stays queued, whereas
// a hung-up device loses it.
TEST_F(IoWorkerTest, LineWaitsWhileItsPortIsClosedAndLeavesOnReopen) {
    queuePump("VM=1");
    instrumentState.pumpPort.handle.store(nullptr);
    cycle();
    EXPECT_EQ(queuedLines(instrumentState.pumpQueue), Lines{"VM=1"});
    instrumentState.pumpPort.handle.store(&pump);
    cycle();
    EXPECT_EQ(pump.writtenLines(), Lines{"VM=1"});
}

// Closing follows the slot protocol: clear the handle, then take the I/O lock before the device
// goes. Cycles run back to back on another thread so that closes land inside reads and writes;
// under AddressSanitizer any use of a closed device fails the test.
TEST_F(IoWorkerTest, ReplacingThePortWhileCyclesRunNeverTouchesAClosedDevice) {
    // Takes the fixture's ports out of the slots, so that this test alone decides which device the
    // pump slot points to.
    ports.reset();
    // closePort deletes the device, as it does for a real one.
    TestPort* current = new TestPort;
    instrumentState.pumpPort.handle.store(current);

    std::atomic<bool> done{false};
    std::atomic<int> cycles{0};
    std::thread cycler([&] {
        std::uint32_t at = 1;
        while (!done.load()) {
            worker.cycle(at += 50);
            cycles.fetch_add(1);
        }
    });
    for (int i = 0; i < 3000; ++i) {
        // Text, a CR, both markers and a prompt give each read something to do, and the prompt
        // frees the link for the queued lines.
        current->feed(std::string(16, 'x') + "\r~|>");
        if (i % 10 == 0) {
            enqueueLine("VM=1", instrumentState.pumpPort.get());
        }
        auto* next = new TestPort;
        // Both orders: the main window clears the field first; closePort alone must do too.
        if (i % 2 == 0) {
            instrumentState.pumpPort.handle.store(nullptr);
        }
        EXPECT_EQ(closePort(current), nullptr);
        instrumentState.pumpPort.handle.store(next);
        current = next;
        if (i % 100 == 0) {
            // Let the cycler catch up now and then, however the threads are scheduled.
            const int seen = cycles.load();
            // Two counts are needed because a cycle may already be under way. The second one is
            // sure to have begun after `seen` was read.
            while (cycles.load() < seen + 2) {
                std::this_thread::yield();
            }
        }
    }
    done.store(true);
    cycler.join();
    // Nothing clears the slot beforehand here, so the empty slot checked next is closePort's own
    // doing.
    EXPECT_EQ(closePort(current), nullptr);
    EXPECT_EQ(instrumentState.pumpPort.get(), nullptr);
}

TEST_F(IoWorkerTest, ThreadRunsCyclesUntilStopped) {
    queuePump("VM=1");
    worker.start();
    // An upper limit only: the loop normally ends at the first write, and a worker that never
    // writes fails the checks instead of hanging the run.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (pump.written().empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // The write may be seen in the middle of a cycle, so the worker is stopped before its results
    // are compared.
    worker.stop();
    EXPECT_EQ(pump.writtenLines(), Lines{"VM=1"});
    EXPECT_NE(instrumentState.indicator.load(), indicatorNone);
}

}  // namespace
}  // namespace plixa

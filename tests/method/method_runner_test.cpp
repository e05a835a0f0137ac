#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/instrument_state.h"
#include "comm/io_worker.h"
#include "method/method_step.h"
#include "method/method_table.h"
#include "tests/method/method_rows.h"
#include "tests/support/attached_ports.h"
#include "tests/support/recording_ui.h"
#include "tests/support/shared_state.h"
#include "tests/support/test_port.h"

namespace plixa {
namespace {

using testing::RecordedMessage;
using testing::RecordingUi;
using Lines = std::vector<std::string>;

constexpr WindowHandle methodWin = 7;

using testing::putRow;

// Worker cycles over in-memory ports, with a pump that acknowledges every line it gets and a
// stand-in for the Method window that answers the runner's questions.
class MethodRunnerTest : public testing::AttachedPortsTest {
  protected:
    void SetUp() override {
        AttachedPortsTest::SetUp();
        instrumentState.countsPerUl.store(100.0);
        windowRegistry.methodWindow.store(methodWin);
        ui.controlAnswer = [this](WindowHandle window, int id, ControlRequest request, int value) {
            EXPECT_EQ(window, methodWin);
            if (id == methodStepListId && request == ControlRequest::setSelection) {
                selection = value;
                return 0;
            }
            ADD_FAILURE() << "unexpected request to control " << id;
            return 0;
        };
    }
    // Opens the method as the Method window would (its stop command goes out), then presses
    // Run.
    void run(int rows) {
        instrumentState.methodRowCount.store(rows);
        setMethodMode(MethodMode::idle);
        cycle();
        EXPECT_EQ(newPumpLines(), Lines{"SL=0"});
        setMethodMode(MethodMode::active);
    }
    void cycle() {
        worker.cycle(now);
        now += workerPeriodMs;
        std::size_t written = pump.writtenLines().size();
        for (; acknowledged < written && !pumpSilent; ++acknowledged) {
            pump.feed("\r\n>");
        }
    }
    void cycles(int n) {
        for (int i = 0; i < n; ++i) {
            cycle();
        }
    }
    // Cycles until the condition holds; fails after a generous number of cycles.
    bool cycleUntil(const std::function<bool()>& done, int limit = 2000) {
        for (int i = 0; i < limit; ++i) {
            if (done()) {
                return true;
            }
            cycle();
        }
        return done();
    }
    void endMotion() { pump.feed("|\r\n"); }
    // Pump lines since the last call.
    Lines newPumpLines() {
        Lines all = pump.writtenLines();
        Lines fresh(all.begin() + static_cast<std::ptrdiff_t>(seenPump), all.end());
        seenPump = all.size();
        return fresh;
    }
    int step() const { return instrumentState.currentStep.load(); }
    int waitLeft() const { return instrumentState.waitCountdownMs.load(); }

    RecordingUi ui;
    IoWorker worker;
    std::uint32_t now = 100000;
    std::size_t acknowledged = 0;
    bool pumpSilent = false;
    std::size_t seenPump = 0;
    // The window publishes its Repeat box; the runner only reads it.
    static void setRepeat(bool checked) {
        instrumentState.methodRepeatChecked.store(checked ? 1 : 0);
    }
    int selection = -1;
};

TEST_F(MethodRunnerTest, EmptyMethodRunsAndSendsNothing) {
    // Stale texts in row 0 belong to no method and must not be run.
    putRow(0, "Dispense", "10", "600", "1", "false");
    run(0);
    cycles(5);
    EXPECT_EQ(newPumpLines(), Lines{});
    EXPECT_EQ(step(), -1);

    setRepeat(true);
    cycles(5);
    EXPECT_EQ(step(), 0);
    EXPECT_EQ(selection, 0);
    EXPECT_EQ(waitLeft(), 0);
    EXPECT_EQ(newPumpLines(), Lines{});
    EXPECT_EQ(valve.written(), "");
    EXPECT_EQ(instrumentState.methodMode.load(), MethodMode::active);
}

TEST_F(MethodRunnerTest, OneRowWithRepeatRunsAgainAfterMotionAndWait) {
    putRow(0, "Dispense", "10", "600", "2", "false");
    setRepeat(true);
    run(1);
    cycles(3);
    EXPECT_EQ(step(), 0);
    EXPECT_EQ(selection, 0);
    EXPECT_EQ(newPumpLines(), (Lines{"VM=1000", "MR=1000"}));

    for (int pass = 0; pass < 2; ++pass) {
        // Held by the motion however long it takes: the wait does not count meanwhile.
        cycles(100);
        EXPECT_EQ(newPumpLines(), Lines{});
        EXPECT_EQ(waitLeft(), 2000);
        EXPECT_EQ(instrumentState.indicator.load(), indicatorDispensing);

        // The wait counts from the cycle that reads the motion's end, 50 ms a cycle; the step
        // starts again in the cycle in which the 2000 ms run out, and not before.
        endMotion();
        cycle();
        EXPECT_EQ(instrumentState.pumpBusy.load(), 0);
        EXPECT_EQ(waitLeft(), 1950);
        EXPECT_EQ(instrumentState.indicator.load(), indicatorWaiting);
        int waited = 1;
        while (instrumentState.pumpBusy.load() == 0 && waited < 1000) {
            EXPECT_EQ(newPumpLines(), Lines{});
            cycle();
            ++waited;
        }
        EXPECT_EQ(waited, 40);
        EXPECT_EQ(waitLeft(), 2000);
        cycles(2);
        EXPECT_EQ(newPumpLines(), (Lines{"VM=1000", "MR=1000"})) << "pass " << pass;
        EXPECT_EQ(step(), 0);
    }
}

TEST_F(MethodRunnerTest, ResetDuringTheSelectionRequestLeavesThePumpStopped) {
    putRow(0, "Dispense", "10", "600", "0", "false");
    putRow(1, "Dispense", "10", "600", "0", "false");
    run(2);
    cycles(3);
    EXPECT_EQ(newPumpLines(), (Lines{"VM=1000", "MR=1000"}));
    endMotion();

    // The UI thread handles the operator's Reset just before it serves the runner's request.
    auto answer = ui.controlAnswer;
    ui.controlAnswer = [&](WindowHandle window, int id, ControlRequest request, int value) {
        if (instrumentState.methodMode.load() == MethodMode::active) {
            setMethodMode(MethodMode::idle);
        }
        return answer(window, id, request, value);
    };
    cycles(10);
    // The next step's move was queued just before the stop, which drops it.
    EXPECT_EQ(newPumpLines(), (Lines{"SL=0"}));
    EXPECT_EQ(step(), -1);
    EXPECT_EQ(selection, -1);
    EXPECT_EQ(instrumentState.pumpBusy.load(), 0);
    EXPECT_EQ(waitLeft(), 0);
}

TEST_F(MethodRunnerTest, AsksTheWindowOnlyWhenTheSelectionMustChange) {
    putRow(0, "Dispense", "10", "600", "0", "false");
    putRow(1, "Dispense", "10", "600", "0", "false");
    run(2);
    ui.clear();
    cycles(3);
    EXPECT_EQ(ui.messagesTo(methodWin, RecordedMessage::Kind::sendControl).size(), 1u);
    ui.clear();
    cycles(20);  // the pump is moving: nothing changes
    EXPECT_EQ(ui.messagesTo(methodWin, RecordedMessage::Kind::sendControl).size(), 0u);
    // The operator picked another line: the runner puts the selection back.
    instrumentState.methodListSelection.store(1);
    cycle();
    const auto sent = ui.messagesTo(methodWin, RecordedMessage::Kind::sendControl);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].request, ControlRequest::setSelection);
    EXPECT_EQ(sent[0].arg, 0);
}

TEST_F(MethodRunnerTest, WithoutRepeatStopsOnLastStepUntilRepeatIsChecked) {
    putRow(0, "Aspirate", "5", "60", "0", "false");
    putRow(1, "Multi Valve", "3", "CW", "0", "false");
    run(2);
    cycles(3);
    EXPECT_EQ(newPumpLines(), (Lines{"VM=100", "MR=-500"}));
    EXPECT_EQ(step(), 0);
    endMotion();
    // The valve move does not hold the runner, so the method is done in the next cycles.
    ASSERT_TRUE(cycleUntil([&] { return step() == 1; }));
    cycles(10);
    EXPECT_EQ(valve.writtenLines(), Lines{"cw3"});
    EXPECT_EQ(step(), 1);
    EXPECT_EQ(selection, 1);
    EXPECT_EQ(instrumentState.methodMode.load(), MethodMode::active);

    setMethodMode(MethodMode::active);  // Run again
    cycles(10);
    EXPECT_EQ(step(), 1);
    EXPECT_EQ(newPumpLines(), Lines{});

    setRepeat(true);
    cycles(3);
    EXPECT_EQ(step(), 0);
    EXPECT_EQ(selection, 0);
    EXPECT_EQ(newPumpLines(), (Lines{"VM=100", "MR=-500"}));
}

TEST_F(MethodRunnerTest, EventRowWaitsForAPressAfterMotionAndWait) {
    putRow(0, "Dispense", "10", "600", "1", "false");
    putRow(1, "Wash", "20", "600", "0", "true");
    run(2);
    cycles(3);
    EXPECT_EQ(step(), 0);
    newPumpLines();

    // A press while the previous step still moves or waits is lost.
    instrumentState.eventSignalled.store(1);
    cycle();
    endMotion();
    cycle();
    ASSERT_TRUE(cycleUntil([&] { return waitLeft() > 0 && waitLeft() < 1000; }));
    instrumentState.eventSignalled.store(1);
    cycle();
    ASSERT_TRUE(cycleUntil([&] { return waitLeft() == 0; }));
    cycles(20);
    EXPECT_EQ(step(), 0);
    EXPECT_EQ(newPumpLines(), Lines{});
    EXPECT_EQ(instrumentState.eventSignalled.load(), 0);

    instrumentState.eventSignalled.store(1);
    cycles(3);
    EXPECT_EQ(step(), 1);
    EXPECT_EQ(newPumpLines(), (Lines{"VM=1000", "MR=2000"}));
}

TEST_F(MethodRunnerTest, EventOnTheOnlyRowIsAwaitedEveryPass) {
    putRow(0, "Multi Valve", "2", "Short", "0", "yes");
    setRepeat(true);
    run(1);
    for (int pass = 1; pass <= 2; ++pass) {
        cycles(10);
        EXPECT_EQ(valve.writtenLines().size(), static_cast<std::size_t>(pass - 1));
        instrumentState.eventSignalled.store(1);
        cycles(3);
        EXPECT_EQ(valve.writtenLines().size(), static_cast<std::size_t>(pass));
    }
    EXPECT_EQ(valve.writtenLines(), (Lines{"go2", "go2"}));
}

TEST_F(MethodRunnerTest, ResetStopsTheRunAndClearsItsState) {
    putRow(0, "Dispense", "10", "600", "5", "false");
    putRow(1, "Dispense", "10", "600", "5", "false");
    run(2);
    cycles(3);
    ASSERT_EQ(step(), 0);
    newPumpLines();
    instrumentState.valveBusy.store(1);
    instrumentState.eventSignalled.store(1);
    instrumentState.waitCountdownMs.store(3000);

    ui.clear();
    setMethodMode(MethodMode::idle);
    EXPECT_EQ(step(), -1);
    EXPECT_EQ(instrumentState.pumpBusy.load(), 0);
    EXPECT_EQ(instrumentState.valveBusy.load(), 0);
    EXPECT_EQ(waitLeft(), 0);
    EXPECT_EQ(instrumentState.eventSignalled.load(), 0);
    EXPECT_EQ(ui.messagesTo(methodWin, RecordedMessage::Kind::postUser),
              (std::vector<RecordedMessage>{
                  {RecordedMessage::Kind::postUser, methodWin, methodModeChangedCode, 0}}));

    cycles(10);
    EXPECT_EQ(newPumpLines(), Lines{"SL=0"});
    EXPECT_EQ(selection, -1);
    EXPECT_EQ(step(), -1);
}

// The time-out frees the pump in the cycle that detects it; the runner comes later in that cycle
// and must not take the freed pump for a finished step.
TEST_F(MethodRunnerTest, NoStepStartsAfterAReplyTimeoutUntilReset) {
    putRow(0, "Dispense", "10", "600", "0", "false");
    putRow(1, "Multi Valve", "5", "CW", "0", "false");
    run(2);
    pumpSilent = true;
    cycles(2);
    EXPECT_EQ(newPumpLines(), Lines{"VM=1000"});
    ASSERT_TRUE(cycleUntil([] { return instrumentState.pumpBusy.load() == 0; }));
    cycles(20);
    EXPECT_EQ(step(), 0);
    EXPECT_EQ(valve.written(), "");
    EXPECT_EQ(instrumentState.methodMode.load(), MethodMode::active);

    // Reset and Run go on from the start.
    pumpSilent = false;
    pump.feed("\r\n>");
    ++acknowledged;
    setMethodMode(MethodMode::idle);
    setMethodMode(MethodMode::active);
    cycles(3);
    EXPECT_EQ(step(), 0);
    endMotion();
    cycles(3);
    EXPECT_EQ(step(), 1);
    EXPECT_EQ(valve.written(), "cw5\r");
}

TEST_F(MethodRunnerTest, StepsWithoutMotionStartTheirWaitAtOnce) {
    putRow(0, "Dispense", "0", "600", "1", "false");  // no motor counts
    putRow(1, "Xyz", "10", "600", "1", "false");      // no action
    putRow(2, "2 Pos.Valve", "1", "Short", "0", "false");
    run(3);
    cycle();
    EXPECT_EQ(step(), 0);
    EXPECT_EQ(waitLeft(), 1000);
    ASSERT_TRUE(cycleUntil([&] { return step() == 1; }));
    EXPECT_EQ(waitLeft(), 1000);
    ASSERT_TRUE(cycleUntil([&] { return step() == 2; }));
    cycle();
    EXPECT_EQ(newPumpLines(), Lines{});
    EXPECT_EQ(valve.writtenLines(), Lines{"goA"});
}

TEST_F(MethodRunnerTest, NothingHappensWithoutWindowOrWhileEditing) {
    putRow(0, "Dispense", "10", "600", "0", "false");
    run(1);
    windowRegistry.methodWindow.store(noWindow);
    instrumentState.eventSignalled.store(1);
    ui.clear();
    setMethodMode(MethodMode::active);
    cycles(5);
    EXPECT_EQ(newPumpLines(), Lines{});
    EXPECT_EQ(instrumentState.eventSignalled.load(), 1);
    EXPECT_EQ(ui.messages().size(), 0u);

    windowRegistry.methodWindow.store(methodWin);
    setMethodMode(MethodMode::editing);
    instrumentState.currentStep.store(4);
    cycles(5);
    EXPECT_EQ(newPumpLines(), Lines{});
    EXPECT_EQ(ui.messagesTo(methodWin, RecordedMessage::Kind::sendControl).size(), 0u);
    EXPECT_EQ(selection, -1);
}

}  // namespace
}  // namespace plixa

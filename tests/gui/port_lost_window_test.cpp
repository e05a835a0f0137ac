// A port that goes away while the program runs is told in the Error window at once, and the
// window goes when the port is back, against the simulated bench's hang-up.
#define QT_NO_KEYWORDS

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "app/instrument_state.h"
#include "app/window_messages.h"
#include "comm/error_window.h"
#include "sim/sim_bench.h"
#include "tests/gui/sim_bench_window_fixture.h"
#include "tests/support/pty_pair.h"

namespace plixa::testing {
namespace {

std::string errorText() {
    Dialog* error = toolkit().dialog(windowRegistry.errorWindow.load());
    if (error == nullptr)
        return "(no Error window)";
    Text<errorMessageBytes> text{};
    error->getText(errorTextId, text);
    return std::string(textView(text));
}

class PortLostWindowTest : public SimBenchWindowTest {
  protected:
    void SetUp() override {
        SimBenchWindowTest::SetUp();
        startOnSimBench(true);
    }

    // Hung up until the test takes the fault away.
    void hangUp(SimInstrument which) {
        SimFault unplugged;
        unplugged.mode = SimFaultMode::hangUp;
        bench_->setFault(which, unplugged);
    }
};

TEST_F(PortLostWindowTest, TheErrorWindowSaysThePumpPortIsLostUntilItIsBack) {
    press(testctl::dispense);
    ASSERT_TRUE(runEventsUntil([&] {
        return bench_->pumpState().slewVelocity != 0 && instrumentState.pumpReady.load() != 0;
    }));
    hangUp(SimInstrument::pump);

    // While the port is away: the notice, and no box that waits for the operator.
    ASSERT_TRUE(runEventsUntil([] { return windowRegistry.errorWindow.load() != noWindow; }));
    EXPECT_EQ(bench_->attachCount(SimInstrument::pump), 1);
    EXPECT_EQ(errorText(), textView(pumpPortLostMessage));
    EXPECT_EQ(windowsCaptioned("Error"), 1);
    EXPECT_TRUE(operator_.boxes.empty());
    press(testctl::stop);

    const std::uint64_t before = bench_->pumpState().linesTotal;
    bench_->setFault(SimInstrument::pump, SimFault{});
    ASSERT_TRUE(runEventsUntil([] { return windowRegistry.errorWindow.load() == noWindow; }))
        << errorText();
    ASSERT_TRUE(runEventsUntil([&] {
        return bench_->pumpState().slewVelocity == 0 && instrumentState.pumpReady.load() != 0;
    })) << "the pump kept running at "
        << bench_->pumpState().slewVelocity;
    const SimPumpState pump = bench_->pumpState();
    EXPECT_EQ(std::vector<std::string>(
                  pump.lines.end() - static_cast<std::ptrdiff_t>(pump.linesTotal - before),
                  pump.lines.end()),
              (std::vector<std::string>{"", "SL=0"}));
    runEventsFor(std::chrono::milliseconds(300));
    EXPECT_EQ(windowRegistry.errorWindow.load(), noWindow) << errorText();
    EXPECT_TRUE(operator_.boxes.empty());
}

// The valve has no stop line to keep, so its notice promises none. Two ports away at once: the
// window stays until both are back.
TEST_F(PortLostWindowTest, TheValveAndBothPortsAway) {
    hangUp(SimInstrument::valve);
    ASSERT_TRUE(runEventsUntil([] { return windowRegistry.errorWindow.load() != noWindow; }));
    EXPECT_EQ(errorText(), textView(valvePortLostMessage));

    hangUp(SimInstrument::pump);
    ASSERT_TRUE(runEventsUntil([] { return errorText() == textView(pumpPortLostMessage); }));
    bench_->setFault(SimInstrument::pump, SimFault{});
    ASSERT_TRUE(runEventsUntil([] { return errorText() == textView(valvePortLostMessage); }))
        << errorText();
    EXPECT_EQ(windowsCaptioned("Error"), 1);

    bench_->setFault(SimInstrument::valve, SimFault{});
    ASSERT_TRUE(runEventsUntil([] { return windowRegistry.errorWindow.load() == noWindow; }))
        << errorText();
    EXPECT_TRUE(operator_.boxes.empty());
}

// A reply time-out reported before the loss or while the notice is up is not lost with it:
// shown once the port is back, and the window then stays for the operator to close.
TEST_F(PortLostWindowTest, AReplyTimeOutIsShownAgainWhenThePortIsBack) {
    for (const bool timeOutFirst : {true, false}) {
        SCOPED_TRACE(timeOutFirst ? "time-out first" : "loss first");
        closeAllDialogs();
        if (timeOutFirst) {
            ui().postUser(frame_, mainCode::replyTimeout, 2);
            ASSERT_TRUE(runEventsUntil([] { return errorText() == textView(errorMessages[3]); }));
        }
        hangUp(SimInstrument::valve);
        ASSERT_TRUE(runEventsUntil([] { return errorText() == textView(valvePortLostMessage); }));
        if (!timeOutFirst)
            ui().postUser(frame_, mainCode::replyTimeout, 2);
        runEventsFor(std::chrono::milliseconds(100));
        EXPECT_EQ(errorText(), textView(valvePortLostMessage));

        bench_->setFault(SimInstrument::valve, SimFault{});
        ASSERT_TRUE(runEventsUntil([] { return errorText() == textView(errorMessages[3]); }))
            << errorText();
        runEventsFor(std::chrono::milliseconds(300));
        EXPECT_EQ(errorText(), textView(errorMessages[3]));
        EXPECT_EQ(windowsCaptioned("Error"), 1);
    }
}

}  // namespace
}  // namespace plixa::testing

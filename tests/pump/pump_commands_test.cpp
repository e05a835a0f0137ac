#include "pump/pump_commands.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "app/instrument_state.h"
#include "comm/line_queue.h"
#include "tests/support/attached_ports.h"

namespace plixa {
namespace {

using testing::Lines;
using testing::queuedLines;

using PumpCommandsTest = testing::AttachedPortsTest;

TEST_F(PumpCommandsTest, StopIsSentUnchanged) {
    sendPumpCommand(pumpStop);
    EXPECT_EQ(pumpLines(), Lines{"SL=0"});
    EXPECT_TRUE(queuedLines(instrumentState.valveQueue).empty());
}

TEST_F(PumpCommandsTest, AssignmentTruncatesTowardZero) {
    struct Case {
        int index;
        double magnitude;
        bool negative;
        const char* line;
    };
    const Case cases[] = {
        {pumpSlew, 1500.7, true, "SL=-1500"},   {pumpMove, 99.999, false, "MR=99"},
        {pumpVelocity, 403.9, false, "VM=403"}, {pumpMove, 24186.97, false, "MR=24186"},
        {pumpSlew, 0.99, true, "SL=-0"},        {pumpMove, 2147483647.9, false, "MR=2147483647"},
    };
    for (const auto& c : cases) {
        sendPumpAssignment(c.index, c.magnitude, c.negative);
        EXPECT_EQ(pumpLines(), Lines{c.line}) << c.line;
        testing::emptyQueue(instrumentState.pumpQueue);
    }
}

TEST_F(PumpCommandsTest, PlaceholdersAndOutsideTheTableQueueNothing) {
    for (int index : {5, 7, 8, -1, pumpCommandCount}) {
        sendPumpCommand(index);
        sendPumpAssignment(index, 10.0, false);
        EXPECT_TRUE(pumpLines().empty()) << index;
    }
}

TEST_F(PumpCommandsTest, MagnitudeBeyondThirtyTwoBitsIsNeverWrapped) {
    sendPumpAssignment(pumpMove, 2147483648.0, false);
    sendPumpAssignment(pumpMove, 1e300, true);
    sendPumpAssignment(pumpMove, std::nan(""), false);
    EXPECT_TRUE(pumpLines().empty());
}

TEST_F(PumpCommandsTest, NoPumpPortDropsTheLine) {
    instrumentState.pumpPort.handle.store(nullptr);
    sendPumpCommand(pumpStop);
    sendPumpAssignment(pumpSlew, 5.0, false);
    EXPECT_TRUE(pumpLines().empty());
    EXPECT_TRUE(queuedLines(instrumentState.valveQueue).empty());
}

TEST(PumpStopLine, IsKnownByItsCommand) {
    for (const char* line : {"SL=0", "sl=0", " SL = 0 ", "SL=-0", "SL=000", "Sl=\t0"})
        EXPECT_TRUE(isPumpStopLine(line)) << '"' << line << '"';
    for (const char* line : {"SL=10", "SL=", "SL", "SL=0x", "VM=0", "SLX=0", "PR SL=0", ""})
        EXPECT_FALSE(isPumpStopLine(line)) << '"' << line << '"';
}

TEST_F(PumpCommandsTest, EmptyingAfterATimeOutKeepsOneStopAlone) {
    struct Case {
        Lines waiting;
        Lines held;
        Lines left;
    };
    const Case cases[] = {
        {{"VM=5", "MR=20", "SL=0", "MR=3"}, {}, {"SL=0"}}, {{"VM=5", "MR=20"}, {}, {}},
        {{"sl = 0", "SL=400", "SL=0"}, {}, {"SL=0"}},  // the lane keeps the later one
        {{"EM=0"}, {"SL=400", "SL=0", "PR P"}, {"SL=0"}},  {{}, {"SL=400"}, {}},
    };
    for (const Case& c : cases) {
        for (const std::string& line : c.waiting)
            enqueueLine(line, instrumentState.pumpPort.get());
        instrumentState.initializing.store(1);
        for (const std::string& line : c.held)
            enqueueOperatorPumpLine(line);
        instrumentState.initializing.store(0);
        emptyPumpQueueKeepingStop();
        EXPECT_EQ(pumpLines(), c.left) << ::testing::PrintToString(c.waiting);
        // Nothing held survives to be released later.
        releaseHeldPumpLines();
        EXPECT_EQ(pumpLines(), c.left);
        testing::emptyQueue(instrumentState.pumpQueue);
    }
}

}  // namespace
}  // namespace plixa

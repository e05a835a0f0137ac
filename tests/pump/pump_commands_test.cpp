#include "pump/pump_commands.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "app/instrument_state.h"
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
        instrumentState.pumpQueue.clear();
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

}  // namespace
}  // namespace plixa

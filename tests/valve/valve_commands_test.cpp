/*
 * Checks which command text moveValve puts in the valve queue, using in-memory ports and freshly
 * reset shared state for each test. The queue is read without taking lines out.
 */
#include "valve/valve_commands.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/instrument_state.h"
#include "tests/support/attached_ports.h"

namespace plixa {
namespace {

using testing::queuedLines;
using Lines = std::vector<std::string>;

using ValveCommandsTest = testing::AttachedPortsTest;

TEST_F(ValveCommandsTest, LinesByKindDirectionAndPosition) {
    struct Case {
        std::int32_t position;
        std::int32_t direction;
        std::int32_t kind;
        const char* line;
    };
    // For kind 1, direction 2 gives cw, 3 gives cc, and the others tried (0, 1, 9) give go. Kind 2
    // ignores the direction: position 1 gives goA, and 0 and 2 give goB.
    const Case cases[] = {
        {3, 1, 1, "go3"},
        {12, 2, 1, "cw12"},
        {7, 3, 1, "cc7"},
        {10, 2, 1, "cw10"},
        {5, 0, 1, "go5"},
        {4, 9, 1, "go4"},
        {-2147483647 - 1, 2, 1, "cw-2147483648"},
        {1, 1, 2, "goA"},
        {2, 1, 2, "goB"},
        {0, 1, 2, "goB"},
        {1, 3, 2, "goA"},
    };
    for (const auto& c : cases) {
        moveValve(c.position, c.direction, c.kind);
        EXPECT_EQ(queuedLines(instrumentState.valveQueue), Lines{c.line}) << c.line;
        // Each case expects exactly one line, so the previous one must go first.
        instrumentState.valveQueue.clear();
    }
    EXPECT_TRUE(queuedLines(instrumentState.pumpQueue).empty());
    EXPECT_EQ(instrumentState.valveBusy.load(), 0);
}

TEST_F(ValveCommandsTest, UnknownKindQueuesNothing) {
    for (std::int32_t kind : {0, 3, -1}) {
        moveValve(1, 1, kind);
    }
    EXPECT_TRUE(queuedLines(instrumentState.valveQueue).empty());
}

TEST_F(ValveCommandsTest, NoValvePortDropsTheLine) {
    // The pump port stays attached, so the last check shows the line is not diverted there.
    instrumentState.valvePort.handle.store(nullptr);
    moveValve(3, 1, 1);
    EXPECT_TRUE(queuedLines(instrumentState.valveQueue).empty());
    EXPECT_TRUE(queuedLines(instrumentState.pumpQueue).empty());
}

}  // namespace
}  // namespace plixa

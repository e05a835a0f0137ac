#include <gtest/gtest.h>

#include <string>

#include "sim/sim_bench.h"
#include "tests/sim/sim_client.h"

namespace plixa::testing {
namespace {

struct ValveBench {
    ValveBench(SimValveKind kind, int positions) {
        SimOptions o;
        o.portDir = folder.path();
        o.pumpPort = "";
        o.valvePort = "COM7";
        o.valveKind = kind;
        o.valvePositions = positions;
        o.valveStepMs = 200;
        o.speedFactor = 50;
        bench = std::make_unique<SimBench>(o);
        std::string error;
        started = bench->start(error);
        EXPECT_TRUE(started) << error;
        EXPECT_TRUE(valve.open(folder.path() + "/COM7"));
    }

    // Sends a move and waits for the valve to come to rest; the steps it took.
    std::uint64_t move(const std::string& line) {
        const std::uint64_t before = bench->valveState().stepsTaken;
        const std::uint64_t lines = bench->valveState().linesTotal;
        valve.send(line);
        EXPECT_TRUE(eventually([&] {
            const SimValveState s = bench->valveState();
            return s.linesTotal > lines && !s.moving;
        })) << line;
        return bench->valveState().stepsTaken - before;
    }

    TempFolder folder;
    std::unique_ptr<SimBench> bench;
    SimClient valve;
    bool started = false;
};

TEST(SimValveTest, MultiPositionRoutes) {
    ValveBench v(SimValveKind::multiPosition, 16);
    ASSERT_TRUE(v.started);
    struct Case {
        const char* line;
        int position;
        std::uint64_t steps;
    };
    // Each case starts where the one before ended.
    const Case cases[] = {
        {"go15", 15, 2},  // shortest: backwards over 16
        {"go3", 3, 4},    // shortest: forwards over 16
        {"cw2", 2, 15},   // clockwise the long way round
        {"cc4", 4, 14},   // counter-clockwise the long way round
        {"cc3", 3, 1},    // counter-clockwise, short
        {"go11", 11, 8},  // half way: either way is shortest
        {"go11", 11, 0},  // already there
    };
    for (const Case& c : cases) {
        EXPECT_EQ(v.move(c.line), c.steps) << c.line;
        EXPECT_EQ(v.bench->valveState().position, c.position) << c.line;
    }
    v.valve.send("cp");
    EXPECT_EQ(v.valve.readThrough("\r\n"), "pos 11\r\n");
    // Moves are not answered.
    EXPECT_EQ(v.valve.buffered(), "");
}

TEST(SimValveTest, RefusesPositionsOutsideItsRange) {
    ValveBench v(SimValveKind::multiPosition, 6);
    ASSERT_TRUE(v.started);
    for (const char* line : {"go0", "cw7", "cc0", "go7", "go-1"}) {
        EXPECT_EQ(v.move(line), 0u) << line;
        EXPECT_EQ(v.valve.readThrough("\r\n"), SimValve::badPositionReply) << line;
    }
    for (const char* line : {"goA", "go", "go2x", "xx3"}) {
        EXPECT_EQ(v.move(line), 0u) << line;
        EXPECT_EQ(v.valve.readThrough("\r\n"), SimValve::badCommandReply) << line;
    }
    EXPECT_EQ(v.move("cw6"), 5u);
    v.valve.send("CP");
    EXPECT_EQ(v.valve.readThrough("\r\n"), "pos 6\r\n");
}

TEST(SimValveTest, TwoPosition) {
    ValveBench v(SimValveKind::twoPosition, 16);
    ASSERT_TRUE(v.started);
    v.valve.send("cp");
    EXPECT_EQ(v.valve.readThrough("\r\n"), "pos A\r\n");
    EXPECT_EQ(v.move("goB"), 1u);
    EXPECT_EQ(v.move("goB"), 0u);
    v.valve.send("cp");
    EXPECT_EQ(v.valve.readThrough("\r\n"), "pos B\r\n");
    for (const char* line : {"go1", "cw2", "goC"}) {
        EXPECT_EQ(v.move(line), 0u) << line;
        EXPECT_EQ(v.valve.readThrough("\r\n"), SimValve::badCommandReply) << line;
    }
    EXPECT_EQ(v.move("goA"), 1u);
    EXPECT_EQ(v.bench->valveState().position, 1);
    // The start-up CR is taken quietly, and every line is recorded in order.
    v.valve.send("");
    EXPECT_TRUE(eventually([&] { return v.bench->valveState().lines.size() == 9; }));
    EXPECT_EQ(v.bench->valveState().lines.front(), "cp");
    EXPECT_EQ(v.bench->valveState().lines.back(), "");
    EXPECT_EQ(v.valve.buffered(), "");
}

}  // namespace
}  // namespace plixa::testing

// The pump driven the way the bench's thread drives it (woken only when something is due or a
// line arrives) against the same pump ticked once per simulated millisecond.

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "pump/init_program.h"
#include "sim/sim_pump.h"

namespace plixa::testing {
namespace {

struct Said {
    std::int64_t atMs;
    std::string bytes;
    bool operator==(const Said&) const = default;
};

using Script = std::multimap<std::int64_t, std::string>;  // simulated ms, line

std::vector<std::string> residentProgram() {
    std::vector<std::string> lines;
    for (const auto& row : InitProgram) {
        const std::string line(row.data());
        if (line == "stop") {
            break;
        }
        lines.push_back(line);
    }
    return lines;
}

void feed(SimPump& pump, const std::string& line, std::int64_t ms, SimOutput& out) {
    for (char c : line + "\r") {
        pump.receive(c, ms, out);
    }
}

void record(SimOutput& out, std::vector<Said>& said) {
    for (SimChunk& c : out) {
        said.push_back(Said{c.atMs, std::move(c.bytes)});
    }
    out.clear();
}

std::vector<Said> tickedEveryMs(const Script& script, std::int64_t endMs) {
    SimPump pump;
    SimOutput out;
    std::vector<Said> said;
    auto next = script.begin();
    for (std::int64_t ms = 1; ms <= endMs; ++ms) {
        pump.tick(ms, out);
        for (; next != script.end() && next->first == ms; ++next) {
            feed(pump, next->second, ms, out);
        }
        record(out, said);
    }
    return said;
}

// Wakes only at nextDueMs() and when a line arrives; every chunk must come out at the
// millisecond that produced it.
std::vector<Said> wokenWhenDue(const Script& script, std::int64_t endMs, int& wakes) {
    SimPump pump;
    SimOutput out;
    std::vector<Said> said;
    auto next = script.begin();
    wakes = 0;
    for (;;) {
        std::int64_t wakeMs = std::min(pump.nextDueMs(), endMs);
        if (next != script.end()) {
            wakeMs = std::min(wakeMs, next->first);
        }
        if (wakeMs <= pump.lastMs()) {
            break;
        }
        ++wakes;
        EXPECT_TRUE(pump.advance(wakeMs, out));
        for (; next != script.end() && next->first == wakeMs; ++next) {
            feed(pump, next->second, wakeMs, out);
        }
        for (const SimChunk& c : out) {
            EXPECT_EQ(c.atMs, wakeMs) << "output came late: " << c.bytes;
        }
        record(out, said);
    }
    return said;
}

Script withResidentProgram(std::int64_t fromMs) {
    Script script;
    for (const std::string& line : residentProgram()) {
        script.emplace(fromMs++, line);
    }
    return script;
}

TEST(SimPumpClock, SameBytesAtTheSameMillisecondsAsTickingEveryOne) {
    struct Case {
        const char* what;
        Script script;
        std::int64_t endMs;
        int maxWakes;
    };
    std::vector<Case> cases;

    // The program leaves the pump like this for hours: nothing moves, the loop waits on MV.
    cases.push_back({"resident program idle", withResidentProgram(10), 3'600'000, 60});

    Script moves = withResidentProgram(10);
    moves.emplace(100, "VM=1000");
    moves.emplace(101, "MR=2000");
    moves.emplace(2500, "MR=-300");
    moves.emplace(2600, "MR=700");  // while the last one runs
    moves.emplace(5000, "SL=500");
    moves.emplace(7000, "SL=-20");
    moves.emplace(7001, "SL=0");
    moves.emplace(7002, "PR P");
    moves.emplace(9000, "VM=7");
    moves.emplace(9001, "MR=1");  // ends on a millisecond that rounds up
    moves.emplace(20000, "PR MV");
    cases.push_back({"resident program with moves", moves, 30'000, 200});

    // Loops that are not waiting: one reads the moving position, one counts and prints.
    Script busy;
    for (const char* line : {"PG 50", "LB W", "BR W,P<30", "PR \"far\"", "LB C", "VA K", "K=K",
                             "BR W,MV=0", "BR C", "PG", "VM=10", "MR=40", "EX W"}) {
        busy.emplace(static_cast<std::int64_t>(busy.size()) + 1, line);
    }
    busy.emplace(6000, "MR=-5");
    busy.emplace(9000, "EX 50");
    cases.push_back({"loops that keep working", busy, 12'000, 13'000});

    for (const Case& c : cases) {
        int wakes = 0;
        const std::vector<Said> lazy = wokenWhenDue(c.script, c.endMs, wakes);
        const std::vector<Said> reference = tickedEveryMs(c.script, c.endMs);
        EXPECT_EQ(lazy, reference) << c.what;
        EXPECT_LE(wakes, c.maxWakes) << c.what;
        EXPECT_FALSE(reference.empty()) << c.what;
    }
}

TEST(SimPumpClock, MarkersOfAMoveComeAtItsStartAndEnd) {
    Script script = withResidentProgram(1);
    script.emplace(100, "VM=1000");
    script.emplace(200, "MR=1500");  // 1.5 s
    int wakes = 0;
    std::vector<Said> markers;
    for (const Said& s : wokenWhenDue(script, 10'000, wakes)) {
        if (s.bytes == "~\r\n" || s.bytes == "|\r\n") {
            markers.push_back(s);
        }
    }
    // The loop notices MV within a few statements of each change.
    ASSERT_EQ(markers.size(), 3u);  // the first pass's "|", then the move's two
    EXPECT_EQ(markers[1].bytes, "~\r\n");
    EXPECT_GT(markers[1].atMs, 200);
    EXPECT_LE(markers[1].atMs, 210);
    EXPECT_EQ(markers[2].bytes, "|\r\n");
    EXPECT_GT(markers[2].atMs, 1700);
    EXPECT_LE(markers[2].atMs, 1710);
}

TEST(SimPumpClock, AMoveReceivedDuringAMoveReplacesIt) {
    // The new move starts where the motor is; what was left of the old one is dropped, so
    // overlapping moves do not add up.
    SimPump pump;
    SimOutput out;
    feed(pump, "VM=1000", 0, out);
    feed(pump, "MR=1000", 0, out);  // would end at 1000 ms, at 1000 counts
    pump.advance(400, out);
    feed(pump, "MR=100", 400, out);
    EXPECT_TRUE(pump.state(499).moving);
    EXPECT_FALSE(pump.state(500).moving);
    EXPECT_EQ(pump.state(5000).positionCounts, 500);
    // A slew likewise replaces a move, and a move a slew.
    feed(pump, "MR=-1000", 5000, out);
    feed(pump, "SL=200", 5500, out);
    feed(pump, "MR=50", 6500, out);
    EXPECT_EQ(pump.state(60000).positionCounts, 500 - 500 + 200 + 50);
}

}  // namespace
}  // namespace plixa::testing

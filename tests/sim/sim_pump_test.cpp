#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "pump/init_program.h"
#include "sim/sim_bench.h"
#include "tests/sim/sim_client.h"

namespace plixa::testing {
namespace {

constexpr double speed = 20.0;

// The resident program as the program downloads it: the table up to its end marker.
std::vector<std::string> initLines() {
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

class SimPumpTest : public ::testing::Test {
  protected:
    void SetUp() override {
        SimOptions o;
        o.portDir = folder.path();
        o.valvePort = "";
        o.speedFactor = speed;
        bench = std::make_unique<SimBench>(o);
        std::string error;
        ASSERT_TRUE(bench->start(error)) << error;
        ASSERT_TRUE(pump.open(folder.path() + "/COM1"));
    }

    // Every line is answered with CR LF and the prompt; the program's first pass reports the
    // motor's state ("|") at once, possibly before the answer to the last line.
    void initialise() {
        std::string all;
        const std::vector<std::string> lines = initLines();
        ASSERT_EQ(lines.size(), 19u);
        for (const std::string& line : lines) {
            const std::string answer = pump.ask(line);
            ASSERT_TRUE(answer.ends_with("\r\n>")) << line << ": " << answer;
            all += answer;
        }
        if (all.find('|') == std::string::npos) {
            all += pump.readThrough("|\r\n");
        }
        const auto marker = all.find("|\r\n");
        ASSERT_NE(marker, std::string::npos);
        all.erase(marker, 3);
        std::string expected;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            expected += "\r\n>";
        }
        EXPECT_EQ(all, expected);
    }

    bool idle() {
        return eventually([&] { return !bench->pumpState().moving; });
    }

    TempFolder folder;
    std::unique_ptr<SimBench> bench;
    SimClient pump;
};

TEST_F(SimPumpTest, MarkersComeFromTheDownloadedProgram) {
    // Before the program is there a motion prints nothing but its answers.
    EXPECT_EQ(pump.ask("VM=1000"), "\r\n>");
    EXPECT_EQ(pump.ask("MR=200"), "\r\n>");
    ASSERT_TRUE(idle());
    EXPECT_EQ(pump.ask("PR P"), "\r\n200\r\n>");

    initialise();
    const SimPumpState s = bench->pumpState();
    EXPECT_TRUE(s.programStored);
    EXPECT_TRUE(s.programRunning);
    EXPECT_TRUE(s.programKept);
    EXPECT_EQ(s.em, 0);
    EXPECT_EQ(s.ms, 256);

    EXPECT_EQ(pump.ask("VM=1000"), "\r\n>");
    const std::int64_t sentMs = bench->simulatedMs();
    EXPECT_EQ(pump.ask("MR=2000"), "\r\n>");
    EXPECT_EQ(pump.readThrough("~\r\n"), "~\r\n");
    EXPECT_EQ(pump.readThrough("|\r\n"), "|\r\n");
    // 2000 counts at 1000 counts/s take two simulated seconds
    EXPECT_GE(bench->simulatedMs() - sentMs, 2000);
    EXPECT_EQ(pump.ask("PR P"), "\r\n2200\r\n>");

    EXPECT_EQ(pump.ask("SL=500"), "\r\n>");
    EXPECT_EQ(pump.readThrough("~\r\n"), "~\r\n");
    EXPECT_TRUE(bench->pumpState().moving);
    EXPECT_EQ(pump.ask("SL=0"), "\r\n>");
    EXPECT_EQ(pump.readThrough("|\r\n"), "|\r\n");
    EXPECT_FALSE(bench->pumpState().moving);

    EXPECT_EQ(pump.ask("XYZ"), "\r\n?");
    EXPECT_EQ(pump.buffered(), "");
}

TEST_F(SimPumpTest, PositionFollowsTheSigns) {
    struct Case {
        const char* line;
        std::int64_t position;
    };
    const Case cases[] = {
        {"MR=1500", 1500}, {"MR=-400", 1100}, {"MR=-1100", 0}, {"MR=-250", -250}, {"MR=0", -250},
    };
    ASSERT_EQ(pump.ask("VM=5000"), "\r\n>");
    for (const Case& c : cases) {
        ASSERT_EQ(pump.ask(c.line), "\r\n>") << c.line;
        ASSERT_TRUE(idle());
        EXPECT_EQ(bench->pumpState().positionCounts, c.position) << c.line;
    }
    // A slew runs until stopped and moves the position the way of its sign.
    ASSERT_EQ(pump.ask("SL=-2000"), "\r\n>");
    ASSERT_TRUE(eventually([&] { return bench->pumpState().positionCounts < -1000; }));
    ASSERT_EQ(pump.ask("SL=0"), "\r\n>");
    EXPECT_FALSE(bench->pumpState().moving);
}

TEST_F(SimPumpTest, RefusesWhatItCannotDo) {
    const char* refused[] = {
        "XYZ", "MV=1", "P=5", "VM=-3", "PR NOSUCH", "EX 1", "BR A", "MR=1x", "SL=99999999999",
    };
    for (const char* line : refused) {
        EXPECT_EQ(pump.ask(line), "\r\n?") << line;
    }
    ASSERT_EQ(pump.ask("VM=0"), "\r\n>");
    EXPECT_EQ(pump.ask("MR=10"), "\r\n?");  // would never end
    EXPECT_EQ(bench->pumpState().positionCounts, 0);

    // An over-long line is refused as a whole, and the next line is read normally.
    EXPECT_EQ(pump.ask(std::string(400, '1')), "\r\n?");
    EXPECT_EQ(pump.ask("PR 7"), "\r\n7\r\n>");
}

TEST_F(SimPumpTest, FramingAndRecordedLines) {
    // LF is ignored wherever it falls; case does not matter outside quotes.
    pump.sendRaw("\nvm=\n40\r");
    EXPECT_EQ(pump.readThrough(">"), "\r\n>");
    EXPECT_EQ(pump.ask(""), "\r\n>");
    EXPECT_EQ(pump.ask("pr \"Ab\""), "\r\nAb\r\n>");
    EXPECT_EQ(bench->pumpState().velocity, 40);
    const std::vector<std::string> expected = {"vm=40", "", "pr \"Ab\""};
    EXPECT_EQ(bench->pumpState().lines, expected);
}

TEST_F(SimPumpTest, StoredProgramRunsOnlyWhenStarted) {
    const char* program[] = {"PG 1",      "LB GO",   "VA N",     "N=3", "PR N", "BR SKIP,N>2",
                             "PR \"no\"", "LB SKIP", "PR \"x\"", "E",   "PG"};
    for (const char* line : program) {
        ASSERT_EQ(pump.ask(line), "\r\n>") << line;
    }
    EXPECT_FALSE(bench->pumpState().programRunning);
    EXPECT_EQ(pump.ask("EX NOWHERE"), "\r\n?");
    EXPECT_EQ(pump.ask("EX GO"), "\r\n>");
    EXPECT_EQ(pump.readThrough("x\r\n"), "3\r\nx\r\n");
    EXPECT_TRUE(eventually([&] { return !bench->pumpState().programRunning; }));

    // Entering a program again replaces the old one; what is no statement is not stored.
    ASSERT_EQ(pump.ask("PG 1"), "\r\n>");
    EXPECT_EQ(pump.ask("EX 1"), "\r\n?");
    EXPECT_EQ(pump.ask("NOT A STATEMENT"), "\r\n?");
    ASSERT_EQ(pump.ask("PG"), "\r\n>");
    EXPECT_FALSE(bench->pumpState().programStored);
}

TEST(SimBenchIdle, SleepsWhileNothingIsDue) {
    // At the top speed factor too: the resident program waiting on MV, a slew that never ends,
    // and output nobody reads do not wake the thread.
    TempFolder folder;
    SimOptions o;
    o.portDir = folder.path();
    o.speedFactor = 100000;
    SimBench bench(o);
    std::string error;
    ASSERT_TRUE(bench.start(error)) << error;
    SimClient pump(folder.path() + "/COM1");
    ASSERT_TRUE(pump.isOpen());
    for (const std::string& line : initLines()) {
        ASSERT_TRUE(pump.ask(line).ends_with("\r\n>")) << line;
    }
    ASSERT_EQ(pump.ask("SL=500"), "\r\n>");
    ASSERT_EQ(pump.readThrough("~\r\n"), "~\r\n");
    pump.send("PR 1");  // its answer stays unread
    ASSERT_TRUE(eventually([&] { return bench.pumpState().linesTotal == 21; }));

    const std::uint64_t before = bench.passes();
    const std::int64_t simBefore = bench.simulatedMs();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_LE(bench.passes() - before, 5u);
    EXPECT_GT(bench.simulatedMs() - simBefore, 1000000);  // the clock still ran
    EXPECT_TRUE(bench.pumpState().programRunning);
    EXPECT_TRUE(bench.pumpState().moving);
    // And it still answers at once.
    EXPECT_EQ(pump.ask("SL=0"), "\r\n1\r\n>");
    EXPECT_EQ(pump.readThrough("|\r\n"), "\r\n>|\r\n");
}

}  // namespace
}  // namespace plixa::testing

// The program's real worker thread driving the simulated bench over its pseudo-terminals.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "app/instrument_state.h"
#include "comm/io_worker.h"
#include "comm/serial_port.h"
#include "pump/moves.h"
#include "sim/sim_bench.h"
#include "tests/sim/sim_client.h"
#include "tests/support/pty_pair.h"
#include "tests/support/recording_ui.h"
#include "tests/support/shared_state.h"
#include "valve/valve_commands.h"

namespace plixa::testing {
namespace {

constexpr int baud9600 = 6;

class EngineTest : public SharedStateTest {
  protected:
    void SetUp() override {
        SharedStateTest::SetUp();
        windowRegistry.mainWindow.store(1);
        SimOptions o;
        o.portDir = map.dir();
        o.speedFactor = 10;
        bench = std::make_unique<SimBench>(o);
        std::string error;
        ASSERT_TRUE(bench->start(error)) << error;
        PortHandle pump = openPort(0, baud9600);
        PortHandle valve = openPort(1, baud9600);
        ASSERT_NE(pump, nullptr);
        ASSERT_NE(valve, nullptr);
        instrumentState.pumpPort.handle.store(pump);
        instrumentState.valvePort.handle.store(valve);
        worker.start();
        writePortByte(pump, '\r');
        writePortByte(valve, '\r');
    }
    void TearDown() override {
        worker.stop();
        closePort(instrumentState.pumpPort.get());
        closePort(instrumentState.valvePort.get());
        bench->stop();
        SharedStateTest::TearDown();
    }

    // Sum of the MR=n lines the pump received: the counts the program sent.
    std::int64_t countsSent() const {
        std::int64_t sum = 0;
        for (const std::string& line : bench->pumpState().lines) {
            if (line.rfind("MR=", 0) == 0) {
                sum += std::strtoll(line.c_str() + 3, nullptr, 10);
            }
        }
        return sum;
    }

    PortMap map;
    RecordingUi ui;
    std::unique_ptr<SimBench> bench;
    IoWorker worker;
};

TEST_F(EngineTest, InitializationThenMovesTrackedByTheMarkers) {
    instrumentState.initLine.store(0);
    instrumentState.initializing.store(1);
    ASSERT_TRUE(eventually([] { return instrumentState.initializing.load() == 0; }));
    const std::vector<std::string> initLines = {
        "",         "EM=0",        "MS=256", "PG 1",       "LB SU",    "VA MM", "MM=2",
        "LB LL",    "BR LL,MV=MM", "MM=MV",  "BR IM,MM=1", "PR \"|\"", "BR LL", "LB IM",
        "PR \"~\"", "BR LL",       "E",      "PG",         "EX 1",     "S"};
    EXPECT_EQ(bench->pumpState().lines, initLines);
    EXPECT_TRUE(bench->pumpState().programRunning);
    ASSERT_GT(instrumentState.countsPerUl.load(), 0.0);
    // No reply went missing on the way.
    EXPECT_TRUE(ui.messagesTo(1, RecordedMessage::Kind::postUser).empty());

    struct Move {
        double volumeUl;
        PumpDirection direction;
    };
    for (const Move m : {Move{1.0, PumpDirection::dispense}, Move{0.25, PumpDirection::aspirate},
                         Move{0.5, PumpDirection::wash}}) {
        const std::size_t before = bench->pumpState().lines.size();
        moveVolume(1.0, m.volumeUl, m.direction);
        EXPECT_EQ(instrumentState.pumpBusy.load(), 1);
        ASSERT_TRUE(eventually([&] { return bench->pumpState().lines.size() == before + 2; }));
        ASSERT_TRUE(eventually([] { return instrumentState.pumpBusy.load() == 0; }));
        // Cleared by the end marker, not by a time-out: the motor has stopped.
        EXPECT_FALSE(bench->pumpState().moving);
        EXPECT_EQ(bench->pumpState().positionCounts, countsSent());
    }
    const auto perUl = instrumentState.countsPerUl.load();
    EXPECT_EQ(countsSent(), static_cast<std::int64_t>(1.0 * perUl) -
                                static_cast<std::int64_t>(0.25 * perUl) +
                                static_cast<std::int64_t>(0.5 * perUl));
    EXPECT_TRUE(ui.messagesTo(1, RecordedMessage::Kind::postUser).empty());

    moveValve(5, 1, 1);
    EXPECT_TRUE(eventually([&] {
        const SimValveState v = bench->valveState();
        return v.position == 5 && !v.moving;
    }));
    EXPECT_EQ(bench->valveState().lines, (std::vector<std::string>{"", "go5"}));
}

}  // namespace
}  // namespace plixa::testing

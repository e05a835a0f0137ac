/*
 * Runs a three-step method from the shared method table through a live worker thread and serial
 * ports to a simulated pump and valve, then checks the exact lines each device received. The
 * fixture attaches the bench, answers list requests in place of a window and starts the worker.
 * The test talks to that worker through shared atomics: it sets a value, then polls until the
 * effect shows. Initialisation has to finish before the method is made active.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/instrument_state.h"
#include "comm/io_worker.h"
#include "comm/serial_port.h"
#include "method/method_step.h"
#include "method/method_table.h"
#include "pump/calibration.h"
#include "sim/sim_bench.h"
#include "tests/method/method_rows.h"
#include "tests/support/recording_ui.h"
#include "tests/support/shared_state.h"
#include "tests/support/sim_ports.h"

namespace plixa {
namespace {

using testing::RecordingUi;
using testing::SharedStateTest;
using Lines = std::vector<std::string>;

constexpr WindowHandle methodWin = 7;

// Polls every 10 ms. The condition is tested once more at the deadline, so one that came true
// during the last sleep still counts.
bool eventually(const std::function<bool()>& done,
                std::chrono::seconds limit = std::chrono::seconds(30)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return done();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

using testing::putRow;

// A method run over the real worker thread and real serial ports against the simulated bench, in
// this process.
class MethodBenchTest : public SharedStateTest {
  protected:
    void SetUp() override {
        SharedStateTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(testing::attachSimBench(bench));

        ui.controlAnswer = [this](WindowHandle, int id, ControlRequest request, int value) {
            if (id == methodStepListId && request == ControlRequest::setSelection) {
                selection.store(value);
            }
            return 0;
        };
        worker.start();
    }
    void TearDown() override {
        // The worker ends first, so it cannot be using a port while that port is closed. Each
        // exchange also clears the shared handle.
        worker.stop();
        closePort(instrumentState.pumpPort.handle.exchange(nullptr));
        closePort(instrumentState.valvePort.handle.exchange(nullptr));
        if (bench) {
            bench->stop();
        }
        SharedStateTest::TearDown();
    }

    std::unique_ptr<SimBench> bench;
    RecordingUi ui;
    std::atomic<int> selection{-1};
    IoWorker worker;
};

TEST_F(MethodBenchTest, ThreeStepMethodMovesPumpAndValve) {
    // The resident program has to run for the motion markers that pace the method.
    instrumentState.initLine.store(0);
    instrumentState.initializing.store(1);
    ASSERT_TRUE(eventually([] { return instrumentState.initializing.load() == 0; }));
    ASSERT_TRUE(eventually([&] { return bench->pumpState().programRunning; }));

    const double countsPerUl = instrumentState.countsPerUl.load();
    ASSERT_GT(countsPerUl, 1.0);
    // Truncates toward zero, so sums must be built from separately truncated moves: at 10.3 counts
    // per ul, -103 + 41 is -62, while counts(6.0) is 61.
    const auto counts = [&](double ul) { return static_cast<std::int64_t>(countsPerUl * ul); };

    putRow(0, "Aspirate", "10.0000", "600.00", "1", "false");
    putRow(1, "Multi Valve", "3", "CW", "0", "false");
    putRow(2, "Dispense", "4.0000", "300.00", "1", "false");
    // Initialisation has already sent lines to the pump, so the method's own are counted from
    // here.
    const std::uint64_t linesBefore = bench->pumpState().linesTotal;
    instrumentState.methodRowCount.store(3);
    windowRegistry.methodWindow.store(methodWin);
    setMethodMode(MethodMode::idle);
    setMethodMode(MethodMode::active);

    // Done once the last move has reached the pump, ended, and its wait has run out.
    ASSERT_TRUE(eventually([&] {
        // An idle pump alone proves nothing, as it also rests between steps. The five lines are SL
        // plus a VM and MR pair for each of the two pump steps; the valve's line goes to the other
        // port.
        SimPumpState now = bench->pumpState();
        return now.linesTotal - linesBefore >= 5 && !now.moving &&
               instrumentState.pumpBusy.load() == 0 &&
               instrumentState.waitCountdownMs.load() == 0 && !bench->valveState().moving;
    }));
    // Finished without Repeat: the method stays on its last step.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(instrumentState.currentStep.load(), 2);
    EXPECT_EQ(selection.load(), 2);
    EXPECT_EQ(instrumentState.methodMode.load(), MethodMode::active);

    SimPumpState pump = bench->pumpState();
    EXPECT_EQ(pump.positionCounts, -counts(10.0) + counts(4.0));
    Lines sent(pump.lines.end() - static_cast<std::ptrdiff_t>(pump.linesTotal - linesBefore),
               pump.lines.end());
    // Rates are per minute and VM is per second: 600.00 becomes counts(10.0) and 300.00 becomes
    // counts(5.0). Aspirate moves negative, Dispense positive.
    EXPECT_EQ(
        sent,
        (Lines{"SL=0", "VM=" + std::to_string(counts(10.0)), "MR=-" + std::to_string(counts(10.0)),
               "VM=" + std::to_string(counts(5.0)), "MR=" + std::to_string(counts(4.0))}));
    SimValveState valve = bench->valveState();
    EXPECT_EQ(valve.position, 3);
    EXPECT_EQ(valve.lines, Lines{"cw3"});
}

}  // namespace
}  // namespace plixa

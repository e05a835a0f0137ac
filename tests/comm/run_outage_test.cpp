// plixa run stopped by a signal while the pump's port is away: the stop waits for the port and
// reaches the pump as soon as it is back, before the run ends.

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "app/instrument_state.h"
#include "cli/run_command.h"
#include "sim/sim_bench.h"
#include "tests/support/pty_pair.h"
#include "tests/support/shared_state.h"

namespace plixa {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

class RunOutageTest : public testing::SharedStateTest {
  protected:
    void SetUp() override {
        SharedStateTest::SetUp();
        std::string pattern = (fs::temp_directory_path() / "plixa-outage-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        SimOptions options;
        options.portDir = ports_.dir();
        options.valvePort.clear();
        options.speedFactor = 20;
        bench_ = std::make_unique<SimBench>(options);
        std::string error;
        ASSERT_TRUE(bench_->start(error)) << error;
        std::ofstream(dir_ / "setup.txt", std::ios::binary)
            << "com_pump=0\r\npump=0\r\ngearbox=0\r\n";
        // 100 uL at 60 uL/min: far longer than the test, even 20 times faster.
        std::ofstream(dir_ / "slow.pmf", std::ios::binary)
            << ";...R7 pump method file...Do not edit!...\r\nDispense|100.0000|60.00|0|false\r\n";
    }
    void TearDown() override {
        if (bench_)
            bench_->stop();
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
        SharedStateTest::TearDown();
    }

    fs::path dir_;
    testing::PortMap ports_;
    std::unique_ptr<SimBench> bench_;
};

TEST_F(RunOutageTest, InterruptDuringAnOutageStopsThePumpWhenThePortIsBack) {
    std::atomic<bool> done{false};
    std::atomic<bool> interrupted{false};
    std::thread operatorThread([&] {
        const auto deadline = Clock::now() + 60s;
        while (!done.load() && Clock::now() < deadline) {
            if (instrumentState.methodMode.load() == MethodMode::active &&
                bench_->pumpState().moving) {
                SimFault unplugged;
                parseSimFault("hangup:1500", unplugged);
                bench_->setFault(SimInstrument::pump, unplugged);
                std::this_thread::sleep_for(300ms);
                interrupted.store(bench_->attachCount(SimInstrument::pump) == 1);
                kill(getpid(), SIGINT);
                while (bench_->attachCount(SimInstrument::pump) < 2 && Clock::now() < deadline)
                    std::this_thread::sleep_for(1ms);
                const auto back = Clock::now();
                while (bench_->pumpState().moving && Clock::now() < deadline)
                    std::this_thread::sleep_for(1ms);
                std::printf(
                    "stopped %lld ms after the port came back\n",
                    static_cast<long long>(
                        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - back)
                            .count()));
                return;
            }
            std::this_thread::sleep_for(5ms);
        }
    });
    char* errText = nullptr;
    std::size_t errSize = 0;
    RunStreams streams;
    streams.in = -1;
    streams.out = std::fopen("/dev/null", "w");
    streams.err = open_memstream(&errText, &errSize);
    const int code =
        runCommand({"--folder", dir_.string(), "--init", (dir_ / "slow.pmf").string()}, streams);
    std::fclose(streams.out);
    std::fclose(streams.err);
    const std::string err(errText, errSize);
    std::free(errText);
    done.store(true);
    operatorThread.join();
    ASSERT_TRUE(interrupted.load()) << "the signal came after the port was back; " << err;

    EXPECT_EQ(code, 130) << err;
    // The run waited for the port: the pump got the stop and stands still.
    EXPECT_EQ(bench_->attachCount(SimInstrument::pump), 2);
    const SimPumpState pump = bench_->pumpState();
    EXPECT_FALSE(pump.moving);
    EXPECT_EQ(pump.lines.back(), "SL=0");
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(bench_->pumpState().positionCounts, pump.positionCounts);
    EXPECT_EQ(err.find("stop line could not be written"), std::string::npos) << err;
}

}  // namespace
}  // namespace plixa

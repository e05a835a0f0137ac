// The simulated bench on in-memory ports in this process: the program's openPort() reaches it,
// and nothing else, while it runs.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "comm/serial_port.h"
#include "sim/sim_bench.h"
#include "tests/support/shared_state.h"

namespace plixa {
namespace {

using testing::SharedStateTest;
using namespace std::chrono_literals;

constexpr int baud9600 = 6;

bool eventually(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return done();
        }
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

void send(SerialDevice& port, const std::string& text) {
    ASSERT_TRUE(port.write(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// Reads until `until` has arrived (or a hang-up, or the time-out); all that was read.
std::string receiveUntil(SerialDevice& port, const std::string& until) {
    std::string out;
    eventually([&] {
        std::uint8_t buffer[64];
        std::size_t count = 0;
        const ReadResult result = port.read(buffer, sizeof buffer, count);
        out.append(reinterpret_cast<const char*>(buffer), count);
        return result == ReadResult::hungUp || out.find(until) != std::string::npos;
    });
    return out;
}

class SimInProcessTest : public SharedStateTest {
  protected:
    void SetUp() override {
        SharedStateTest::SetUp();
        SimOptions options;
        options.inProcess = true;
        options.valvePort = "COM4";
        bench = std::make_unique<SimBench>(options);
        std::string error;
        ASSERT_TRUE(bench->start(error)) << error;
    }
    void TearDown() override {
        bench->stop();
        SharedStateTest::TearDown();
    }

    std::unique_ptr<SimBench> bench;
};

TEST_F(SimInProcessTest, OnlyTheBenchsPortsOpenAndTheyAnswer) {
    EXPECT_EQ(probePort(0), 1);
    EXPECT_EQ(probePort(3), 1);
    EXPECT_EQ(probePort(1), 0);
    std::string reason;
    EXPECT_EQ(openPort(1, baud9600, reason), nullptr);
    EXPECT_EQ(reason, "COM2: no such port on the simulated bench");

    std::unique_ptr<SerialDevice> pump(openPort(0, baud9600, reason));
    ASSERT_NE(pump, nullptr) << reason;
    // Served on the bench's own thread, woken by the write.
    send(*pump, "\r");
    EXPECT_EQ(receiveUntil(*pump, ">"), "\r\n>");
    EXPECT_EQ(bench->pumpState().linesTotal, 1u);
}

// As a pulled adapter's handle: dead until the program reopens it, even once the instrument is
// back, so that the worker notices the outage and says the start-up CR again.
TEST_F(SimInProcessTest, AHangUpKillsTheOpenDeviceUntilItIsReopened) {
    std::unique_ptr<SerialDevice> pump(openPort(0, baud9600));
    ASSERT_NE(pump, nullptr);
    SimFault pulled;
    ASSERT_TRUE(parseSimFault("hangup", pulled));
    bench->setFault(SimInstrument::pump, pulled);
    std::uint8_t byte = 0;
    EXPECT_EQ(pump->readByte(byte), ReadResult::hungUp);
    EXPECT_EQ(openPort(0, baud9600), nullptr);
    EXPECT_EQ(probePort(0), 0);
    std::string reason;
    EXPECT_FALSE(pump->reopen(reason));

    bench->setFault(SimInstrument::pump, SimFault{});
    EXPECT_EQ(bench->attachCount(SimInstrument::pump), 2);
    EXPECT_EQ(pump->readByte(byte), ReadResult::hungUp);
    EXPECT_FALSE(pump->write(&byte, 1));
    ASSERT_TRUE(pump->reopen(reason)) << reason;
    send(*pump, "\r");
    EXPECT_EQ(receiveUntil(*pump, ">"), "\r\n>");
}

TEST_F(SimInProcessTest, AStoppedBenchHangsUpItsPortsAndLetsAnotherServe) {
    std::unique_ptr<SerialDevice> pump(openPort(0, baud9600));
    ASSERT_NE(pump, nullptr);
    bench->stop();
    std::uint8_t byte = 0;
    EXPECT_EQ(pump->readByte(byte), ReadResult::hungUp);

    SimOptions options;
    options.inProcess = true;
    options.pumpPort = "COM7";
    SimBench next(options);
    std::string error;
    ASSERT_TRUE(next.start(error)) << error;
    std::unique_ptr<SerialDevice> again(openPort(6, baud9600, error));
    ASSERT_NE(again, nullptr) << error;
    send(*again, "\r");
    EXPECT_EQ(receiveUntil(*again, ">"), "\r\n>");
    next.stop();
}

}  // namespace
}  // namespace plixa

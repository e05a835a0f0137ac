// The bench seen through the program's own port operations, as a real instrument would be.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <string_view>
#include <thread>

#include "comm/serial_port.h"
#include "sim/sim_bench.h"
#include "tests/sim/sim_client.h"
#include "tests/support/pty_pair.h"

namespace plixa::testing {
namespace {

constexpr int baud9600 = 6;

// Reads through the first of the stop bytes, or until the line hangs up.
std::string readAnswer(PortHandle port, ReadResult& last, std::string_view stop = ">?") {
    std::string got;
    const auto end = std::chrono::steady_clock::now() + simDeadline;
    while (std::chrono::steady_clock::now() < end) {
        std::uint8_t byte = 0;
        last = readPortByte(port, byte);
        if (last == ReadResult::hungUp) {
            break;
        }
        if (last == ReadResult::none) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            continue;
        }
        got.push_back(static_cast<char>(byte));
        if (stop.find(static_cast<char>(byte)) != std::string_view::npos) {
            break;
        }
    }
    return got;
}

void writeLine(PortHandle port, const std::string& line) {
    const std::string bytes = line + "\r";
    for (char c : bytes) {
        writePortByte(port, static_cast<std::uint8_t>(c));
    }
}

TEST(SimPortTest, ProgramOpensTheBenchLikeARealPort) {
    PortMap map;  // names the folder for the program's port map
    SimOptions o;
    o.portDir = map.dir();
    o.speedFactor = 20;
    SimBench bench(o);
    std::string error;
    ASSERT_TRUE(bench.start(error)) << error;

    PortHandle pump = openPort(0, baud9600);
    ASSERT_NE(pump, nullptr);
    PortHandle valve = openPort(1, baud9600);
    ASSERT_NE(valve, nullptr);
    ReadResult last = ReadResult::none;

    writePortByte(pump, '\r');
    EXPECT_EQ(readAnswer(pump, last), "\r\n>");
    writeLine(pump, "PR 42");
    EXPECT_EQ(readAnswer(pump, last), "\r\n42\r\n>");
    writeLine(valve, "cp");
    EXPECT_EQ(readAnswer(valve, last, "\n"), "pos 1\r\n");

    // A hang-up reaches the program as one, and the re-attached line opens again.
    bench.setFault(SimInstrument::pump, SimFault{SimFaultMode::hangUp});
    readAnswer(pump, last);
    EXPECT_EQ(last, ReadResult::hungUp);
    pump = closePort(pump);
    bench.setFault(SimInstrument::pump, SimFault{});
    pump = openPort(0, baud9600);
    ASSERT_NE(pump, nullptr);
    writeLine(pump, "XYZ");
    EXPECT_EQ(readAnswer(pump, last), "\r\n?");

    closePort(pump);
    closePort(valve);
}

}  // namespace
}  // namespace plixa::testing

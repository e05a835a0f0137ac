// The simulated bench on in-memory ports, moved by its caller's clock.

#include "sim/sim_virtual_bench.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/serial/memory_port_pair.h"

namespace plixa {
namespace {

void send(SerialDevice& port, const std::string& text) {
    ASSERT_TRUE(port.write(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

std::string received(SerialDevice& port) {
    std::string out;
    std::uint8_t buffer[64];
    std::size_t count = 0;
    while (port.read(buffer, sizeof buffer, count) == ReadResult::byte)
        out.append(reinterpret_cast<const char*>(buffer), count);
    return out;
}

TEST(MemoryPortPair, CarriesBytesBothWaysAndHangsUpLikeAPulledCable) {
    MemoryPortPair line;
    const auto port = line.openProgramEnd();
    int writes = 0;
    line.setWriteWatcher([&writes] { ++writes; });
    send(*port, "ab\r");
    EXPECT_EQ(writes, 1);
    char buffer[8];
    ASSERT_EQ(line.takeFromProgram(buffer, 2), 2u);
    EXPECT_EQ(std::string(buffer, 2), "ab");
    EXPECT_TRUE(line.programHasWritten());
    ASSERT_EQ(line.takeFromProgram(buffer, sizeof buffer), 1u);

    std::uint8_t byte = 0;
    EXPECT_EQ(port->readByte(byte), ReadResult::none);
    line.sendToProgram(std::string("o\0k", 3));
    EXPECT_EQ(received(*port), "ok");  // a device never delivers NUL

    line.sendToProgram("lost");
    line.hangUp();
    EXPECT_EQ(port->readByte(byte), ReadResult::hungUp);
    EXPECT_FALSE(port->write(&byte, 1));
    std::string reason;
    EXPECT_FALSE(port->reopen(reason));
    line.reattach();
    EXPECT_TRUE(port->reopen(reason));
    EXPECT_EQ(port->readByte(byte), ReadResult::none);
}

TEST(SimVirtualBench, MotionAndValveStepsFollowTheCallersClock) {
    SimVirtualBench bench;
    const auto pump = bench.openPumpPort();
    const auto valve = bench.openValvePort();
    send(*pump, "VM=1000\rMR=500\r");
    send(*valve, "cw3\r");
    bench.takeInput();
    EXPECT_NE(received(*pump).find('>'), std::string::npos);
    EXPECT_TRUE(bench.pumpState().moving);

    // Half a second of moves at 1000 counts a second, however long the caller takes.
    bench.advanceTo(499);
    EXPECT_TRUE(bench.pumpState().moving);
    bench.advanceTo(500);
    EXPECT_FALSE(bench.pumpState().moving);
    EXPECT_EQ(bench.pumpState().positionCounts, 500);
    // Two neighbouring steps of 100 ms each, long done by now.
    EXPECT_EQ(bench.valveState().position, 3);
    EXPECT_EQ(bench.valveState().stepsTaken, 2u);
    received(*valve);
    send(*valve, "cp\r");
    bench.takeInput();
    EXPECT_NE(received(*valve).find("3"), std::string::npos);
    EXPECT_EQ(bench.pumpState().lines, (std::vector<std::string>{"VM=1000", "MR=500"}));

    // The clock never runs back.
    bench.advanceTo(10);
    EXPECT_EQ(bench.nowMs(), 500);
}

}  // namespace
}  // namespace plixa

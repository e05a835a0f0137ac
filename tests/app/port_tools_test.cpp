#include "app/port_tools.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/pty_pair.h"

namespace plixa {
namespace {

namespace fs = std::filesystem;
using testing::PortMap;
using testing::PtyPair;

class PortToolsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(pty_.ok());
        char pattern[] = "/tmp/plixa-ports-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        scratch_ = pattern;
        // Stands in for /dev/serial/by-id.
        fs::create_directory(scratch_ / "by-id");
        byIdName_ = scratch_ / "by-id" / "usb-Maker_Adapter_A1-if00-port0";
        fs::create_symlink(pty_.slavePath(), byIdName_);
    }
    void TearDown() override { fs::remove_all(scratch_); }

    fs::path link(const char* name) const { return fs::path(map_.dir()) / name; }
    PortReport report(int number) {
        return describePorts((scratch_ / "by-id").string())
            .at(static_cast<std::size_t>(number - 1));
    }

    PtyPair pty_;
    PortMap map_;
    fs::path scratch_;
    fs::path byIdName_;
};

TEST_F(PortToolsTest, MapPortKeepsTheDeviceNameAsGivenAndReplacesAnEarlierLink) {
    std::string message;
    ASSERT_TRUE(mapPort("COM1", "/dev/null", message)) << message;
    EXPECT_EQ(fs::read_symlink(link("COM1")), "/dev/null");

    // The stable name stays in the link, so the mapping follows the adapter to another socket.
    ASSERT_TRUE(mapPort("COM1", byIdName_.string(), message)) << message;
    EXPECT_EQ(fs::read_symlink(link("COM1")), byIdName_);

    // A relative name is taken from the current folder, not from the port-map folder.
    const fs::path before = fs::current_path();
    fs::current_path(scratch_);
    EXPECT_TRUE(mapPort("COM50", "by-id/usb-Maker_Adapter_A1-if00-port0", message)) << message;
    fs::current_path(before);
    EXPECT_EQ(fs::read_symlink(link("COM50")), byIdName_);
    EXPECT_EQ(std::distance(fs::directory_iterator(map_.dir()), fs::directory_iterator()), 2);
}

TEST_F(PortToolsTest, MapPortRefusesOtherNamesAndDevicesThatAreNoCharacterDevices) {
    std::ofstream(scratch_ / "plain.txt") << "x";
    struct Case {
        const char* port;
        std::string device;
    };
    for (const Case& c :
         {Case{"COM0", "/dev/null"}, Case{"COM51", "/dev/null"}, Case{"com1", "/dev/null"},
          Case{"COM07", "/dev/null"}, Case{"COM1", (scratch_ / "plain.txt").string()},
          Case{"COM1", scratch_.string()}, Case{"COM1", "/dev/plixa-none"}, Case{"COM1", ""}}) {
        SCOPED_TRACE(std::string(c.port) + " " + c.device);
        std::string message;
        EXPECT_FALSE(mapPort(c.port, c.device, message));
        EXPECT_FALSE(message.empty());
    }
    EXPECT_TRUE(fs::is_empty(map_.dir()));
}

TEST_F(PortToolsTest, AnOperatorsFileInThePortMapIsNeverReplacedOrRemoved) {
    std::ofstream(link("COM2")) << "notes";
    std::string message;
    EXPECT_FALSE(mapPort("COM2", "/dev/null", message));
    EXPECT_FALSE(unmapPort("COM2", message));
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(link("COM2"))));
}

TEST_F(PortToolsTest, UnmapPortRemovesTheLinkOnce) {
    std::string message;
    ASSERT_TRUE(mapPort("COM3", pty_.slavePath(), message));
    EXPECT_TRUE(unmapPort("COM3", message)) << message;
    EXPECT_FALSE(fs::exists(fs::symlink_status(link("COM3"))));
    EXPECT_FALSE(unmapPort("COM3", message));
    EXPECT_FALSE(unmapPort("COM99", message));
}

TEST_F(PortToolsTest, DescribePortsTellsWhereEachNameLeadsAndWhetherTheDeviceIsFree) {
    std::string message;
    ASSERT_TRUE(mapPort("COM1", byIdName_.string(), message));
    ASSERT_TRUE(mapPort("COM4", "/dev/null", message));
    fs::create_symlink("/dev/plixa-none", link("COM5"));
    fs::create_symlink(scratch_, link("COM6"));

    const std::vector<PortReport> ports = describePorts((scratch_ / "by-id").string());
    ASSERT_EQ(ports.size(), 50u);
    EXPECT_EQ(ports[0].name, "COM1");
    EXPECT_EQ(ports[49].name, "COM50");

    const PortReport com1 = report(1);
    EXPECT_TRUE(com1.fromLink);
    EXPECT_EQ(com1.device, byIdName_.string());
    EXPECT_EQ(com1.state, DeviceState::free);
    EXPECT_EQ(com1.stableNames, std::vector<std::string>{"usb-Maker_Adapter_A1-if00-port0"});

    EXPECT_FALSE(report(2).fromLink);
    EXPECT_EQ(report(2).device, "/dev/ttyUSB1");
    EXPECT_EQ(report(4).state, DeviceState::free);
    EXPECT_TRUE(report(4).stableNames.empty());
    EXPECT_EQ(report(5).state, DeviceState::missing);
    EXPECT_EQ(report(6).state, DeviceState::notCharDevice);

    // Held as the program holds a port: with an exclusive lock.
    const int holder = ::open(pty_.slavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(report(1).state, DeviceState::inUse);
    // Looking did not take the lock away from the holder.
    const int other = ::open(pty_.slavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    EXPECT_NE(::flock(other, LOCK_EX | LOCK_NB), 0);
    ::close(other);
    ::close(holder);
    EXPECT_EQ(report(1).state, DeviceState::free);

    const std::string text = formatPorts(ports);
    EXPECT_NE(text.find("COM1   " + byIdName_.string()), std::string::npos);
    EXPECT_NE(text.find("by-id: usb-Maker_Adapter_A1-if00-port0"), std::string::npos);
    EXPECT_EQ(text.rfind("port-map folder: " + map_.dir() + "\n", 0), 0u);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 52);
}

}  // namespace
}  // namespace plixa

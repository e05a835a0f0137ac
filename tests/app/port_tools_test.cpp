#include "app/port_tools.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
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
    // A failed ASSERT here makes the framework skip the test body, so the tests may rely on the
    // complete tree.
    void SetUp() override {
        ASSERT_TRUE(pty_.ok());
        ASSERT_TRUE(otherPty_.ok());
        // mkdtemp overwrites the six X characters in place, so this has to be a writable array and
        // not a pointer to a literal.
        char pattern[] = "/tmp/plixa-ports-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        scratch_ = pattern;
        // Stand in for /dev/serial/by-id, /dev and /sys.
        folders_.byId = (scratch_ / "by-id").string();
        folders_.dev = (scratch_ / "dev").string();
        folders_.sys = (scratch_ / "sys").string();
        fs::create_directory(folders_.byId);
        fs::create_directory(folders_.dev);
        byIdName_ = scratch_ / "by-id" / "usb-Maker_Adapter_A1-if00-port0";
        // Two names for one device: the by-id name and ttyUSB0 both end at pty_, while ttyACM0,
        // ttyS3 and later ttyS0 all end at otherPty_. What tells the latter three apart is
        // therefore their name and its entry under sys/class/tty, not the device they resolve to.
        fs::create_symlink(pty_.slavePath(), byIdName_);
        fs::create_symlink(pty_.slavePath(), scratch_ / "dev" / "ttyUSB0");
        fs::create_symlink(otherPty_.slavePath(), scratch_ / "dev" / "ttyACM0");
        fs::create_symlink(otherPty_.slavePath(), scratch_ / "dev" / "ttyS3");
        // A USB serial converter (its port below the interface), a modem-class adapter, and an
        // 8250 slot with no UART fitted.
        const fs::path usb = scratch_ / "sys" / "devices" / "usb1" / "1-1";
        fs::create_directories(usb / "1-1:1.0" / "ttyUSB0");
        fs::create_directories(scratch_ / "sys" / "bus" / "drivers" / "ftdi_sio");
        fs::create_directories(scratch_ / "sys" / "devices" / "platform" / "serial8250");
        // Only the port directory has a driver link; the interface above it has none. That is why
        // ttyACM0, whose device link stops at the interface, is later listed without a driver.
        fs::create_symlink(scratch_ / "sys" / "bus" / "drivers" / "ftdi_sio",
                           usb / "1-1:1.0" / "ttyUSB0" / "driver");
        // These files lie in the USB device directory 1-1, above both the interface and the port.
        // Each text ends in a newline, as sysfs attributes do, and the expected values lack it, so
        // a reader has to strip it.
        for (const auto& [file, text] :
             {std::pair{"idVendor", "0403"}, std::pair{"idProduct", "6001"},
              std::pair{"manufacturer", "Maker"}, std::pair{"product", "Adapter A"},
              std::pair{"serial", "A1"}})
            std::ofstream(usb / file) << text << "\n";
        const fs::path tty = scratch_ / "sys" / "class" / "tty";
        // tty1 gets neither a device link nor a node in the dev folder, and it must not turn up
        // among the present serial devices.
        for (const char* name : {"ttyUSB0", "ttyACM0", "ttyS3", "tty1"})
            fs::create_directories(tty / name);
        // The two device links start at different depths below the identity files: two levels for
        // ttyUSB0 (port, interface, device) and one for ttyACM0 (interface, device). A lookup has
        // to climb until it finds idVendor instead of assuming a fixed depth.
        fs::create_symlink(usb / "1-1:1.0" / "ttyUSB0", tty / "ttyUSB0" / "device");
        fs::create_symlink(usb / "1-1:1.0", tty / "ttyACM0" / "device");
        fs::create_symlink(scratch_ / "sys" / "devices" / "platform" / "serial8250",
                           tty / "ttyS3" / "device");
        // Type 0 marks the slot as having no UART. ttyS3 has a node in the dev folder and a device
        // link like a real port, so this file is what keeps it out of the list of present devices.
        std::ofstream(tty / "ttyS3" / "type") << "0\n";
        // A fitted 16550A that the firmware lists, its port and controller on the serial core's
        // own bus.
        const fs::path slot = scratch_ / "sys" / "devices" / "pnp0" / "00:00";
        fs::create_directories(slot / "00:00:0" / "00:00:0.0");
        for (const char* driver :
             {"pnp/drivers/serial", "serial-base/drivers/port", "serial-base/drivers/ctrl"})
            fs::create_directories(scratch_ / "sys" / "bus" / driver);
        const fs::path bus = scratch_ / "sys" / "bus";
        // Three drivers lie on the way up from ttyS0: port, then ctrl, then serial at the slot
        // itself. The description has to pass over the first two, which are the nearer ones, and
        // report serial.
        fs::create_symlink(bus / "pnp/drivers/serial", slot / "driver");
        fs::create_symlink(bus / "serial-base/drivers/ctrl", slot / "00:00:0" / "driver");
        fs::create_symlink(bus / "serial-base/drivers/port",
                           slot / "00:00:0" / "00:00:0.0" / "driver");
        fs::create_directories(tty / "ttyS0");
        fs::create_symlink(slot / "00:00:0" / "00:00:0.0", tty / "ttyS0" / "device");
        // An iomem_base of 0x0 means that the UART is reached through its I/O port, so the
        // description quotes 0x3F8; type 4 is the 16550A.
        for (const auto& [file, text] :
             {std::pair{"type", "4"}, std::pair{"port", "0x3F8"}, std::pair{"iomem_base", "0x0"}})
            std::ofstream(tty / "ttyS0" / file) << text << "\n";
        fs::create_symlink(otherPty_.slavePath(), scratch_ / "dev" / "ttyS0");
    }
    void TearDown() override { fs::remove_all(scratch_); }

    fs::path link(const char* name) const { return fs::path(map_.dir()) / name; }
    bool map(const char* port, const std::string& device, std::vector<std::string>& notes) {
        std::string message;
        const bool done = mapPort(port, device, message, notes, folders_);
        if (!done)
            notes.push_back(message);
        return done;
    }

    // Behind ttyUSB0 and the by-id name.
    PtyPair pty_;
    // Behind ttyACM0, ttyS3 and ttyS0.
    PtyPair otherPty_;
    PortMap map_;
    fs::path scratch_;
    // The full path of the stable name, itself a link to pty_'s slave, so a mapping to it is a
    // chain of two links.
    fs::path byIdName_;
    DeviceFolders folders_;
};

// COM1 is mapped three times: to a free name, over a link with another target, and over a link
// that already has this target. The first line of the message keeps its form, and only the part
// after it tells these cases apart.
TEST_F(PortToolsTest, MapPortKeepsTheDeviceNameAsGivenAndReplacesAnEarlierLink) {
    std::string message;
    ASSERT_TRUE(mapPort("COM1", pty_.slavePath(), message)) << message;
    EXPECT_EQ(fs::read_symlink(link("COM1")), pty_.slavePath());
    EXPECT_EQ(message, "COM1 -> " + pty_.slavePath() + " (" + link("COM1").string() + ")");

    // The stable name stays in the link, so the mapping follows the adapter to another socket.
    // The link it replaces is named, so that a slip can be undone.
    ASSERT_TRUE(mapPort("COM1", byIdName_.string(), message)) << message;
    // read_symlink returns the target as stored, without resolving it, so this fails if the by-id
    // name was replaced by the device behind it.
    EXPECT_EQ(fs::read_symlink(link("COM1")), byIdName_);
    EXPECT_EQ(message, "COM1 -> " + byIdName_.string() + " (" + link("COM1").string() +
                           ")\nCOM1 led to " + pty_.slavePath() + " before");
    ASSERT_TRUE(mapPort("COM1", byIdName_.string(), message)) << message;
    EXPECT_NE(message.find("\nCOM1 led there already"), std::string::npos) << message;

    // A relative name is taken from the current folder, not from the port-map folder.
    const fs::path before = fs::current_path();
    // The current folder belongs to the whole process. The mapping is checked with EXPECT and not
    // ASSERT, so that a failure still reaches the line that restores it.
    fs::current_path(scratch_);
    EXPECT_TRUE(mapPort("COM50", "by-id/usb-Maker_Adapter_A1-if00-port0", message)) << message;
    fs::current_path(before);
    // The stored target has to be absolute, since the system resolves a relative one from the
    // folder that holds the link.
    EXPECT_EQ(fs::read_symlink(link("COM50")), byIdName_);
    // COM1 and COM50 only: replacing COM1 twice left no helper entry in the folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(map_.dir()), fs::directory_iterator()), 2);

    // A bare name is a device of /dev, wherever the command is given.
    std::vector<std::string> notes;
    ASSERT_TRUE(map("COM2", "ttyACM0", notes)) << notes.back();
    EXPECT_EQ(fs::read_symlink(link("COM2")), scratch_ / "dev" / "ttyACM0");
}

// Each refusal is checked for its result and for its reason, and at the end the port map must
// still be empty.
TEST_F(PortToolsTest, MapPortRefusesWhatTheOpenerWouldRefuse) {
    std::ofstream(scratch_ / "plain.txt") << "x";
    fs::create_symlink("/dev/ptmx", scratch_ / "dev" / "ttyUSB5");
    // says is a fragment that may stand anywhere in the message, so a case can leave out the parts
    // that vary.
    struct Case {
        const char* port;
        std::string device;
        std::string says;
    };
    // A vector and not a fixed array, because the console nodes are added below only where the
    // machine has them.
    std::vector<Case> cases = {
        // Terminals that open like a serial line but have no instrument behind them, also
        // behind a name that looks like one.
        Case{"COM1", "/dev/ptmx",
             "/dev/ptmx is the pseudo-terminal multiplexer, not a serial port"},
        Case{"COM1", "/dev/pts/ptmx", "is the pseudo-terminal multiplexer"},
        Case{"COM1", (scratch_ / "dev" / "ttyUSB5").string(),
             "ttyUSB5 is the pseudo-terminal multiplexer"},
        Case{"COM1", "/dev/tty", "/dev/tty is the controlling terminal, not a serial port"},
        Case{"COM1", "tty", "/dev/tty is the controlling terminal"},
    };
    // Not every machine has these nodes.
    for (const auto& [node, says] : {std::pair{"/dev/tty0", "is a virtual console"},
                                     std::pair{"/dev/tty63", "is a virtual console"},
                                     std::pair{"/dev/console", "is the system console"}})
        if (fs::exists(node))
            cases.push_back(Case{"COM1", node, std::string(node) + " " + says});
    // No folders are passed here, so the bare name "tty" becomes /dev/tty of the machine itself.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.port) + " " + c.device);
        std::string message;
        EXPECT_FALSE(mapPort(c.port, c.device, message));
        EXPECT_NE(message.find(c.says), std::string::npos) << message;
    }
    // The first four cases bound the accepted names: COM0 and COM51 lie just outside 1 to 50, com1
    // has the wrong case, and COM07 has a leading zero. The device is valid in these four, so only
    // the name can cause the refusal.
    for (const Case& c : {
             Case{"COM0", pty_.slavePath(), "not a port name"},
             Case{"COM51", pty_.slavePath(), "not a port name"},
             Case{"com1", pty_.slavePath(), "not a port name"},
             Case{"COM07", pty_.slavePath(), "not a port name"},
             // A character device that is no terminal takes every line and never answers.
             Case{"COM1", "/dev/null", "/dev/null is not a serial line"},
             Case{"COM1", "null", "/dev/null is not a serial line"},
             Case{"COM1", (scratch_ / "plain.txt").string(), "is not a character device"},
             Case{"COM1", scratch_.string(), "is not a character device"},
             Case{"COM1", "/dev/plixa-none", "No such file or directory"},
             Case{"COM1", "ttyPLIXA9", "/dev/ttyPLIXA9: No such file or directory"},
             Case{"COM1", "", "no device given"},
         }) {
        SCOPED_TRACE(std::string(c.port) + " " + c.device);
        std::string message;
        EXPECT_FALSE(mapPort(c.port, c.device, message));
        EXPECT_NE(message.find(c.says), std::string::npos) << message;
    }
    EXPECT_TRUE(fs::is_empty(map_.dir()));
}

// A link that leads nowhere is accepted when its target lies in the by-id folder, since such a
// name appears once its adapter is plugged in. A missing name in the dev folder is refused.
TEST_F(PortToolsTest, AnAdapterNotPluggedInYetIsMappedByItsStableNameWithANote) {
    const std::string ahead = (scratch_ / "by-id" / "usb-Maker_Adapter_B2-if00-port0").string();
    std::vector<std::string> notes;
    ASSERT_TRUE(map("COM3", ahead, notes)) << notes.back();
    // read_symlink works on a dangling link, whereas resolving the path would fail here.
    EXPECT_EQ(fs::read_symlink(link("COM3")), ahead);
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_NE(notes[0].find(ahead + " is missing now"), std::string::npos) << notes[0];
    // Only a stable name may lead ahead: any other missing name is a slip.
    notes.clear();
    EXPECT_FALSE(map("COM4", (scratch_ / "dev" / "ttyUSB7").string(), notes));
    const PortsOverview overview = overviewPorts(folders_);
    // missingLinks holds indexes into overview.ports, not names or copies. COM4 is not among them
    // because its mapping was refused.
    ASSERT_EQ(overview.missingLinks.size(), 1u);
    EXPECT_EQ(overview.ports[overview.missingLinks[0]].name, "COM3");
    EXPECT_NE(formatPorts(overview).find("COM3 -> " + ahead + "  missing\n"), std::string::npos);
}

// The comparison is between resolved devices: COM1 goes through the by-id name and COM2 straight
// to the slave, yet both end at pty_. COM9 ends at the other pseudo-terminal and must raise no
// warning.
TEST_F(PortToolsTest, TwoNamesForOneDeviceAreWarnedOf) {
    std::vector<std::string> notes;
    ASSERT_TRUE(map("COM1", byIdName_.string(), notes));
    ASSERT_TRUE(map("COM9", (scratch_ / "dev" / "ttyACM0").string(), notes));
    EXPECT_TRUE(notes.empty()) << notes.front();
    ASSERT_TRUE(map("COM2", pty_.slavePath(), notes));
    ASSERT_EQ(notes.size(), 1u);
    // rfind with position 0 can only match at the start, so this tests for a prefix.
    EXPECT_EQ(notes[0].rfind("warning: COM1 leads to the same device (" + pty_.slavePath(), 0), 0u)
        << notes[0];
}

TEST_F(PortToolsTest, AnOperatorsFileInThePortMapIsNeverReplacedOrRemoved) {
    std::ofstream(link("COM2")) << "notes";
    std::string message;
    EXPECT_FALSE(mapPort("COM2", pty_.slavePath(), message));
    EXPECT_FALSE(unmapPort("COM2", message));
    // symlink_status looks at the entry itself, so a link to a regular file put in its place would
    // not pass.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(link("COM2"))));
}

TEST_F(PortToolsTest, UnmapPortRemovesTheLinkOnce) {
    std::string message;
    ASSERT_TRUE(mapPort("COM3", pty_.slavePath(), message));
    EXPECT_TRUE(unmapPort("COM3", message)) << message;
    // symlink_status again, because a plain exists() follows the link and would also report a
    // dangling one as gone.
    EXPECT_FALSE(fs::exists(fs::symlink_status(link("COM3"))));
    EXPECT_FALSE(unmapPort("COM3", message));
    // COM99 is outside the accepted range, so this fails for its name, while the call before it
    // fails because the link is already gone.
    EXPECT_FALSE(unmapPort("COM99", message));
}

// The report has a fixed 50 entries, mapped or not, and COMn is at index n - 1. COM1 and COM4 to
// COM6 each stand for a different outcome of looking at the device.
TEST_F(PortToolsTest, DescribePortsTellsWhereEachNameLeadsAndWhetherTheDeviceIsFree) {
    std::string message;
    ASSERT_TRUE(mapPort("COM1", byIdName_.string(), message));
    fs::create_symlink("/dev/null", link("COM4"));  // made by hand: the tools refuse it
    fs::create_symlink("/dev/plixa-none", link("COM5"));
    fs::create_symlink(scratch_, link("COM6"));

    const std::vector<PortReport> ports = describePorts();
    ASSERT_EQ(ports.size(), 50u);
    EXPECT_EQ(ports[0].name, "COM1");
    EXPECT_EQ(ports[49].name, "COM50");
    EXPECT_TRUE(ports[0].fromLink);
    EXPECT_EQ(ports[0].device, byIdName_.string());
    EXPECT_EQ(ports[0].resolved, fs::canonical(pty_.slavePath()).string());
    EXPECT_EQ(ports[0].state, DeviceState::free);
    EXPECT_FALSE(ports[1].fromLink);
    // Without a link a name falls back to a default device numbered one lower: COM2 gives
    // /dev/ttyUSB1.
    EXPECT_EQ(ports[1].device, "/dev/ttyUSB1");
    // /dev/null is a character device but no terminal, so it gets a state of its own, apart from
    // the folder behind COM6, which is no character device at all.
    EXPECT_EQ(ports[3].state, DeviceState::notSerialLine);  // as the opener finds it
    EXPECT_EQ(ports[4].state, DeviceState::missing);
    EXPECT_EQ(ports[4].resolved, "");
    EXPECT_EQ(ports[5].state, DeviceState::notCharDevice);

    // Held as the program holds a port: with an exclusive lock.
    const int holder = ::open(pty_.slavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(holder, 0);
    // A flock lock belongs to the open file description, not to the process. A second open in this
    // same process therefore conflicts with it, and the test needs no helper process.
    ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(describePorts()[0].state, DeviceState::inUse);
    // Looking did not take the lock away from the holder.
    const int other = ::open(pty_.slavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    // This descriptor comes from a new open, so the refusal proves that the holder's lock outlived
    // the look taken by describePorts().
    EXPECT_NE(::flock(other, LOCK_EX | LOCK_NB), 0);
    ::close(other);
    ::close(holder);
    // Closing the holder's only descriptor released its lock.
    EXPECT_EQ(describePorts()[0].state, DeviceState::free);
}

TEST_F(PortToolsTest, TheSystemsDescriptionOfASerialDevice) {
    // The list is sorted by path. ttyS3 is left out although its node exists, because no UART is
    // fitted there.
    EXPECT_EQ(presentSerialDevices(folders_),
              (std::vector<std::string>{(scratch_ / "dev" / "ttyACM0").string(),
                                        (scratch_ / "dev" / "ttyS0").string(),
                                        (scratch_ / "dev" / "ttyUSB0").string()}));
    const PortDescription usb =
        describeSerialDevice((scratch_ / "dev" / "ttyUSB0").string(), folders_);
    // All the USB fields come from the files in the device directory, two levels above the one
    // that the device link names.
    EXPECT_EQ(usb.usbVendorId, "0403");
    EXPECT_EQ(usb.usbProductId, "6001");
    EXPECT_EQ(usb.manufacturer, "Maker");
    EXPECT_EQ(usb.product, "Adapter A");
    EXPECT_EQ(usb.serial, "A1");
    EXPECT_EQ(usb.driver, "ftdi_sio");
    EXPECT_EQ(usb.byIdNames, std::vector<std::string>{"usb-Maker_Adapter_A1-if00-port0"});
    // Reached through its stable name, the device is the same one.
    EXPECT_EQ(describeSerialDevice(byIdName_.string(), folders_).byIdNames, usb.byIdNames);
    // A UART of the computer's own says so, with the driver of the slot rather than the serial
    // core's; an empty slot says that nothing can answer there.
    const PortDescription uart =
        describeSerialDevice((scratch_ / "dev" / "ttyS0").string(), folders_);
    EXPECT_EQ(uart.friendlyName, "built-in serial port (16550A UART at I/O 0x3F8)");
    EXPECT_EQ(uart.driver, "serial");
    EXPECT_TRUE(uart.usbVendorId.empty());
    EXPECT_EQ(describeSerialDevice((scratch_ / "dev" / "ttyS3").string(), folders_).friendlyName,
              "built-in serial port slot, no UART fitted (nothing can answer on it)");
    // An unknown device gives an empty description, not an error.
    const PortDescription none = describeSerialDevice("/dev/plixa-none", folders_);
    EXPECT_TRUE(none.usbVendorId.empty() && none.driver.empty() && none.byIdNames.empty());
}

// The text is checked in three places: its start, the entry of a device without a COM name, and
// the shared closing line. The machine's own devices may add lines between them.
TEST_F(PortToolsTest, ThePortListShowsThePresentDevicesFirstThenOneLineForTheRest) {
    std::string message;
    ASSERT_TRUE(mapPort("COM1", (scratch_ / "dev" / "ttyUSB0").string(), message));
    fs::create_symlink("/dev/null", link("COM4"));
    const PortsOverview overview = overviewPorts(folders_);
    const std::string text = formatPorts(overview);
    SCOPED_TRACE(text);

    // The list heads each entry with the resolved device path and shows the link's own target in
    // brackets, so the expected text needs the canonical form.
    const std::string usbPath = fs::canonical(pty_.slavePath()).string();
    const std::string acmPath = fs::canonical(otherPty_.slavePath()).string();
    EXPECT_EQ(text.rfind("port-map folder: " + map_.dir() + "\n" + usbPath +
                             "  free  reached by COM1 (link " + (scratch_ / "dev").string() +
                             "/ttyUSB0)\n"
                             "    USB 0403:6001 Maker Adapter A, serial A1, driver ftdi_sio\n"
                             "    by-id: usb-Maker_Adapter_A1-if00-port0\n"
                             "/dev/null  not a serial line  reached by COM4 (link /dev/null)\n",
                         0),
              0u);
    // A present adapter that no name reaches says how to reach it.
    EXPECT_NE(text.find(acmPath + "  free  no COM name reaches it (plixa --map-port COMn " +
                        acmPath + ")\n    USB 0403:6001 Maker Adapter A, serial A1\n"),
              std::string::npos);
    // The names that lead nowhere share one line (this machine's own devices may cut it).
    EXPECT_NE(text.find("\nno device: COM2-COM3, COM5-COM"), std::string::npos);
    EXPECT_EQ(text.back(), '\n');
    // With 50 names, one line for each would exceed this bound, so it fails if the unreachable
    // names stop being folded into ranges.
    EXPECT_LT(std::count(text.begin(), text.end(), '\n'), 20);
}

}  // namespace
}  // namespace plixa

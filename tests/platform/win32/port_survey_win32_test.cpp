// The port tools on Windows: the names are the system's own, so there is no map to change, and
// the list shows each COM name the system has with what it knows of it.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/port_tools.h"
#include "platform/serial/system_ports.h"

namespace plixa {
namespace {

// Checks that mapping and unmapping are refused with one fixed text, which port names are valid,
// and how the ports are collected and printed. The collecting test runs on whatever ports the
// machine has, so it compares two views of the system instead of expecting certain names. The
// printing test fills in an overview by hand, so its text can be compared exactly.
constexpr char noMap[] = "Windows needs no port map: COM names are the system's own";

TEST(WindowsPortToolsTest, ThePortMapIsRefusedWithOneReason) {
    ASSERT_NE(noPortMapReason(), nullptr);
    EXPECT_STREQ(noPortMapReason(), noMap);
    std::string message;
    std::vector<std::string> notes;
    EXPECT_FALSE(mapPort("COM1", "COM7", message, notes));
    EXPECT_EQ(message, noMap);
    EXPECT_TRUE(notes.empty());
    // Cleared so that the text checked next must come from unmapPort and not be left over from
    // mapPort.
    message.clear();
    EXPECT_FALSE(unmapPort("COM1", message));
    EXPECT_EQ(message, noMap);

    for (const char* name : {"COM1", "COM9", "COM10", "COM50"})
        EXPECT_TRUE(isPortName(name)) << name;
    // Valid names run from COM1 to COM50, in capitals, with no leading zero, device prefix or
    // trailing characters.
    for (const char* name : {"COM0", "COM51", "COM07", "com1", "COM1x", "COM", "\\\\.\\COM1", ""})
        EXPECT_FALSE(isPortName(name)) << name;
}

TEST(WindowsPortToolsTest, EveryNameIsListedOnceAsTheSystemHasIt) {
    const PortsOverview overview = overviewPorts();
    EXPECT_FALSE(overview.portMap);
    EXPECT_TRUE(overview.missingLinks.empty());
    const std::vector<std::string> system = systemSerialPorts();
    // One counter for each index into overview.ports. A name must turn up once, either under a
    // device or in noDevice: a repeated one counts 2 and a lost one 0, and both bring the final
    // tally of ones below 50.
    std::vector<int> seen(50, 0);
    for (const DeviceReport& device : overview.devices) {
        EXPECT_NE(std::find(system.begin(), system.end(), device.path), system.end())
            << device.path;
        // Fatal because the lines below read ports[0].
        ASSERT_EQ(device.ports.size(), 1u);
        EXPECT_EQ(overview.ports[device.ports[0]].name, device.path);
        ++seen[device.ports[0]];
    }
    for (std::size_t index : overview.noDevice)
        ++seen[index];
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), 50);
    EXPECT_EQ(formatPorts(overview).find("port-map"), std::string::npos);
}

TEST(WindowsPortToolsTest, TheListShowsWhatTheSystemKnows) {
    PortsOverview overview;
    overview.portMap = false;
    for (int n = 1; n <= 50; ++n) {
        PortReport port;
        port.name = port.device = "COM" + std::to_string(n);
        overview.ports.push_back(port);
    }
    DeviceReport usb;
    usb.path = "COM3";
    usb.state = DeviceState::inUse;
    // Ports are given by index, one less than the COM number: 2 is COM3.
    usb.ports = {2};
    usb.description.friendlyName = "USB Serial Port (COM3)";
    usb.description.usbVendorId = "0403";
    usb.description.usbProductId = "6001";
    usb.description.manufacturer = "FTDI";
    usb.description.serial = "A50285BI";
    usb.description.driver = "FTDIBUS";
    DeviceReport fitted;
    fitted.path = "COM1";
    fitted.state = DeviceState::free;
    fitted.ports = {0};
    DeviceReport unknown;
    unknown.path = "COM2";
    unknown.state = DeviceState::noAccess;
    unknown.ports = {1};
    unknown.description.friendlyName = "Communications Port (COM2)";
    overview.devices = {fitted, unknown, usb};
    overview.noDevice = {3};
    // Index 4 is left out of both lists, so COM5 is not printed at all and the gap splits the last
    // line: COM4 stands alone and indexes 5 to 49 become COM6-COM50.
    for (std::size_t i = 5; i < 50; ++i)
        overview.noDevice.push_back(i);
    // The indented line depends on the description: COM1 has none and gets no such line, COM2
    // shows just its friendly name, and COM3 shows all its fields, with the USB ids joined by a
    // colon.
    EXPECT_EQ(formatPorts(overview),
              "COM1  free\n"
              "COM2  no access\n"
              "    Communications Port (COM2)\n"
              "COM3  in use\n"
              "    USB Serial Port (COM3), USB 0403:6001 FTDI, serial A50285BI, driver FTDIBUS\n"
              "no device: COM4, COM6-COM50\n");
}

}  // namespace
}  // namespace plixa

#include "platform/serial/device_identity.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace plixa {
namespace {

namespace fs = std::filesystem;

// A sysfs tree as the kernel lays it out for a USB serial adapter, around a real character
// device's numbers, and a by-id folder with its link.
class DeviceIdentityTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "plixa-sysfs-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        struct stat info {};
        ASSERT_EQ(::stat(device_, &info), 0);
        number_ = std::to_string(major(info.st_rdev)) + ":" + std::to_string(minor(info.st_rdev));
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
    void attribute(const fs::path& folder, const char* name, const std::string& value) {
        std::ofstream(folder / name) << value << "\n";
    }
    // The tty's folder below `usb`, linked from dev/char as the kernel does.
    void tty(const fs::path& usb, const fs::path& below) {
        const fs::path folder = usb / below;
        fs::create_directories(folder);
        fs::create_directories(root_ / "sys/dev/char");
        fs::create_symlink(folder, root_ / "sys/dev/char" / number_);
    }

    const char* device_ = "/dev/null";
    fs::path root_;
    std::string number_;
};

TEST_F(DeviceIdentityTest, UsbAdapterIsKnownByItsNumbersSerialAndById) {
    const fs::path usb = root_ / "sys/devices/pci0000:00/usb1/1-1";
    tty(usb, "1-1:1.0/ttyUSB0/tty/ttyUSB0");
    attribute(usb, "idVendor", "0403");
    attribute(usb, "idProduct", "6001");
    attribute(usb, "serial", "A50285BI");
    attribute(usb, "manufacturer", "FTDI");
    attribute(usb, "product", "FT232R USB UART");
    fs::create_directories(root_ / "by-id");
    const fs::path byId = root_ / "by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";
    fs::create_symlink(device_, byId);

    const DeviceIdentity id =
        deviceIdentity(device_, (root_ / "sys").string(), (root_ / "by-id").string());
    EXPECT_TRUE(id.known());
    EXPECT_EQ(id.vendorId, "0403");
    EXPECT_EQ(id.productId, "6001");
    EXPECT_EQ(id.serial, "A50285BI");
    EXPECT_EQ(id.manufacturer, "FTDI");
    EXPECT_EQ(id.product, "FT232R USB UART");
    EXPECT_EQ(id.byIdPath, byId.string());

    DeviceIdentity other = id;
    other.serial = "B0000001";
    EXPECT_FALSE(id.sameDevice(other));
    other = id;
    other.byIdPath.clear();  // the link may come a little later
    EXPECT_TRUE(id.sameDevice(other));
}

TEST_F(DeviceIdentityTest, TerminalWithoutUsbParentHasNone) {
    tty(root_ / "sys/devices/virtual", "tty/pts9");
    const DeviceIdentity id =
        deviceIdentity(device_, (root_ / "sys").string(), (root_ / "by-id").string());
    EXPECT_FALSE(id.known());
    EXPECT_EQ(id.byIdPath, "");
    EXPECT_FALSE(deviceIdentity("/nonexistent/tty").known());
}

}  // namespace
}  // namespace plixa

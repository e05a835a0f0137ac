// The adapter behind a COM port as SetupAPI describes it: the ids read from an instance id, and
// the whole search (present ports, PortName, the walk up to the USB device) over a device that
// the test registers in Wine's device tree.

#include <gtest/gtest.h>
#include <windows.h>

#include <setupapi.h>

#include <string>

#include "platform/win32/device_identity_win32.h"

namespace plixa {
namespace {

TEST(UsbIds, FromInstanceIds) {
    struct Case {
        const wchar_t* id;
        bool found;
        const char* vendor;
        const char* product;
        const char* serial;
    };
    const Case cases[] = {
        {L"USB\\VID_0403&PID_6001\\A50285BI", true, "0403", "6001", "A50285BI"},
        {L"usb\\vid_10c4&pid_ea60\\0001", true, "10c4", "ea60", "0001"},
        // Windows made the last part up: the adapter has no serial number.
        {L"USB\\VID_1A86&PID_7523\\5&2A3B7C1D&0&2", true, "1a86", "7523", ""},
        // An interface of a composite device: its serial number is on the device above it.
        {L"USB\\VID_2341&PID_0043&MI_00\\6&1234ABCD&0&0000", true, "2341", "0043", ""},
        {L"FTDIBUS\\VID_0403+PID_6001+A50285BIA\\0000", true, "0403", "6001", ""},
        {L"ACPI\\PNP0501\\1", false, "", "", ""},
        {L"USB\\VID_04G3&PID_6001\\X", false, "", "", ""},
        {L"USB\\VID_0403", false, "", "", ""},
    };
    for (const Case& c : cases) {
        DeviceIdentity identity;
        EXPECT_EQ(usbIdsFromInstanceId(c.id, identity), c.found) << c.id;
        EXPECT_EQ(identity.vendorId, c.vendor) << c.id;
        EXPECT_EQ(identity.productId, c.product) << c.id;
        EXPECT_EQ(identity.serial, c.serial) << c.id;
    }
}

const GUID portsClass = {
    0x4d36e978, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}};

// A USB adapter's port, registered in the device tree for the length of a test.
class RegisteredPort : public ::testing::Test {
  protected:
    void TearDown() override {
        if (set_ != INVALID_HANDLE_VALUE) {
            ::SetupDiRemoveDevice(set_, &data_);
            ::SetupDiDestroyDeviceInfoList(set_);
        }
    }

    // False when this system does not let a test register a device.
    bool add(const wchar_t* instanceId, const wchar_t* portName, const wchar_t* maker) {
        set_ = ::SetupDiCreateDeviceInfoList(&portsClass, nullptr);
        if (set_ == INVALID_HANDLE_VALUE) {
            return false;
        }
        data_.cbSize = sizeof data_;
        if (!::SetupDiCreateDeviceInfoW(set_, instanceId, &portsClass, nullptr, nullptr, 0,
                                        &data_) ||
            !::SetupDiRegisterDeviceInfo(set_, &data_, 0, nullptr, nullptr, nullptr)) {
            ::SetupDiDestroyDeviceInfoList(set_);
            set_ = INVALID_HANDLE_VALUE;
            return false;
        }
        HKEY key = ::SetupDiCreateDevRegKeyW(set_, &data_, DICS_FLAG_GLOBAL, 0, DIREG_DEV, nullptr,
                                             nullptr);
        if (key == INVALID_HANDLE_VALUE) {
            return false;
        }
        const std::wstring name(portName);
        ::RegSetValueExW(key, L"PortName", 0, REG_SZ, reinterpret_cast<const BYTE*>(name.c_str()),
                         static_cast<DWORD>((name.size() + 1) * sizeof(wchar_t)));
        ::RegCloseKey(key);
        const std::wstring mfg(maker);
        ::SetupDiSetDeviceRegistryPropertyW(set_, &data_, SPDRP_MFG,
                                            reinterpret_cast<const BYTE*>(mfg.c_str()),
                                            static_cast<DWORD>((mfg.size() + 1) * sizeof(wchar_t)));
        return true;
    }

    HDEVINFO set_ = INVALID_HANDLE_VALUE;
    SP_DEVINFO_DATA data_{};
};

TEST_F(RegisteredPort, ItsAdapterIsFoundByThePortName) {
    if (!add(L"USB\\VID_0403&PID_6001\\A50285BI", L"COM7", L"FTDI")) {
        GTEST_SKIP() << "no device can be registered here";
    }
    const DeviceIdentity identity = deviceIdentity("\\\\.\\COM7");
    EXPECT_EQ(identity.vendorId, "0403");
    EXPECT_EQ(identity.productId, "6001");
    EXPECT_EQ(identity.serial, "A50285BI");
    EXPECT_EQ(identity.manufacturer, "FTDI");
    EXPECT_EQ(identity.byIdPath, "USB\\VID_0403&PID_6001\\A50285BI");
    EXPECT_TRUE(identity.sameDevice(deviceIdentity("com7")));
    // Another port name, or none, has no identity.
    EXPECT_FALSE(deviceIdentity("COM8").known());
    EXPECT_FALSE(deviceIdentity("").known());
}

}  // namespace
}  // namespace plixa

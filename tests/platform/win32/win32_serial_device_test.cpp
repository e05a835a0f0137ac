// What the Win32 serial device says when a port cannot be opened.

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "platform/serial/serial_open.h"
#include "platform/win32/utf16.h"
#include "platform/win32/win32_serial_device.h"

namespace plixa {
namespace {

TEST(Win32SerialOpen, ReasonsNameThePortAndGiveTheSystemsText) {
    // Windows refuses a port another program has open with one of these two.
    EXPECT_EQ(openFailureText("COM3", ERROR_ACCESS_DENIED),
              "COM3: held by another program (" + win32::systemMessage(ERROR_ACCESS_DENIED) + ")");
    EXPECT_EQ(
        openFailureText("COM3", ERROR_SHARING_VIOLATION),
        "COM3: held by another program (" + win32::systemMessage(ERROR_SHARING_VIOLATION) + ")");
    EXPECT_EQ(openFailureText("COM42", ERROR_FILE_NOT_FOUND),
              "COM42: " + win32::systemMessage(ERROR_FILE_NOT_FOUND));
}

TEST(Win32SerialOpen, AMissingPortOrABadNameIsRefusedWithItsReason) {
    std::string reason;
    EXPECT_EQ(openSerialDevice("COM42", 9600, reason), nullptr);
    EXPECT_EQ(reason, "COM42: " + win32::systemMessage(ERROR_FILE_NOT_FOUND));
    EXPECT_FALSE(serialDeviceAvailable("COM42"));
    for (const char* name : {"COM0", "COM51", "COM01", "com1", "COM1:", "..\\COM1", ""}) {
        reason.clear();
        EXPECT_EQ(openSerialDevice(name, 9600, reason), nullptr) << name;
        EXPECT_EQ(reason, "no device for this port name") << name;
    }
}

}  // namespace
}  // namespace plixa

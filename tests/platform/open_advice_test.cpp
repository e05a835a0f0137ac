#include "platform/serial/open_advice.h"

#include <gtest/gtest.h>

namespace plixa {
namespace {

// The reasons as the opener words them, with the path in front.
TEST(OpenAdvice, ReasonsGiveWhatToDo) {
    struct Case {
        const char* reason;
        const char* advice;
    };
    const char* const dialout =
        "Permission denied: add your user to the dialout group (sudo adduser $USER dialout), "
        "then log in again";
    for (const Case& c : {
             Case{"/dev/ttyUSB0: Permission denied", dialout},
             Case{"/dev/ttyUSB0: held by another program (locked)", "held by another program"},
             Case{"/dev/ttyUSB0: Device or resource busy", "held by another program"},
             Case{"/dev/ttyUSB0: No such file or directory",
                  "no such device: is the adapter plugged in?"},
             Case{"/dev/ttyACM0: No such device or address",
                  "no such device: is the adapter plugged in?"},
             Case{"no device for this port name", "no such device: is the adapter plugged in?"},
             Case{"/dev/null: not a serial line", "/dev/null: not a serial line"},
             Case{"", ""},
         }) {
        EXPECT_EQ(openAdvice(c.reason), c.advice) << c.reason;
    }
    EXPECT_EQ(
        withOpenAdvice("Cannot open pump serial port.", "/dev/ttyUSB0: Device or resource busy"),
        "Cannot open pump serial port.\nheld by another program");
    EXPECT_EQ(withOpenAdvice("Cannot open pump serial port.", ""), "Cannot open pump serial port.");
}

}  // namespace
}  // namespace plixa

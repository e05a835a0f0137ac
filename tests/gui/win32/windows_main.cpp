// The shared window tests on the Win32 toolkit, started as the program starts it.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "platform/gui/start.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    std::string error;
    if (!plixa::startToolkit(argc, argv, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 2;
    }
    const int status = RUN_ALL_TESTS();
    plixa::stopToolkit();
    return status;
}

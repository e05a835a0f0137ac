// The GUI tests run on Qt's offscreen platform unless told otherwise.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/gui/start.h"

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ::testing::InitGoogleTest(&argc, argv);
    std::string error;
    if (!plixa::startToolkit(argc, argv, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    const int result = RUN_ALL_TESTS();
    plixa::stopToolkit();
    return result;
}

// A settings save that fails when the program ends is told, not lost in silence.
#define QT_NO_KEYWORDS

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/gui/window_fixture.h"

namespace plixa::testing {
namespace {

using SettingsReportTest = WindowTest;

TEST_F(SettingsReportTest, FailedSaveAtExitIsToldOnStderrAndInABox) {
    for (const bool bySignal : {false, true}) {
        SCOPED_TRACE(bySignal ? "termination signal" : "operator closed the window");
        operator_.boxes.clear();
        startShell();
        // The name is taken by a folder, so the file cannot be replaced.
        std::filesystem::create_directory(dir_ / "setup.txt");
        shell_->closingOnSignal = bySignal;
        ::testing::internal::CaptureStderr();
        stopShell();
        const std::string said = ::testing::internal::GetCapturedStderr();
        const std::string reason = (dir_ / "setup.txt").string() + ": not a regular file";
        EXPECT_NE(said.find("plixa: settings not saved: " + reason + "\n"), std::string::npos)
            << said;
        if (bySignal) {
            EXPECT_TRUE(operator_.boxes.empty());
        } else {
            ASSERT_EQ(operator_.boxes.size(), 1u);
            EXPECT_EQ(operator_.boxes[0].text, "The settings could not be saved.\n" + reason);
            EXPECT_EQ(operator_.boxes[0].caption, "Error");
            EXPECT_EQ(operator_.boxes[0].owner, frame_);
        }
        std::filesystem::remove(dir_ / "setup.txt");
    }
}

TEST_F(SettingsReportTest, GoodSaveAtExitSaysNothing) {
    startShell();
    ::testing::internal::CaptureStderr();
    stopShell();
    EXPECT_EQ(::testing::internal::GetCapturedStderr().find("settings not saved"),
              std::string::npos);
    EXPECT_TRUE(operator_.boxes.empty());
    EXPECT_TRUE(std::filesystem::is_regular_file(dir_ / "setup.txt"));
}

}  // namespace
}  // namespace plixa::testing

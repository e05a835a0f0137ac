#include <gtest/gtest.h>

#include "app/main_window.h"
#include "tests/gui/window_fixture.h"

namespace plixa {
namespace {

using testing::windowsCaptioned;

class MainTitleTest : public testing::WindowTest {
  protected:
    void TearDown() override {
        stopShell();
        WindowTest::TearDown();
    }
};

// So that nobody takes the simulated bench for the real one; the usual title stays as it is.
TEST_F(MainTitleTest, TheSimulatedBenchSaysSoAfterTheUsualTitle) {
    shell_ = std::make_unique<MainWindow>(worker_);
    shell_->titleSuffix = " (simulated bench)";
    frame_ = createMainWindow(*shell_);
    ASSERT_NE(frame_, noWindow);
    EXPECT_EQ(windowsCaptioned("PLIXA Version 20190516a (simulated bench)"), 1);
    EXPECT_EQ(windowsCaptioned("PLIXA Version 20190516a"), 0);
}

}  // namespace
}  // namespace plixa

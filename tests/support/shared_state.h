#pragma once
// Gives each test the process-wide records at their initial values.

#include <gtest/gtest.h>

namespace plixa::testing {

// Rebuilds instrumentState, windowRegistry and methodTable in place. No port may be open and no
// worker running.
void resetSharedState();

class SharedStateTest : public ::testing::Test {
  protected:
    void SetUp() override { resetSharedState(); }
    void TearDown() override { resetSharedState(); }
};

}  // namespace plixa::testing
